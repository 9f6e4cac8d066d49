/*
 * Turns the arguments of each audio command into a message for the audio side. Most handlers check
 * what they must, build one command and send it, so a refused argument returns an error before
 * anything has been sent. Starting loops and playing a segment once also attach the shared window
 * table, read together with the sender. Two handlers send no command: one cuts samples out of
 * cached audio, the other queries the output rate.
 */
#include "commands/audio/handlers.hpp"

#include "commands/audio/loop_mode.hpp"
#include "commands/audio/output_host.hpp"
#include "commands/audio/send.hpp"
#include "core/audio_command/channel.hpp"
#include "core/types/audio_params.hpp"
#include "globals/services.hpp"
#include "lib/support/log.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace commands::audio {

namespace cmd = core::audio_command;

namespace {

using core::params::kSlotCount;
namespace params = core::params;

constexpr const char* kSourceSlotError = "Source slot must be in range 0..=3.";
// The error texts spell out the 3 by hand, here and in set_layer_rate, while the checks use
// kSlotCount. Changing the last slot stops the build until the texts are brought into line.
static_assert(params::kLastSlot == 3, "the slot errors name the last slot");

// start_loops and play_segment_once carry the current table; it is taken in
// the same state access as the sender.
template <class Build>
core::Result<void> send_with_window_table(const globals::Services& services, Build build) {
    // The explicit pair type makes the lambda return copies, not references into the state, so
    // they outlive the access. The command is built and sent after the access has ended, which
    // keeps the state free during the send.
    auto [tx, table] = services.with_state([](const globals::VqmAppState& s) {
        return std::pair<core::AudioCommandSender, cmd::WindowTableShare>{s.audio_tx, s.window_table};
    });
    return tx.send(build(std::move(table)));
}

void log_warn(const char* line) { lib::log::get(lib::log::kTargetCommandsAudio)->warn(line); }

} // namespace

core::Result<void> Handlers::stop_loops(const lib::NoArgs&) const { return send_audio_command(cmd::StopLoops{}); }

core::Result<void> Handlers::start_loops(const StartLoopsArgs& a) const {
    return send_with_window_table(services_, [&](cmd::WindowTableShare table) {
        // The command takes pans before points, whereas the arguments list points first. The rms
        // and pans lists have the same type, so swapping those two would compile without
        // complaint.
        return cmd::StartLoops{a.path, a.segments, a.rms, a.pans, a.points, std::move(table), is_pingpong(a.loop_mode)};
    });
}

core::Result<void> Handlers::stop_looping(const lib::NoArgs&) const { return send_audio_command(cmd::StopLooping{}); }

core::Result<void> Handlers::recovery_poke(const lib::NoArgs&) const {
    // Logged before the send, so the request shows in the log even if sending fails.
    log_warn("[audio_cmd] recovery_poke requested");
    return send_audio_command(cmd::RecoveryPoke{});
}

core::Result<void> Handlers::set_bpm_align(const SetBpmAlignArgs& a) const {
    return send_audio_command(cmd::SetBpmAlign{a.enabled});
}

core::Result<void> Handlers::set_loop_mode(const SetLoopModeArgs& a) const {
    return send_audio_command(cmd::SetLoopMode{is_pingpong(a.loop_mode)});
}

core::Result<void> Handlers::set_loop_pans(const SetLoopPansArgs& a) const {
    return send_audio_command(cmd::SetLoopPans{a.pans});
}

core::Result<void> Handlers::set_global_bpm(const SetGlobalBpmArgs& a) const {
    // Refused rather than clamped: an infinite tempo would otherwise end up as a limit that nobody
    // asked for, and NaN has no place in a range.
    if (!std::isfinite(a.bpm)) return core::err("BPM must be a finite number.");
    return send_audio_command(cmd::SetGlobalBpm{params::kBpm.clamp(a.bpm)});
}

core::Result<void> Handlers::set_layer_rate(const SetLayerRateArgs& a) const {
    if (a.slot >= kSlotCount) return core::err("Layer slot must be in range 0..=3.");
    if (!std::isfinite(a.rate)) return core::err("Layer rate must be finite.");
    // The command lists the rate before the slot, the reverse of the arguments.
    return send_audio_command(cmd::SetLayerRate{params::kLayerRate.clamp(a.rate), a.slot});
}

core::Result<void> Handlers::stop_recording(const lib::NoArgs&) const {
    return send_audio_command(cmd::StopRecording{});
}

// Works on the cached audio alone and sends nothing, so playback is not touched. A failure to get
// the audio is returned as it is.
core::Result<SliceAudio> Handlers::get_slice_audio(const GetSliceAudioArgs& a) const {
    auto audio = services_.get_audio_cached(a.path);
    if (!audio.ok()) return std::move(audio).take_error();
    // The first dereference opens the result, the second the audio pointer; the data stays alive
    // through the local audio until the samples are copied.
    const auto& data = **audio;
    SliceAudio out{data.sample_rate, {}};
    const auto [start, end] = a.segment;
    // The end may equal the sample count because it is excluded. For 1000 samples, 200 to 500
    // copies 300 of them, while 900 to 1100 copies none instead of a shortened 100. The test start
    // < end also guards the iterator arithmetic against a reversed range.
    if (start < end && end <= data.mid.size())
        out.samples.assign(data.mid.begin() + static_cast<std::ptrdiff_t>(start),
                           data.mid.begin() + static_cast<std::ptrdiff_t>(end));
    return out;
}

core::Result<void> Handlers::play_preview_at(const PlayPreviewAtArgs& a) const {
    return send_audio_command(cmd::PlayPreviewAt{a.path, a.position, a.duration_ms});
}

