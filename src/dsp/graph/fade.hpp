#pragma once
// Fade curves for event edges and crossfades: x runs from 0 (silent) to 1
// (full level) across the fade.
#include <algorithm>

namespace dsp::graph {

enum class Fade {
    // 10x^3 - 15x^4 + 6x^5: zero slope and curvature at both ends.
    Smooth,
    Linear,
};

inline float fade_gain(Fade curve, float x) {
    x = std::clamp(x, 0.0f, 1.0f);
    switch (curve) {
        case Fade::Smooth: return x * x * x * (x * (x * 6.0f - 15.0f) + 10.0f);
        case Fade::Linear: return x;
    }
    return x;
}

} // namespace dsp::graph
