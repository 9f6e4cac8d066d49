#pragma once
// Number rules of the estimators: rounding half away from zero, float to
// unsigned conversions that saturate (NaN and negatives give 0), clamps
// that send NaN to the lower bound, and the IEEE total order of floats.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace commands::analysis {

template <class U, class F>
U saturate_to(F x) {
    if (!(x > F(0))) return 0; // NaN and negatives
    if (x >= static_cast<F>(std::numeric_limits<U>::max())) return std::numeric_limits<U>::max();
    return static_cast<U>(x);
}

// Rounded half away from zero, then saturated.
template <class U, class F>
U round_to(F x) {
    return saturate_to<U>(std::round(x));
}

template <class F>
F clamp_nan_low(F x, F lo, F hi) {
    if (!(x >= lo)) return lo;
    return x > hi ? hi : x;
}

// A key whose integer order is the IEEE total order of floats (every bit
// pattern has its place): -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
inline std::int32_t total_order_key(float f) {
    const auto bits = std::bit_cast<std::int32_t>(f);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

} // namespace commands::analysis
