#include "commands/window/audio_send.hpp"

#include "core/audio_command/channel.hpp"
#include "globals/statics.hpp"

namespace commands::window {

namespace {

namespace cmd = core::audio_command;

// The clone is taken under the state lock and used after it is released.
core::Result<void> send(core::AudioCommand command) {
    const globals::AudioSender tx =
        globals::statics::with_state([](const globals::VqmAppState& s) { return s.audio_tx; });
    return tx.send(std::move(command));
}

} // namespace

core::Result<void> send_window_table(globals::WindowTableShare table) { return send(cmd::SetWindowTable{std::move(table)}); }
core::Result<void> send_window_duration(float secs) { return send(cmd::SetWindowDuration{secs}); }
core::Result<void> send_window_duration_deviation(float deviation) {
    return send(cmd::SetWindowDurationDeviation{deviation});
}
core::Result<void> send_window_use_segment_duration(bool enabled) {
    return send(cmd::SetWindowUseSegmentDuration{enabled});
}
core::Result<void> send_output_attenuation(float db) { return send(cmd::SetOutputAttenuation{db}); }
core::Result<void> send_segment_burn_fades(bool enabled) { return send(cmd::SetSegmentBurnFades{enabled}); }

} // namespace commands::window
