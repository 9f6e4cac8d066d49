/*
 * Wraps each value in its audio command type and posts it on the audio channel through the one
 * helper, send. Values are passed on as given, with no range check here. Success means that the
 * channel took the command, not that the runtime has already applied it.
 */
#include "commands/window/audio_send.hpp"

#include "core/audio_command/channel.hpp"
#include "globals/services.hpp"

namespace commands::window {

namespace {

namespace cmd = core::audio_command;

// The clone is taken under the state lock and used after it is released.
core::Result<void> send(const globals::Services& services, core::AudioCommand command) {
    const globals::AudioSender tx = services.audio_sender();
    return tx.send(std::move(command));
}

} // namespace

// The command takes over the handle passed in, so a caller that still needs the table passes a
// copy, as install does.
core::Result<void> send_window_table(const globals::Services& services, globals::WindowTableShare table) {
    return send(services, cmd::SetWindowTable{std::move(table)});
}
core::Result<void> send_window_duration(const globals::Services& services, float secs) {
    return send(services, cmd::SetWindowDuration{secs});
}
core::Result<void> send_window_duration_deviation(const globals::Services& services, float deviation) {
    return send(services, cmd::SetWindowDurationDeviation{deviation});
}
core::Result<void> send_window_use_segment_duration(const globals::Services& services, bool enabled) {
    return send(services, cmd::SetWindowUseSegmentDuration{enabled});
}
core::Result<void> send_output_attenuation(const globals::Services& services, float db) {
    return send(services, cmd::SetOutputAttenuation{db});
}
core::Result<void> send_segment_burn_fades(const globals::Services& services, bool enabled) {
    return send(services, cmd::SetSegmentBurnFades{enabled});
}

} // namespace commands::window
