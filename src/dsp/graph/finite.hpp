#pragma once
// Checks for NaN and infinite samples, cheap enough to run over every block
// on the render thread: one branch-free pass over the bits (an exponent of
// all ones), which the compiler vectorises.
#include <bit>
#include <cstddef>
#include <cstdint>

namespace dsp::graph {

inline bool is_non_finite(float x) {
    constexpr std::uint32_t kExponent = 0x7F800000u;
    return (std::bit_cast<std::uint32_t>(x) & kExponent) == kExponent;
}

inline bool all_finite(const float* x, std::size_t n) {
    std::uint32_t bad = 0;
    for (std::size_t i = 0; i < n; ++i) bad |= is_non_finite(x[i]) ? 1u : 0u;
    return bad == 0;
}

// Sets every NaN and infinite value to 0.
inline void zero_non_finite(float* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (is_non_finite(x[i])) x[i] = 0.0f;
}

} // namespace dsp::graph
