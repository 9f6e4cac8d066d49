#pragma once
// Equal-power pan law: pan -1 is hard left, +1 hard right, 0 gives both
// sides cos(pi/4) = 0.70711, so the summed power stays constant.
#include <algorithm>
#include <cmath>
#include <numbers>

namespace dsp::graph {

struct PanGains {
    float left;
    float right;
};

inline PanGains equal_power_pan(float pan) {
    const float a = (std::clamp(pan, -1.0f, 1.0f) + 1.0f) * std::numbers::pi_v<float> / 4.0f;
    return {std::cos(a), std::sin(a)};
}

} // namespace dsp::graph
