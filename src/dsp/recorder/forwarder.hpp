#pragma once
// Hands the recorder's events to the interface, in order, as
// "recording_event" with the event's JSON object as payload.
#include "dsp/recorder/bus.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace dsp::recorder {

inline constexpr std::string_view kRecordingEventName = "recording_event";

// A failed emit is the sink's business; the next event follows.
using Emit = std::function<void(std::string_view event, std::string payload_json)>;

// Blocks on the channel and emits every event; returns once every sender is
// gone and the channel is drained.
void recording_event_forwarder(const Emit& emit, EventReceiver events);

// Runs the forwarder on a detached thread; stops the program with "failed to
// spawn thread" when it cannot start.
void start_recording_event_forwarder(Emit emit, EventReceiver events);

} // namespace dsp::recorder
