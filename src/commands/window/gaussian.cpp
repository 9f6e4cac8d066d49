/*
 * Samples a bell curve over one frame and scales it so that its highest value is 1.0.
 */
#include "commands/window/gaussian.hpp"

#include <algorithm>
#include <cmath>

namespace commands::window {

dsp::window::Frame build_gaussian_window() {
    constexpr std::size_t n = dsp::window::kBuiltInFrameLength;
    // Standard deviation 0.18 of the span, centred between the two middle values.
    constexpr float sigma = 0.18f;
    dsp::window::Frame frame(n);
    for (std::size_t i = 0; i < n; ++i) {
        // i / (n - 1) runs from 0 to 1, so the first x is -0.5 / 0.18, about -2.78, and exp(-0.5 *
        // x * x) gives about 0.0211.
        const float x = (static_cast<float>(i) / static_cast<float>(n - 1) - 0.5f) / sigma;
        frame[i] = std::exp(-0.5f * x * x);
    }
    // No sample falls on the centre itself, so the raw peak lies just under 1.0.
    float peak = *std::max_element(frame.begin(), frame.end());
    if (!(peak > 0.000001f)) peak = 0.000001f;
    for (float& v : frame) v /= peak;
    return frame;
}

} // namespace commands::window
