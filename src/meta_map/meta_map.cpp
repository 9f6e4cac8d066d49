/*
 * Turns the feature vectors of all sources into points on one plane. The non-empty vectors are
 * pooled, cut to a common width and projected by one PCA, so points of different sources stay
 * comparable. Each component is then compressed and scaled by the bounds of its own axis. The
 * order of the pooled rows is kept throughout, which is how a projected point finds its slot and
 * index again.
 */
#include "meta_map/meta_map.hpp"

#include "commands/analysis/bounds.hpp"
#include "flucoma-bind/pca.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace meta_map {

namespace fb = flucoma_bind;

float quantile_sorted(std::span<const float> ascending, float q) {
    return commands::analysis::quantile_sorted(ascending, q);
}

std::pair<float, float> robust_bounds(std::span<const float> values) {
    return commands::analysis::robust_bounds(values);
}

float compress_component(float v) {
    if (v == 0.0f || std::isnan(v)) return v;
    // The power is taken of the magnitude because a negative base with a fractional exponent would
    // give NaN; the sign is put back after. For example, -32 becomes about -17.1.
    return std::copysign(std::pow(std::fabs(v), 0.82f), v);
}

core::Result<std::vector<MetaPointOutput>> compute_meta_map_points(const std::vector<MetaSourceInput>& sources) {
    std::vector<MetaRow> rows;
    std::size_t width = std::numeric_limits<std::size_t>::max();
    for (const auto& source : sources) {
        for (std::size_t i = 0; i < source.features.size(); ++i) {
            const auto& v = source.features[i];
            if (v.empty()) continue;
            rows.push_back({v, i, source.slot});
            width = std::min(width, v.size());
        }
    }
    if (rows.empty()) return std::vector<MetaPointOutput>{};

    std::vector<double> values;
    values.reserve(rows.size() * width);
    // Flattens the rows one after another, each cut to the shared width: lengths 5, 3 and 4 give a
    // width of 3 and nine values.
    for (const auto& r : rows) values.insert(values.end(), r.features.begin(), r.features.begin() + width);

    auto pca = fb::Pca::create({fb::PcaScaler{fb::PcaScaler::RobustScale{25.0, 75.0}}, false});
    if (!pca) return core::err("Failed to initialize ZadEzMa PCA: " + pca.error());
    auto matrix = fb::Matrix::from_vec(std::move(values), rows.size(), width);
    if (!matrix) return core::err("Failed to create ZadEzMa Matrix: " + matrix.error());
    auto projected = pca->fit_transform(matrix.value(), std::min<std::size_t>(width, 2));
    if (!projected) return core::err("Failed to compute ZadEzMa PCA projection: " + projected.error());
    const fb::Matrix& m = projected->points;

    // Both axes start at zero, so with one-value vectors, which yield a single component, y stays
    // 0 for every point.
    std::vector<float> xs(rows.size(), 0.0f), ys(rows.size(), 0.0f);
    for (std::size_t i = 0; i < rows.size() && i < m.rows(); ++i) {
        const auto row = m.row(i);
        xs[i] = compress_component(static_cast<float>(row[0]));
        if (width > 1 && row.size() > 1) ys[i] = compress_component(static_cast<float>(row[1]));
    }
    const auto [x_lo, x_hi] = robust_bounds(xs);
    const auto [y_lo, y_hi] = robust_bounds(ys);
    auto span = [](float lo, float hi) {
        const float s = hi - lo;
        // Keeps the divisor positive when an axis has no spread or its bounds are NaN.
        return std::isnan(s) || s < 1e-6f ? 1e-6f : s;
    };
    const float sx = span(x_lo, x_hi), sy = span(y_lo, y_hi);

    std::vector<MetaPointOutput> out;
    out.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Maps the lower bound to -1 and the upper to 1. With bounds 2 and 6, a value of 4 lands
        // at 0 and an outlier of 8 at 2.
        out.push_back(
            {rows[i].slot, rows[i].index, {((xs[i] - x_lo) / sx) * 2.0f - 1.0f, ((ys[i] - y_lo) / sy) * 2.0f - 1.0f}});
    }
    return out;
}

core::Result<std::vector<MetaPointOutput>> compute_meta_map(const ComputeMetaMapArgs& args) {
    return compute_meta_map_points(args.sources);
}

core::Result<MetaSourceInput> meta_source_input_from_json(std::string_view text) {
    return core::json::from_text<MetaSourceInput>(text);
}

} // namespace meta_map
