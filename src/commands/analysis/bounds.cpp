/*
 * Turns a list of coordinates into a low and a high bound that a few outliers cannot stretch.
 * robust_bounds takes the plain range first, then replaces it with interpolated percentiles of a
 * sorted copy, so the caller's values keep their order.
 */
#include "commands/analysis/bounds.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace commands::analysis {

float quantile_sorted(std::span<const float> v, float q) {
    if (v.empty()) return 0.0f;
    if (v.size() == 1) return v[0];
    if (!(q >= 0.0f)) q = 0.0f; // NaN or negative
    if (q > 1.0f) q = 1.0f;
    const float a = static_cast<float>(v.size() - 1) * q;
    const auto i = static_cast<std::size_t>(std::floor(a));
    const auto j = std::min(static_cast<std::size_t>(std::ceil(a)), v.size() - 1);
    // A whole index needs no blending; going on would multiply an infinite value by 0 and give
    // NaN.
    if (i == j) return v[i];
    const float t = a - static_cast<float>(i);
    return t * v[j] + (1.0f - t) * v[i];
}

void sort_floats(std::vector<float>& values) {
    std::sort(values.begin(), values.end(), [](float a, float b) {
        // A bare a < b with NaN breaks the strict ordering std::sort relies on.
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
        return a < b;
    });
}

Bounds robust_bounds(std::span<const float> values) {
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    for (float v : values) {
        if (std::isnan(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // Reached for empty input and for an infinite value.
    if (!(std::isfinite(lo) && std::isfinite(hi))) {
        lo = 0.0f;
        hi = 1.0f;
    }
    if (values.size() < 8) return {lo, hi};
    std::vector<float> sorted(values.begin(), values.end());
    sort_floats(sorted);
    const float q03 = quantile_sorted(sorted, 0.03f);
    const float q97 = quantile_sorted(sorted, 0.97f);
    // Percentiles this close would give a range of almost no width.
    if (std::fabs(q97 - q03) < 1e-6f) return {lo, hi};
    return {q03, q97};
}

} // namespace commands::analysis
