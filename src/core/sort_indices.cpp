/*
 * Builds the export order as a list of indices: it starts from 0 .. n-1 and rearranges that list
 * by segment times or by one float key per segment, leaving the analysis untouched. Key vectors
 * are made exactly n long, so the comparators can look up each index without a bounds check. The
 * keyed modes change direction by choosing the other comparator, while "loops" and "custom"
 * reverse the finished list.
 */
#include "core/sort_indices.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace core {
namespace {

using Indices = std::vector<std::size_t>;

// x before y: x is a number and (y is not or x < y).
bool ascending_nan_last(float x, float y) { return !std::isnan(x) && (std::isnan(y) || x < y); }
// x before y: y is a number and (x is not or x > y).
bool descending_nan_first(float x, float y) { return !std::isnan(y) && (std::isnan(x) || x > y); }

// The sort is stable, so equal keys keep ascending index order in both directions. `before` must
// treat NaNs as equal to each other and place them on one side of the numbers; a bare < would
// break the strict weak ordering that std::stable_sort requires.
void sort_by(Indices& idx, const std::vector<float>& keys, bool (*before)(float, float)) {
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return before(keys[a], keys[b]); });
}

// Segments without a value get key 0, and values beyond n are ignored.
std::vector<float> key_or_zero(const std::vector<float>& values, std::size_t n) {
    std::vector<float> keys(n, 0.0f);
    for (std::size_t i = 0; i < n && i < values.size(); ++i) keys[i] = values[i];
    return keys;
}

// Euclidean distance of each feature vector from the mean vector. Vectors may differ in length:
// the mean of a dimension counts only vectors that have it, but the distance reads a lacking value
// as 0. For {1, 2} and {3} the mean is {2, 2}, and the distances are 1 and sqrt(1 + 4), about
// 2.24.
std::vector<float> feature_distances(const analysis_types::AnalysisResult& a, std::size_t n) {
    const auto& features = a.features;
    std::size_t dims = 0;
    for (const auto& f : features) dims = std::max(dims, f.size());
    std::vector<float> sum(dims, 0.0f);
    std::vector<std::size_t> count(dims, 0);
    for (const auto& f : features)
        for (std::size_t j = 0; j < f.size(); ++j) {
            sum[j] += f[j];
            ++count[j];
        }
    std::vector<float> mean(dims, 0.0f);
    // count[j] is at least 1, because dims is the length of the longest vector.
    for (std::size_t j = 0; j < dims; ++j) mean[j] = sum[j] / static_cast<float>(count[j]);

    std::vector<float> dist(n, 0.0f);
    for (std::size_t i = 0; i < n && i < features.size(); ++i) {
        float acc = 0.0f;
        for (std::size_t j = 0; j < dims; ++j) {
            float v = j < features[i].size() ? features[i][j] : 0.0f;
            float d = v - mean[j];
            acc += d * d;
        }
        dist[i] = std::sqrt(acc);
    }
    return dist;
}

} // namespace

std::vector<std::size_t> sort_indices(const analysis_types::AnalysisResult& analysis, std::string_view mode,
                                      bool reverse) {
    const std::size_t n = analysis.segments.size();
    Indices idx(n);
    std::iota(idx.begin(), idx.end(), 0);

    if (mode == "loops") {
        const auto& s = analysis.segments;
        std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
            return s[a].start != s[b].start ? s[a].start < s[b].start : s[a].end < s[b].end;
        });
        if (reverse) std::reverse(idx.begin(), idx.end());
    } else if (mode == "custom") {
        if (reverse) std::reverse(idx.begin(), idx.end());
    } else if (mode == "novelty") {
        sort_by(idx, key_or_zero(analysis.novelty, n), reverse ? ascending_nan_last : descending_nan_first);
    } else if (mode == "loudness") {
        sort_by(idx, key_or_zero(analysis.rms, n), reverse ? descending_nan_first : ascending_nan_last);
    } else {
        sort_by(idx, feature_distances(analysis, n), reverse ? descending_nan_first : ascending_nan_last);
    }
    return idx;
}

} // namespace core
