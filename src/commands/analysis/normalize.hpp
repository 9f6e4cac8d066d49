#pragma once
// The pre-normalise gain: a move towards -12 LUFS limited to -12 .. +18 dB,
// never beyond a peak of 0.995.
#include <cstdint>
#include <span>
#include <vector>

namespace commands::analysis {

float pre_normalize_gain(std::span<const float> mid, std::uint32_t sample_rate);

// The rule itself, from the loudness in LUFS and the largest absolute sample.
float pre_normalize_gain_from(float loudness, float peak);

// Every sample times the gain, in a new buffer.
std::vector<float> pre_normalized(std::span<const float> mid, std::uint32_t sample_rate);

} // namespace commands::analysis
