/*
 * Traces each output sample back to a fractional input position and blends the two input samples
 * around it. The position comes from the output index alone, so ranges computed separately join
 * without a seam, and the whole-vector form is simply the range from 0 to the full length.
 */
#include "core/audio_runtime/resample.hpp"

#include <algorithm>
#include <cmath>

namespace core::audio_runtime {

namespace {

// Rounds half away from zero, saturating at the ends of u64.
std::uint64_t round_u64(double x) {
    // Written as a negation so that NaN gives 0 too.
    if (!(x > 0.0)) return 0;
    const double r = std::round(x);
    // As a double the limit is 2^64, and casting a value that large would be undefined.
    if (r >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(r);
}

} // namespace

std::uint64_t resampled_length(std::uint64_t n, std::uint32_t from, std::uint32_t to) {
    const double ratio = static_cast<double>(to) / static_cast<double>(from);
    return std::max<std::uint64_t>(round_u64(static_cast<double>(n) * ratio), 1);
}

void resample_linear_mono_range(std::span<const float> input, std::uint32_t from, std::uint32_t to, std::uint64_t first,
                                std::uint64_t last, float* out) {
    const std::size_t n = input.size();
    const double ratio = static_cast<double>(to) / static_cast<double>(from);
    // Needs at least one input sample.
    const float end = input[n - 1];
    for (std::uint64_t i = first; i < last; ++i) {
        // From 44100 to 48000, output 48 falls at about 44.1: input 44 plus a tenth of the step to
        // input 45.
        const double p = static_cast<double>(i) / ratio;
        const double kf = std::floor(p);
        const std::uint64_t k = static_cast<std::uint64_t>(kf);
        const float a = k < n ? input[k] : end;
        // Past the end of the input the last sample is held.
        const float b = k + 1 < n ? input[k + 1] : a;
        out[i - first] = a + (b - a) * static_cast<float>(p - kf);
    }
}

std::vector<float> resample_linear_mono(std::span<const float> input, std::uint32_t from, std::uint32_t to) {
    const std::size_t n = input.size();
    if (n == 0 || from == to || from == 0 || to == 0) return {input.begin(), input.end()};
    const std::uint64_t m = resampled_length(n, from, to);
    std::vector<float> out(m);
    resample_linear_mono_range(input, from, to, 0, m, out.data());
    return out;
}

} // namespace core::audio_runtime
