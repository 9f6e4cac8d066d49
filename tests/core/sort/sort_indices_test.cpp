/*
 * Checks how core::sort_indices turns an analysis and a mode string into a list of segment
 * indices, in either direction. A table pins exact orders, including those for NaN, missing and
 * tied keys. Two more tests cover empty or single input and a NaN-heavy input, where only the
 * permutation and the place of the NaN block are pinned.
 */
#include "core/sort_indices.hpp"

#include <gtest/gtest.h>

#include <cmath>

using analysis_types::AnalysisResult;
using Order = std::vector<std::size_t>;

namespace {

AnalysisResult with_segments(std::size_t n) {
    AnalysisResult r;
    for (std::size_t i = 0; i < n; ++i) r.segments.push_back({i * 10, i * 10 + 5});
    return r;
}

const float kNaN = std::nanf("");

} // namespace

TEST(SortIndices, ModesAndDirections) {
    struct Case {
        const char* name;
        AnalysisResult analysis;
        const char* mode;
        Order off, on;
    };
    AnalysisResult loops;
    // Segments 0 and 1 share a start, so the start alone cannot put 1 before 0.
    loops.segments = {{0, 100}, {0, 50}, {200, 300}};
    AnalysisResult novelty = with_segments(4);
    // Ties keep index order both ways: 0 and 3 appear as 0, 3 in either list, so one list is not
    // the other read backwards.
    novelty.novelty = {0.2f, kNaN, 0.9f, 0.2f};
    AnalysisResult loud = with_segments(3);
    // Segment 2 has no rms and sorts below 0.1, giving 2, 1, 0 in the ascending order.
    loud.rms = {0.5f, 0.1f};
    AnalysisResult feat = with_segments(3);
    feat.features = {{1, 1}, {3, 3}, {2, 2}};
    AnalysisResult loud_nan = with_segments(3);
    loud_nan.rms = {kNaN, 0.3f, 0.1f};
    AnalysisResult ragged = with_segments(3);
    ragged.features = {{4, 0}, {0}}; // third has no vector: distance 0

    const Case cases[] = {
        {"loops", loops, "loops", {1, 0, 2}, {2, 0, 1}},
        {"custom", with_segments(4), "custom", {0, 1, 2, 3}, {3, 2, 1, 0}},
        {"novelty", novelty, "novelty", {1, 2, 0, 3}, {0, 3, 2, 1}},
        {"loudness", loud, "loudness", {2, 1, 0}, {0, 1, 2}},
        {"loudness nan", loud_nan, "loudness", {2, 1, 0}, {0, 1, 2}},
        {"features", feat, "anything", {2, 0, 1}, {0, 1, 2}},
        {"capital Loops is feature order", feat, "Loops", {2, 0, 1}, {0, 1, 2}},
        {"empty mode", feat, "", {2, 0, 1}, {0, 1, 2}},
        {"no features", with_segments(3), "x", {0, 1, 2}, {0, 1, 2}},
        // mean [2, 0]; distances 2, 2, 0 (a missing vector counts 0).
        {"ragged features", ragged, "x", {2, 0, 1}, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::sort_indices(c.analysis, c.mode, false), c.off) << c.name;
        EXPECT_EQ(core::sort_indices(c.analysis, c.mode, true), c.on) << c.name;
    }
}

TEST(SortIndices, EmptyAndSingle) {
    for (const char* mode : {"loops", "custom", "novelty", "loudness", "x"}) {
        for (bool rev : {false, true}) {
            EXPECT_TRUE(core::sort_indices(AnalysisResult{}, mode, rev).empty());
            EXPECT_EQ(core::sort_indices(with_segments(1), mode, rev), Order{0});
        }
    }
}

TEST(SortIndices, ManyNaNsStayAPermutation) {
    AnalysisResult r = with_segments(200);
    // Indices 0, 3, ..., 198 make 67 NaNs, and i % 7 adds many ties. A plain < over NaN is no
    // strict weak ordering, which std::sort requires, so the keys need a rule for NaN.
    for (std::size_t i = 0; i < 200; ++i) r.rms.push_back(i % 3 == 0 ? kNaN : static_cast<float>(i % 7));
    for (bool rev : {false, true}) {
        Order o = core::sort_indices(r, "loudness", rev);
        Order sorted = o;
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], i);
        // NaN keys form one block: last ascending, first descending.
        std::size_t nan_at = rev ? 0 : 200 - 67;
        for (std::size_t k = 0; k < 67; ++k) EXPECT_TRUE(std::isnan(r.rms[o[nan_at + k]]));
    }
}