core::Result<void> Handlers::resync_bpm_grid(const lib::NoArgs&) const {
    return send_audio_command(cmd::ResyncBpmGrid{});
}

core::Result<void> Handlers::set_loop_levels(const SetLoopLevelsArgs& a) const {
    return send_audio_command(cmd::SetLoopLevels{a.levels});
}

core::Result<void> Handlers::start_recording(const StartRecordingArgs& a) const {
    return send_audio_command(cmd::StartRecording{a.output_path});
}

core::Result<void> Handlers::load_source_slot(const LoadSourceSlotArgs& a) const {
    if (a.slot >= kSlotCount) return core::err(kSourceSlotError);
    // The order of pans and points follows the command, as in start_loops. The absent lists stay
    // absent, and the activate flag travels in the same message, so loading and activating need no
    // second command.
    return send_audio_command(
        cmd::LoadSourceSlot{a.slot, a.path, a.segments, a.rms, a.pans, a.points, is_pingpong(a.loop_mode), a.activate});
}

core::Result<void> Handlers::set_loop_overlap(const SetLoopOverlapArgs& a) const {
    return send_audio_command(cmd::SetLoopOverlap{a.enabled});
}

core::Result<void> Handlers::set_stereo_width(const SetStereoWidthArgs& a) const {
    // Checked before the clamp for the same reason as the tempo.
    if (!std::isfinite(a.width)) return core::err("Stereo width must be finite.");
    return send_audio_command(cmd::SetStereoWidth{params::kStereoWidth.clamp(a.width)});
}

core::Result<void> Handlers::clear_source_slot(const ClearSourceSlotArgs& a) const {
    if (a.slot >= kSlotCount) return core::err(kSourceSlotError);
    return send_audio_command(cmd::ClearSourceSlot{a.slot});
}

core::Result<void> Handlers::play_segment_once(const PlaySegmentOnceArgs& a) const {
    if (a.slot >= kSlotCount) return core::err(kSourceSlotError);
    // The fallback fills in for a missing gain before the clamp, so both given and default values
    // end up within the range.
    const float gain = params::kOneShotGain.clamp(a.gain.value_or(params::kOneShotGain.fallback));
    return send_with_window_table(services_, [&](cmd::WindowTableShare table) {
        return cmd::PlaySegmentOnce{a.path, a.segment, std::move(table), gain, a.slot};
    });
}

core::Result<void> Handlers::set_limiter_enabled(const SetLimiterEnabledArgs& a) const {
    return send_audio_command(cmd::SetLimiterEnabled{a.enabled});
}

core::Result<void> Handlers::set_oversampling_2x(const SetOversampling2xArgs& a) const {
    return send_audio_command(cmd::SetOversampling2x{a.enabled});
}

core::Result<void> Handlers::activate_source_slot(const ActivateSourceSlotArgs& a) const {
    if (a.slot >= kSlotCount) return core::err(kSourceSlotError);
    // A missing fade becomes 40 ms and then passes through the same clamp as a given one; the cast
    // brings the clamped number back to whole milliseconds.
    const auto fade =
        static_cast<uint32_t>(params::kSlotCrossfadeMs.clamp(a.fade_ms.value_or(params::kSlotCrossfadeMs.fallback)));
    return send_audio_command(cmd::ActivateSourceSlot{a.slot, fade});
}

// Translates the text into the number the command carries: 0 for 1x, 1 for 2x and 2 for auto. The
// match is exact and case-sensitive, and unknown text returns before the send.
core::Result<void> Handlers::set_oversampling_mode(const SetOversamplingModeArgs& a) const {
    uint8_t mode = 0;
    if (a.mode == "1x")
        mode = 0;
    else if (a.mode == "2x")
        mode = 1;
    else if (a.mode == "auto")
        mode = 2;
    else
        return core::err("Oversampling mode must be one of: 1x, 2x, auto.");
    return send_audio_command(cmd::SetOversamplingMode{mode});
}

core::Result<uint32_t> Handlers::get_output_sample_rate(const lib::NoArgs&) const {
    lib::log::get(lib::log::kTargetCommandsAudio)->info("get_output_sample_rate requested");
    // The first call fetches a callable and the second runs it; its result, value or error, is
    // returned unchanged.
    return output_rate_query()();
}

core::Result<void> Handlers::restart_loop_transport(const lib::NoArgs&) const {
    log_warn("[audio_cmd] restart_loop_transport requested");
    return send_audio_command(cmd::RestartLoopTransport{});
}

core::Result<void> Handlers::set_source_slot_points(const SetSourceSlotPointsArgs& a) const {
    // Checked here so that a slot number beyond the last one never reaches the audio side through
    // this command.
    if (a.slot >= kSlotCount) return core::err(kSourceSlotError);
    return send_audio_command(cmd::SetSourceSlotPoints{a.slot, a.points});
}

core::Result<void> Handlers::set_spatialisation_mode(const SetSpatialisationModeArgs& a) const {
    // The text is forwarded as given; this handler neither compares it with known names nor maps
    // it to a number.
    return send_audio_command(cmd::SetSpatialisationMode{a.mode});
}

core::Result<void> Handlers::start_multi_source_loops(const StartMultiSourceLoopsArgs& a) const {
    // An empty list is an error, not a way to stop playback; stop_loops and stop_looping exist for
    // that.
    if (a.sources.empty()) return core::err("At least one source is required.");
    return send_audio_command(cmd::StartMulti{a.sources, is_pingpong(a.loop_mode)});
}

core::Result<void> Handlers::set_oneshot_zero_cross_snap(const SetOneshotZeroCrossSnapArgs& a) const {
    // The flag needs no check, so the only failure that can come back is one from the send.
    return send_audio_command(cmd::SetOneshotZeroCrossSnap{a.enabled});
}

} // namespace commands::audio
