#pragma once
// The playback side of the shared application state, made once per process
// at start-up: the recorder (its event channel, bus and the runtime's
// control), the statistics block (in its reset state) with the default
// window table inside VqmAppState, and the "recording_event" forwarder and
// "cloud_stats" emitter over the application handle.
#include "dsp/recorder/bus.hpp"
#include "globals/app_handle/app_handle.hpp"
#include "globals/app_state.hpp"

#include <memory>

namespace dsp::mixer {
class CloudStatsEmitter;
}

namespace lib {

// The recorder as start-up makes it: the RecordingEvent channel's two ends,
// the bus (its writer thread running) and the audio runtime's own control.
// `events` is for the audio runtime, `receiver` for the forwarder.
struct RecorderSide {
    dsp::recorder::EventSender events;
    dsp::recorder::EventReceiver receiver;
    dsp::recorder::RecorderBus bus;
    dsp::recorder::RecorderControl control;
};

// Creates the RecordingEvent channel, then the bus with a clone of its
// sender, then a control of the bus.
RecorderSide make_recorder();

// Emits every recorder event to the windows of `app` as "recording_event",
// on a detached thread that ends when every event sender is gone.
void start_recording_event_forwarder(std::shared_ptr<globals::AppHandle> app, dsp::recorder::EventReceiver events);

// A new statistics block in its reset state.
std::shared_ptr<dsp::mixer::CloudStats> make_cloud_stats();

// VqmAppState over the sender and the block, with the default window table.
std::shared_ptr<globals::Managed<globals::VqmAppState>> make_app_state(
    globals::AudioSender audio_tx, std::shared_ptr<dsp::mixer::CloudStats> cloud_stats);

// Emits "cloud_stats" to every window of `app` every 50 ms while it lives.
std::unique_ptr<dsp::mixer::CloudStatsEmitter> start_cloud_stats_emitter(std::shared_ptr<globals::AppHandle> app,
                                                                         std::shared_ptr<dsp::mixer::CloudStats> stats);

} // namespace lib
