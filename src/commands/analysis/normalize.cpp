/*
 * Scales a signal by one gain, worked out from its loudness and its peak, whichever allows less.
 * Loudness -20 asks for +8 dB, a factor of 2.51, but a peak of 0.5 allows 1.99, so 1.99 wins.
 */
#include "commands/analysis/normalize.hpp"

#include "commands/analysis/pipeline.hpp"

#include <algorithm>
#include <cmath>

namespace commands::analysis {

float pre_normalize_gain(std::span<const float> mid, std::uint32_t sample_rate) {
    float peak = 0.0f;
    for (float s : mid)
        if (!std::isnan(s)) peak = std::max(peak, std::fabs(s));
    return pre_normalize_gain_from(loudness_lufs_for_slice(mid, sample_rate), peak);
}

float pre_normalize_gain_from(float loudness, float peak) {
    // The floor on the peak avoids a division by zero for silence.
    const float peak_gain = 0.995f / std::max(peak, 1e-6f);
    // Without a usable loudness the peak alone decides.
    if (std::isnan(loudness)) return peak_gain;
    const float loudness_gain = std::pow(10.0f, std::clamp(-12.0f - loudness, -12.0f, 18.0f) / 20.0f);
    return std::min(loudness_gain, peak_gain);
}

std::vector<float> pre_normalized(std::span<const float> mid, std::uint32_t sample_rate) {
    const float gain = pre_normalize_gain(mid, sample_rate);
    std::vector<float> out(mid.size());
    std::transform(mid.begin(), mid.end(), out.begin(), [gain](float s) { return s * gain; });
    return out;
}

} // namespace commands::analysis
