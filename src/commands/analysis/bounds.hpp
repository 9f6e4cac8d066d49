#pragma once
// Robust per-axis bounds of map coordinates: the plain range below 8 values,
// else the 3rd and 97th percentiles. Shared by the analysis map and the meta
// map.
#include <span>
#include <utility>
#include <vector>

namespace commands::analysis {

using Bounds = std::pair<float, float>; // (lo, hi)

// Linear interpolation between the two neighbours of (count - 1) * q, q
// clamped to [0, 1]. No values: 0.
float quantile_sorted(std::span<const float> ascending, float q);

// Values that are not a number take no part in the plain range; for the
// percentiles they sort above every number.
Bounds robust_bounds(std::span<const float> values);

// Ascending sort that is defined for every float (NaN last).
void sort_floats(std::vector<float>& values);

} // namespace commands::analysis
