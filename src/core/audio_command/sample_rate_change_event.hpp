/*
 * Holds one sample rate change as a plain comparable value and lists its three members for the
 * JSON layer.
 */
#pragma once
// Payload of "audio-sample-rate-changed".
#include "core/json/record.hpp"

#include <cstdint>

namespace core {

struct SampleRateChangeEvent {
    uint32_t previous_sample_rate = 0;
    uint32_t detected_sample_rate = 0;
    bool reinitialized = false; // an engine was started again at the new rate

    bool operator==(const SampleRateChangeEvent&) const = default;
};

} // namespace core

template <>
struct core::json::Record<core::SampleRateChangeEvent> {
    using T = core::SampleRateChangeEvent;
    static constexpr std::string_view name = "SampleRateChangeEvent";
    // The literals are the keys and the pointers pick the members, so renaming a member leaves the
    // payload's keys alone, while editing a literal changes them.
    static auto fields() {
        return std::tuple{field("previous_sample_rate", &T::previous_sample_rate),
                          field("detected_sample_rate", &T::detected_sample_rate),
                          field("reinitialized", &T::reinitialized)};
    }
};
