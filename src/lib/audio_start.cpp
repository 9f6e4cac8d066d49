/*
 * Builds the audio command channel, the recorder and the statistics block, then hands them to the
 * application. start_audio_side or start_without_audio runs first and returns an AudioSide;
 * install_audio_state takes it and publishes the state, the MIDI service and the handle. With a
 * runtime, commands sent through audio_tx reach it by audio_rx, while recording events come back
 * through the receiver kept in AudioSide.
 */
#include "lib/audio_start.hpp"

#include "commands/audio/output_host.hpp"
#include "commands/midi/setup.hpp"
#include "core/audio_io/audio_store.hpp"
#include "core/audio_runtime/runtime.hpp"
#include "globals/statics.hpp"
#include "lib/playback_state.hpp"
#include "platform/audio/null_host.hpp"
#include "platform/audio/rtaudio_host.hpp"
#include "render/compute_grid/compute_grid.hpp"

namespace lib {

AudioSide start_audio_side(std::shared_ptr<platform::audio::AudioHost> host) {
    auto [audio_tx, audio_rx] = core::audio_command_channel();
    RecorderSide recorder = make_recorder();
    auto stats = make_cloud_stats();
    // get_output_sample_rate asks the same device layer the runtime uses.
    commands::audio::set_output_host(host);
    core::audio_runtime::RuntimeEnv env;
    // Moves the host away, so set_output_host must have had it before this line.
    env.host = std::move(host);
    env.store = core::audio_io::process_audio_store(); // the application state's too
    core::audio_runtime::start_audio_runtime(std::move(audio_rx), audio_tx, recorder.bus, recorder.events,
                                             recorder.control, stats, std::move(env));
    return AudioSide{std::move(audio_tx), std::move(recorder.receiver), std::move(stats)};
}

AudioSide start_without_audio() {
    RecorderSide recorder = make_recorder();
    return AudioSide{core::AudioCommandSender{}, std::move(recorder.receiver), make_cloud_stats()};
}

std::shared_ptr<platform::audio::AudioHost> make_audio_host(std::string_view name) {
    if (name == "rtaudio") return platform::audio::make_rtaudio_host();
    return platform::audio::make_null_host();
}

void install_audio_state(const std::shared_ptr<globals::AppHandle>& app, const AudioSide& side, bool warm_up_gpu) {
    // The GPU drivers load meanwhile, off the first grid call's path.
    if (warm_up_gpu) render::compute_grid::warm_up_in_background();
    app->manage(make_app_state(side.audio_tx, side.cloud_stats));
    // The MIDI service opens its own virtual input and output here.
    commands::midi::manage_midi_service(app, side.audio_tx);
    // Set only after manage(): statics::state_cell() stops the program if it finds a handle
    // without a managed VqmAppState. A second install in one process stops here, as the cell takes
    // one handle.
    globals::statics::APP_HANDLE.set(app);
    start_recording_event_forwarder(app, side.recording_events);
}

} // namespace lib
