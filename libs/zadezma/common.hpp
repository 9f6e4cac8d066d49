#pragma once
// Shared constants and the size type of the analysis algorithms.
#include <cfloat>
#include <cmath>
#include <cstddef>

namespace zadezma {

using index = std::ptrdiff_t;

inline constexpr double kEpsilon = DBL_EPSILON;
inline constexpr double kPi = M_PI;
inline constexpr double kTwoPi = 2.0 * M_PI;

// A strict weak order with NaN after every number, so sorting data that holds
// NaN stays well defined; on NaN-free data it orders exactly like operator<.
inline bool lessNanLast(double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

// Index of the percentile p (a fraction) of n sorted values: nearest rank,
// ties to even. Fractions outside [0, 1] (and NaN) are held to the ends.
inline index percentileIndex(double p, index n) {
    const double at = p * static_cast<double>(n - 1);
    if (!(at > 0.0)) return 0;
    if (at >= static_cast<double>(n - 1)) return n - 1;
    return static_cast<index>(std::lrint(at));
}

} // namespace zadezma
