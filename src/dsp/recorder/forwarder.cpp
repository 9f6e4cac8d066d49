/*
 * Drains the recorder's event channel on a detached thread and passes each event on as JSON.
 */
#include "dsp/recorder/forwarder.hpp"

#include "core/fatal.hpp"

#include <system_error>
#include <thread>

namespace dsp::recorder {

void recording_event_forwarder(const Emit& emit, EventReceiver events) {
    while (auto event = events.recv()) {
        // The try sits inside the loop, so one bad event does not end the forwarding; an exception
        // leaving the thread's function would terminate the program.
        try {
            emit(kRecordingEventName, core::to_json(*event));
        } catch (...) {
            // An emit that throws is dropped like one that fails.
        }
    }
}

void start_recording_event_forwarder(Emit emit, EventReceiver events) {
    try {
        std::thread([emit = std::move(emit), events = std::move(events)]() mutable {
            recording_event_forwarder(emit, std::move(events));
        }).detach();
    } catch (const std::system_error&) {
        core::fatal("failed to spawn thread");
    }
}

} // namespace dsp::recorder
