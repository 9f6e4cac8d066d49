#include "dsp/mixer/concat.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace dsp::mixer {
namespace {

std::vector<float> sine(std::size_t n, double period, double phase = 0.3) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(std::sin(2 * M_PI * (i + phase) / period));
    return x;
}

TEST(ConcatMatcher, ExactZeroStartAndFallbacks) {
    std::vector<float> x(100, 0.5f);
    x[10] = 0.0f;
    const ConcatMatcher m(x, {{10, 50}, {20, 60}, {90, 200}, {30, 30}});
    // Starts on an exact zero: its own start.
    EXPECT_EQ(m.start_candidates(x, 0).front().index, 10u);
    EXPECT_EQ(m.select(x, 0, false, std::nullopt).start, 10u);
    // No crossing and no silence: first sample and e' - 1.
    ASSERT_EQ(m.start_candidates(x, 1).size(), 1u);
    EXPECT_EQ(m.start_candidates(x, 1)[0].index, 20u);
    ASSERT_EQ(m.end_candidates(x, 1).size(), 1u);
    EXPECT_EQ(m.end_candidates(x, 1)[0].index, 59u);
    // Past the audio: zero-valued fallbacks.
    EXPECT_EQ(m.start_candidates(x, 2)[0].value, 0.0f);
    EXPECT_EQ(m.end_candidates(x, 2)[0].index, 199u);
    // (s, s) plays as [s, s + 1) both ways.
    for (bool reverse : {false, true}) {
        const auto sel = m.select(x, 3, reverse, std::nullopt);
        EXPECT_EQ(sel.start, 30u);
        EXPECT_EQ(sel.end, 31u);
    }
    // Index beyond the list.
    const auto beyond = m.select(x, 9, false, ConcatEndState{});
    EXPECT_EQ(beyond.start, 0u);
    EXPECT_EQ(beyond.end, 1u);
    EXPECT_EQ(beyond.value, 0.0f);
    EXPECT_EQ(beyond.direction, 1);
}

TEST(ConcatMatcher, SineMatchesARisingCrossing) {
    const auto x = sine(20000, 100.0);
    const ConcatMatcher m(x, {{0, 10000}});
    const auto starts = m.start_candidates(x, 0);
    for (const auto& c : starts) {
        EXPECT_LT(c.index, 2048u);
        EXPECT_TRUE((x[c.index] <= 0 && x[c.index + 1] >= 0) || (x[c.index] >= 0 && x[c.index + 1] <= 0));
    }
    EXPECT_NEAR(static_cast<double>(starts.size()), 2048.0 / 50.0, 2.0);
    for (const auto& c : m.end_candidates(x, 0)) EXPECT_GE(c.index, 10000u - 2048u);
    const ConcatEndState rising{0.0f, 0.06f, 1};
    const auto sel = m.select(x, 0, false, rising);
    EXPECT_LT(x[sel.start], x[sel.start + 1]);
    EXPECT_EQ(sel.end, 10000u);
}

TEST(ConcatMatcher, ReverseFavoursTheCandidateNearestTheStartOnTies) {
    std::vector<float> x(300, 0.0f); // zeros: every position qualifies
    const ConcatMatcher m(x, {{100, 200}});
    EXPECT_EQ(m.end_candidates(x, 0).size(), 99u); // 199 down to 101
    EXPECT_EQ(m.end_candidates(x, 0).front().index, 199u);
    const auto sel = m.select(x, 0, true, ConcatEndState{0.0f, 0.0f, 1});
    EXPECT_EQ(sel.start, 100u);
    EXPECT_EQ(sel.end, 102u);
    const auto first = m.select(x, 0, true, std::nullopt);
    EXPECT_EQ(first.end, 200u);
}

TEST(ConcatMatcher, ReverseNeverReadsPastTheSamples) {
    std::vector<float> x{0.1f, -0.1f, 0.2f, 0.4f};
    const ConcatMatcher m(x, {{3, 9}, {5, 6}});
    for (std::size_t j : {0u, 1u}) {
        const auto r = m.select(x, j, true, ConcatEndState{});
        EXPECT_GE(r.end, r.start + 1);
        EXPECT_EQ(r.value, 0.4f);
        EXPECT_EQ(r.slope, 0.0f);
        const auto f = m.select(x, j, false, std::nullopt);
        EXPECT_EQ(f.value, 0.4f);
    }
    const std::vector<float> none;
    const ConcatMatcher empty(none, {{0, 4}});
    for (bool reverse : {false, true}) {
        const auto s = empty.select(none, 0, reverse, ConcatEndState{});
        EXPECT_EQ(s.value, 0.0f);
        EXPECT_EQ(s.slope, 0.0f);
        EXPECT_EQ(s.direction, 1);
    }
}

TEST(BestCandidate, CostsTiesAndNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<ConcatCandidate> list{{5, 0.5f, 0.0f, 1}, {6, 0.0f, 0.0f, 1}, {7, 0.0f, 0.0f, 1}};
    EXPECT_EQ(concat::best_candidate({}, std::nullopt, 42, 0, 10), 42u);
    EXPECT_EQ(concat::best_candidate(list, std::nullopt, 0, 0, 10), 5u);
    // 6 and 7 tie but for the position term; the earlier wins exact ties.
    EXPECT_EQ(concat::best_candidate(list, ConcatEndState{0.0f, 0.0f, 1}, 0, 6, 6), 6u);
    // Equal costs from different terms (0.7 of value against 0.7 x 1.0 of
    // slope; both below the anchor, so no position term): the earlier in the
    // list wins whichever index it has.
    const std::vector<ConcatCandidate> tied{{40, 0.7f, 0.0f, 1}, {30, 0.0f, 1.0f, 1}};
    const std::vector<ConcatCandidate> tied_swapped{tied[1], tied[0]};
    EXPECT_EQ(concat::best_candidate(tied, ConcatEndState{}, 0, 100, 200), 40u);
    EXPECT_EQ(concat::best_candidate(tied_swapped, ConcatEndState{}, 0, 100, 200), 30u);
    // A direction change costs 2.
    const std::vector<ConcatCandidate> dirs{{1, 0.0f, -0.1f, -1}, {2, 0.0f, 0.1f, 1}};
    EXPECT_EQ(concat::best_candidate(dirs, ConcatEndState{0.0f, 0.1f, 1}, 0, 0, 10), 2u);
    // A NaN cost never beats a number.
    const std::vector<ConcatCandidate> with_nan{{1, nan, 0.0f, 1}, {2, 3.0f, 0.0f, 1}};
    EXPECT_EQ(concat::best_candidate(with_nan, ConcatEndState{}, 0, 0, 10), 2u);
    EXPECT_EQ(slope_direction(nan), -1);
    EXPECT_EQ(slope_direction(0.0f), 1);
}

} // namespace
} // namespace dsp::mixer
