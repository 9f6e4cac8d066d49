#pragma once
// The rebuild after the default output device changed its rate (reported by
// the device watcher), the running stream failed at another rate than it was
// opened with, or its device went away: the engine is started again over the
// loaded slots at the device's current rate, and a rate change is told to the
// interface.
#include "core/audio_runtime/runtime.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace core::audio_runtime {

// Logs the failure of the stream of engine number `engine`. A failure of
// an engine that no longer runs changes nothing. A stream whose device went
// away (`disconnected`) is an outage, however short: a running take is
// closed with what it holds ("stopped" with "output_lost"),
// "audio_output_lost" is told, and then the engine waits for its device
// (`lost_stream`) or, when the device answers already, "audio_output_restored"
// is told and the engine starts over on it (a rebuild with its rate change
// at another rate). Any other failure rebuilds only when the device's rate
// differs from `expected_sr`.
void handle_stream_failed(RuntimeState& state, const std::string& message, std::uint32_t expected_sr, bool disconnected,
                          std::uint64_t engine);

// How long a lost stream waits between readings of the device.
inline constexpr std::chrono::milliseconds kLostStreamRetry{500};

// Reads the device again for `state.lost_stream` when its reading is due at
// `now`. Back at the lost stream's rate, "audio_output_restored" is told and
// the engine starts over on it; still unreadable or at another rate (a
// change the device watcher reports and the rebuild follows), the next
// reading is due kLostStreamRetry later. An engine that was stopped or
// replaced meanwhile waits no more.
void retry_lost_stream(RuntimeState& state, std::chrono::steady_clock::time_point now);

// Nothing when the two rates are equal, or when a lost stream's return
// rebuilt the engine at `detected` already. A lost stream waiting for its
// device is back: "audio_output_restored" is told before the rebuild.
void handle_device_rate_changed(RuntimeState& state, std::uint32_t previous, std::uint32_t detected);

// Above 48 kHz oversampling is forced to 1x (and stays so); then
// restart_engine; then the event.
void reinitialise(RuntimeState& state, std::uint32_t previous, std::uint32_t detected);

// The engine and its recording are stopped; one loaded slot restarts as a
// slot engine, two or more as a multi-source engine. A new engine over the
// same segment list (the same ranges of the same slots) keeps the old one's
// levels and pans, so what played goes on playing; any other gets none. A
// failed start is told to the interface. True when an engine was started.
bool restart_engine(RuntimeState& state);

} // namespace core::audio_runtime
