#pragma once
// One pass of linear interpolation between sample rates, without an
// anti-aliasing filter: used to bring the sources of a merge to one rate.
#include <cstdint>
#include <span>
#include <vector>

namespace core::audio_runtime {

// A copy of the input when it is empty, the rates are equal or either is 0.
std::vector<float> resample_linear_mono(std::span<const float> input, std::uint32_t from, std::uint32_t to);

// Output samples [first, last) of resample_linear_mono() for a non-empty
// input and rates that differ and are not 0, written to `out`.
void resample_linear_mono_range(std::span<const float> input, std::uint32_t from, std::uint32_t to, std::uint64_t first,
                                std::uint64_t last, float* out);

// round(n * to / from), at least 1, half away from zero: the length the
// resampler returns for n > 0 samples.
std::uint64_t resampled_length(std::uint64_t n, std::uint32_t from, std::uint32_t to);

} // namespace core::audio_runtime
