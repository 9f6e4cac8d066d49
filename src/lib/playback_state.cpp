/*
 * Builds the recorder, the statistics block and the application state, and connects the recorder's
 * events and the statistics to the application handle. Ownership moves through these functions:
 * each takes its senders, receivers and shared pointers by value and passes them on. Both event
 * callbacks share ownership of the handle, so it lives at least as long as they do.
 */
#include "lib/playback_state.hpp"

#include "core/audio_io/audio_store.hpp"
#include "dsp/mixer/cloud_stats.hpp"
#include "dsp/mixer/stats_emitter.hpp"
#include "dsp/recorder/forwarder.hpp"
#include "dsp/window/window_table.hpp"

namespace lib {

RecorderSide make_recorder() {
    auto [events, receiver] = lib::unbounded<core::RecordingEvent>();
    dsp::recorder::RecorderBus bus(events);
    auto control = bus.control();
    // The control is taken before this line because the bus is moved from here. The bus was given
    // events as an lvalue, so this sender is still connected when it is returned.
    return RecorderSide{std::move(events), std::move(receiver), std::move(bus), std::move(control)};
}

void start_recording_event_forwarder(std::shared_ptr<globals::AppHandle> app, dsp::recorder::EventReceiver events) {
    dsp::recorder::start_recording_event_forwarder(
        [app = std::move(app)](std::string_view event, std::string payload) {
            (void)app->emit(event, std::move(payload));
        },
        std::move(events));
}

// Each call makes a separate block, so pass the same pointer to make_app_state and
// start_cloud_stats_emitter if both are to use one block.
std::shared_ptr<dsp::mixer::CloudStats> make_cloud_stats() { return std::make_shared<dsp::mixer::CloudStats>(); }

std::shared_ptr<globals::Managed<globals::VqmAppState>> make_app_state(
    globals::AudioSender audio_tx, std::shared_ptr<dsp::mixer::CloudStats> cloud_stats) {
    // The store of decoded audio is the audio runtime's too.
    return std::make_shared<globals::Managed<globals::VqmAppState>>(std::move(audio_tx), std::move(cloud_stats),
                                                                    dsp::window::build_default_window_table(),
                                                                    core::audio_io::process_audio_store());
}

std::unique_ptr<dsp::mixer::CloudStatsEmitter> start_cloud_stats_emitter(
    std::shared_ptr<globals::AppHandle> app, std::shared_ptr<dsp::mixer::CloudStats> stats) {
    // A failed emit (no transport, bad name) is dropped; the next one follows.
    return std::make_unique<dsp::mixer::CloudStatsEmitter>(
        std::move(stats), [app = std::move(app)](std::string_view event, std::string payload) {
            (void)app->emit(event, std::move(payload));
        });
}

} // namespace lib
