#pragma once
// The 2-D map of an analysis: PCA of robustly scaled feature vectors, a
// per-axis normalisation into [-1, 1] that ignores the outer 3 % on each
// side, and a check for degenerate maps with a re-centring fallback.
#include "core/json/analysis_records.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace commands::analysis {

using analysis_types::Point;

// One point per vector, in order. Every failure (unequal lengths, a failed
// fit) gives (0, 0) points. All on the CPU: the GPU PCA pipeline
// (render::compute_pca) is never dispatched here, so an analysis neither
// waits for its set-up nor fails without a GPU.
std::vector<Point> pca_points_2d_internal(const std::vector<std::vector<float>>& vectors);

std::vector<Point> normalize_pca_points(std::span<const Point> points);

// Absent when the map looks sound.
std::optional<std::string> pca_map_sanity_report(std::span<const Point> points);

std::vector<Point> pca_map_fallback_recenter(std::span<const Point> points);

} // namespace commands::analysis
