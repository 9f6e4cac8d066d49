#pragma once
// Segments of several source slots on one common map: one PCA over the
// pooled feature vectors, a compression of the components, and per-axis
// robust scaling (not clamped).
#include "core/result.hpp"
#include "meta_map/args.hpp"
#include "meta_map/records.hpp"

#include <span>
#include <vector>

namespace meta_map {

// One point per non-empty feature vector, in source order then vector
// order; rows are cut to the shortest non-empty vector.
core::Result<std::vector<MetaPointOutput>> compute_meta_map_points(const std::vector<MetaSourceInput>& sources);

core::Result<std::vector<MetaPointOutput>> compute_meta_map(const ComputeMetaMapArgs& args);

// sign(v) * |v|^0.82; 0 stays 0 and NaN stays NaN.
float compress_component(float v);

// The bounds rule of the analysis map, over values that may not be finite.
float quantile_sorted(std::span<const float> ascending, float q);
std::pair<float, float> robust_bounds(std::span<const float> values);

} // namespace meta_map
