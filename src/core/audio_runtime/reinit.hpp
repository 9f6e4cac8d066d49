#pragma once
// The rebuild after the default output device changed its rate (reported by
// the device watcher) or the running stream failed at another rate than it
// was opened with: the engine is started again over the loaded slots at the
// device's current rate, and the interface is told.
#include "core/audio_runtime/runtime.hpp"

#include <cstdint>
#include <string>

namespace core::audio_runtime {

// Logs the failure; rebuilds only when the device's rate differs from
// `expected_sr` (an unreadable device changes nothing).
void handle_stream_failed(RuntimeState& state, const std::string& message, std::uint32_t expected_sr);

// Nothing when the two rates are equal.
void handle_device_rate_changed(RuntimeState& state, std::uint32_t previous, std::uint32_t detected);

// Above 48 kHz oversampling is forced to 1x (and stays so); the engine and
// its recording are stopped; one loaded slot restarts as a slot engine,
// two or more as a multi-source engine; then the event.
void reinitialise(RuntimeState& state, std::uint32_t previous, std::uint32_t detected);

} // namespace core::audio_runtime
