#pragma once
// Payload of "audio_start_failed": an engine start failed (no device, a
// stream that cannot be built or started), so nothing plays. `context` says
// which kind of start it was.
#include "core/json/record.hpp"

#include <string>
#include <string_view>

namespace core {

inline constexpr std::string_view kAudioStartFailedEvent = "audio_start_failed";

// The values of `context`.
namespace audio_start_context {
// start_loops, start_multi_source_loops, and a rebuild over several slots.
inline constexpr std::string_view kLoops = "loops";
// load_source_slot with activation, activate_source_slot, a rebuild over one slot.
inline constexpr std::string_view kSlot = "slot";
inline constexpr std::string_view kPreview = "preview";
inline constexpr std::string_view kPlaySegment = "play_segment";
} // namespace audio_start_context

struct AudioStartFailedEvent {
    std::string error;   // the start's error text, e.g. "No default output device"
    std::string context; // one of audio_start_context

    bool operator==(const AudioStartFailedEvent&) const = default;
};

} // namespace core

template <>
struct core::json::Record<core::AudioStartFailedEvent> {
    using T = core::AudioStartFailedEvent;
    static constexpr std::string_view name = "AudioStartFailedEvent";
    static auto fields() { return std::tuple{field("error", &T::error), field("context", &T::context)}; }
};
