/*
 * Turns feature vectors into map points in [-1, 1]. The vectors are flattened into one matrix,
 * projected onto at most two principal components, and each axis is then rescaled by robust
 * bounds. A failure before the rescaling gives one zero point per vector, so points and vectors
 * still pair up by index. The sanity report and the re-centring work on finished points and keep
 * no state; nothing here runs the fallback on its own, so the caller has to act on a report.
 */
#include "commands/analysis/projection.hpp"

#include "commands/analysis/bounds.hpp"
#include "flucoma-bind/pca.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace commands::analysis {

namespace fb = flucoma_bind;

namespace {

std::vector<Point> zeros(std::size_t n) { return std::vector<Point>(n, Point{0.0f, 0.0f}); }

// Maps b.first to -1 and b.second to 1 and clamps what lies outside. With bounds (2, 6) the value
// 5 gives 3/4 * 2 - 1 = 0.5, and 9 gives 1. The floor on the span avoids a division by zero when
// both bounds coincide.
float scale_to_unit(float v, Bounds b) {
    float span = b.second - b.first;
    if (std::isnan(span) || span < 1e-6f) span = 1e-6f;
    return std::clamp(((v - b.first) / span) * 2.0f - 1.0f, -1.0f, 1.0f);
}

} // namespace

std::vector<Point> pca_points_2d_internal(const std::vector<std::vector<float>>& vectors) {
    const std::size_t n = vectors.size();
    if (n == 0) return {};
    const std::size_t d = vectors.front().size();
    if (d == 0) return zeros(n);

    std::vector<double> values;
    values.reserve(n * d);
    // Row-major order: with equal lengths, vector i fills positions i*d to i*d + d - 1.
    for (const auto& v : vectors) values.insert(values.end(), v.begin(), v.end());

    auto pca = fb::Pca::create({fb::PcaScaler{fb::PcaScaler::RobustScale{25.0, 75.0}}, false});
    if (!pca) return zeros(n);
    auto matrix = fb::Matrix::from_vec(std::move(values), n, d);
    if (!matrix) return zeros(n);

    // One-dimensional vectors have a single component, so the request is cut to d and the second
    // raw coordinate stays 0.
    auto projected = pca->fit_transform(matrix.value(), std::min<std::size_t>(d, 2));
    if (!projected) return zeros(n);
    const fb::Matrix& m = projected->points;

    std::vector<Point> raw(n, Point{0.0f, 0.0f});
    for (std::size_t i = 0; i < n && i < m.rows(); ++i) {
        auto row = m.row(i);
        raw[i][0] = static_cast<float>(row[0]);
        if (d > 1 && row.size() > 1) raw[i][1] = static_cast<float>(row[1]);
    }
    return normalize_pca_points(raw);
}

// Each axis is filtered separately, so a point with a bad x still adds its y to the y bounds. A
// non-finite coordinate becomes 0, the middle of the range, and the output keeps the input's
// length and order.
std::vector<Point> normalize_pca_points(std::span<const Point> points) {
    if (points.empty()) return {};
    std::vector<float> xs, ys;
    xs.reserve(points.size());
    ys.reserve(points.size());
    for (const auto& p : points) {
        if (std::isfinite(p[0])) xs.push_back(p[0]);
        if (std::isfinite(p[1])) ys.push_back(p[1]);
    }
    const Bounds bx = robust_bounds(xs), by = robust_bounds(ys);
    std::vector<Point> out;
    out.reserve(points.size());
    for (const auto& p : points) {
        out.push_back({std::isfinite(p[0]) ? scale_to_unit(p[0], bx) : 0.0f,
                       std::isfinite(p[1]) ? scale_to_unit(p[1], by) : 0.0f});
    }
    return out;
}

std::optional<std::string> pca_map_sanity_report(std::span<const Point> points) {
    const std::size_t n = points.size();
    if (n < 12) return std::nullopt;
    // This has to come before the statistics: a NaN compares false with everything and would slip
    // through the counts and extremes below.
    for (const auto& p : points)
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]))
            return fmt::format("[analysis][pca-sanity] non-finite map points detected (count={})", n);

    constexpr float kRadius = 0.22f;
    std::size_t left = 0, right = 0, center = 0;
    float min_x = points[0][0], max_x = min_x, min_y = points[0][1], max_y = min_y;
    for (const auto& [x, y] : points) {
        if (x < 0.0f) ++left;
        if (x > 0.0f) ++right;
        if (std::sqrt(x * x + y * y) <= kRadius) ++center;
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
    }
    const float nf = static_cast<float>(n);
    const float l = static_cast<float>(left) / nf, r = static_cast<float>(right) / nf;
    const float c = static_cast<float>(center) / nf;
    const float span_x = max_x - min_x, span_y = max_y - min_y;
    // Shares are fractions of all points, and a point at exactly x = 0 counts for neither side.
    // With 20 points and a single one left of zero, l is 0.05 and the map is reported.
    if (l < 0.08f || span_x < 0.08f || c > 0.86f || r < 0.08f || span_y < 0.08f)
        return fmt::format(
            "[analysis][pca-sanity] suspicious map distribution: n={} left={:.3f} right={:.3f} "
            "center(r<{:.2f})={:.3f} span_x={:.3f} span_y={:.3f}",
            n, l, r, kRadius, c, span_x, span_y);
    return std::nullopt;
}

// Centres each axis on its median and divides by the largest distance from it. The x values 1, 2
// and 5 have median 2 and largest distance 3, giving about -0.33, 0 and 1.
std::vector<Point> pca_map_fallback_recenter(std::span<const Point> points) {
    std::vector<Point> out(points.begin(), points.end());
    if (points.empty()) return out;
    std::vector<float> xs, ys;
    for (const auto& p : points) {
        if (std::isfinite(p[0])) xs.push_back(p[0]);
        if (std::isfinite(p[1])) ys.push_back(p[1]);
    }
    // Without a finite value on one of the axes there is no median, so the points go back
    // unchanged, non-finite coordinates included.
    if (xs.empty() || ys.empty()) return out;
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    const float mx = quantile_sorted(xs, 0.5f), my = quantile_sorted(ys, 0.5f);
    float dx = 0.0f, dy = 0.0f;
    for (float x : xs) dx = std::max(dx, std::fabs(x - mx));
    for (float y : ys) dy = std::max(dy, std::fabs(y - my));
    // When all values of an axis are equal the distance is 0; the floor then makes them 0 instead
    // of NaN.
    const float sx = std::max(dx, 1e-6f), sy = std::max(dy, 1e-6f);
    for (auto& p : out) {
        p[0] = std::isfinite(p[0]) ? std::clamp((p[0] - mx) / sx, -1.0f, 1.0f) : 0.0f;
        p[1] = std::isfinite(p[1]) ? std::clamp((p[1] - my) / sy, -1.0f, 1.0f) : 0.0f;
    }
    return out;
}

} // namespace commands::analysis
