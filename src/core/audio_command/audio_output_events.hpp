#pragma once
// Payloads of "audio_output_lost" and "audio_output_restored": the running
// engine's output device went away, so nothing sounds until it is back
// (at once, for a short outage); then the engine starts over on it.
#include "core/json/record.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace core {

inline constexpr std::string_view kAudioOutputLostEvent = "audio_output_lost";
inline constexpr std::string_view kAudioOutputRestoredEvent = "audio_output_restored";

struct AudioOutputLostEvent {
    std::string error;             // the stream's error text
    std::uint32_t sample_rate = 0; // the rate the lost stream ran at (Hz)

    bool operator==(const AudioOutputLostEvent&) const = default;
};

struct AudioOutputRestoredEvent {
    std::uint32_t sample_rate = 0; // the device's rate now (Hz)

    bool operator==(const AudioOutputRestoredEvent&) const = default;
};

} // namespace core

template <>
struct core::json::Record<core::AudioOutputLostEvent> {
    using T = core::AudioOutputLostEvent;
    static constexpr std::string_view name = "AudioOutputLostEvent";
    static auto fields() { return std::tuple{field("error", &T::error), field("sample_rate", &T::sample_rate)}; }
};

template <>
struct core::json::Record<core::AudioOutputRestoredEvent> {
    using T = core::AudioOutputRestoredEvent;
    static constexpr std::string_view name = "AudioOutputRestoredEvent";
    static auto fields() { return std::tuple{field("sample_rate", &T::sample_rate)}; }
};
