#pragma once
// The 8-bit encodings of level, pan and iris, and the scalar conversions the
// engine controls share. Encodings truncate (level 0.5 gives 127, a centred
// pan 127); float-to-integer steps saturate and NaN gives 0.
#include "core/types/audio_params.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace dsp::mixer {

// trunc(v) saturated into [0, 255]; NaN gives 0.
inline std::uint8_t saturate_u8(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<std::uint8_t>(v);
}

// Clamp into [0, 1]; NaN gives 0.
inline float clamp01(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

// byte = trunc(clamp(clamp01(x) * 255, 0, 255)).
inline std::uint8_t encode_level(float x) { return saturate_u8(clamp01(x) * 255.0f); }
inline float decode_level(std::uint8_t byte) { return static_cast<float>(byte) / 255.0f; }

// byte = trunc(clamp((clamp(p, -1, 1) + 1) * 0.5 * 255, 0, 255)).
inline std::uint8_t encode_pan(float p) {
    const float c = p > -1.0f ? (p < 1.0f ? p : 1.0f) : -1.0f;
    return saturate_u8((c + 1.0f) * 0.5f * 255.0f);
}
inline float decode_pan(std::uint8_t byte) { return static_cast<float>(byte) / 255.0f * 2.0f - 1.0f; }

// Iris shares the level encoding.
inline std::uint8_t encode_iris(float x) { return encode_level(x); }

// The grain-rate value of the density control: clamp(0.24 * clamp01(d)^1.3, 0.0001, 1).
inline float density_rate(float d) {
    const float v = 0.24f * std::pow(clamp01(d), 1.3f);
    return v > 0.0001f ? (v < 1.0f ? v : 1.0f) : 0.0001f;
}
// The output gain that goes with a density control: 0 dB up to 0.3, then
// down to -9 dB at 1.
inline float density_gain(float d) {
    const float x = clamp01(d);
    if (x <= 0.3f) return 1.0f;
    return std::pow(10.0f, -9.0f * clamp01((x - 0.3f) / 0.7f) / 20.0f);
}

// Cost tier: 0 is stored as 1, anything above 3 as 3.
inline std::uint8_t encode_cost(std::uint8_t c) { return static_cast<std::uint8_t>(core::params::kCloudCost.clamp(c)); }

// Grain limit: min(max(n, 1), 256).
inline std::uint16_t encode_max_grains(std::uint64_t n) {
    return static_cast<std::uint16_t>(core::params::kMaxGrains.clamp(n));
}

// Window duration: the value when above 0.01 s, else 0.01 (NaN too).
inline float encode_window_duration(float seconds) {
    return seconds > core::params::kWindowDuration.min ? seconds : core::params::kWindowDuration.min;
}

// Oversampling mode: min(m, 2).
inline std::uint8_t encode_oversampling_mode(std::uint64_t m) {
    return static_cast<std::uint8_t>(core::params::kOversamplingMode.clamp(m));
}

} // namespace dsp::mixer
