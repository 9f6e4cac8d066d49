// The engine's pure formulas, as tables of the cases that matter.
#include "audio_engine/engine/engine_math.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace audio_engine {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(EngineMath, BufferChoice) {
    struct Case {
        std::optional<platform::audio::BufferSizeRange> range;
        std::optional<std::uint32_t> buffer;
        std::size_t capacity;
    } cases[] = {
        {platform::audio::BufferSizeRange{4096, 4096}, std::nullopt, 8192},
        {platform::audio::BufferSizeRange{256, 16384}, 8192, 16384},
        {platform::audio::BufferSizeRange{10000, 20000}, 10000, 20000},
        {platform::audio::BufferSizeRange{512, 65536}, 8192, 32768},
        {platform::audio::BufferSizeRange{64, 128}, std::nullopt, 8192},
        {std::nullopt, std::nullopt, 8192},
    };
    for (const auto& c : cases) {
        const auto b = choose_buffer(c.range);
        EXPECT_EQ(b.buffer_frames, c.buffer);
        EXPECT_EQ(b.block_capacity, c.capacity);
    }
}

TEST(EngineMath, RmsAndSlotsFitTheSegments) {
    EXPECT_EQ(fit_rms(std::nullopt, 3), (std::vector<float>{1, 1, 1}));
    EXPECT_EQ(fit_rms(std::vector<float>{0.5f, 0.2f, 0.1f, 0.9f}, 2), (std::vector<float>{0.5f, 0.2f}));
    EXPECT_EQ(fit_rms(std::vector<float>{0.5f}, 3), (std::vector<float>{0.5f, 1, 1}));
    EXPECT_EQ(fit_slots(std::nullopt, 2), (std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ(fit_slots(std::vector<std::uint8_t>{3, 7, 4, 1}, 5), (std::vector<std::uint8_t>{3, 0, 0, 1, 0}));
    EXPECT_EQ(largest_rms({}), 0.0f);
    EXPECT_EQ(largest_rms({0.2f, kNaN, 0.7f, -1.0f}), 0.7f);
    EXPECT_EQ(largest_rms({-1.0f}), 0.0f);
}

TEST(EngineMath, PointsNormalise) {
    using Points = std::vector<std::pair<float, float>>;
    struct Case {
        std::optional<Points> points;
        std::size_t n;
        std::vector<float> x, r;
    } cases[] = {
        // x over its span; distance from the origin over its span.
        {Points{{0, 0}, {2, 0}, {1, 0}}, 3, {0, 1, 0.5f}, {0, 1, 0.5f}},
        {Points{{-1, 0}, {3, 4}}, 2, {0, 1}, {0, 1}},
        // One fewer point than segments: the ramp.
        {Points{{0, 0}, {1, 1}}, 3, {0, 0.5f, 1}, {0, 0.5f, 1}},
        {std::nullopt, 4, {0, 1 / 3.0f, 2 / 3.0f, 1}, {0, 1 / 3.0f, 2 / 3.0f, 1}},
        // One segment: 0 whatever its point.
        {Points{{5, 5}}, 1, {0}, {0}},
        // All equal: spans of 1e-6, everything 0.
        {Points{{2, 2}, {2, 2}, {2, 2}}, 3, {0, 0, 0}, {0, 0, 0}},
        // A NaN is neither minimum nor maximum and normalises to 0.
        {Points{{0, 0}, {kNaN, 0}, {4, 0}}, 3, {0, 0, 1}, {0, 0, 1}},
        {Points{}, 0, {}, {}},
    };
    for (const auto& c : cases) {
        const auto [x, r] = normalise_points(c.points, c.n);
        ASSERT_EQ(x.size(), c.x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            EXPECT_NEAR(x[i], c.x[i], 1e-6f) << i;
            EXPECT_NEAR(r[i], c.r[i], 1e-6f) << i;
        }
    }
}

TEST(EngineMath, DelaySeconds) {
    struct Case {
        float division, bpm, seconds;
    } cases[] = {
        {0.5f, 60.0f, 0.70710677f}, {1.0f, 120.0f, 2.0f},  {0.0f, 120.0f, 0.0625f}, {2.0f, 120.0f, 2.0f},
        {-1.0f, 60.0f, 0.125f},     {1.0f, 1000.0f, 0.5f}, {1.0f, kNaN, 4.0f},      {1.0f, 0.0f, 240.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(delay_seconds(c.division, c.bpm), c.seconds) << c.division << " " << c.bpm;
}

TEST(EngineMath, SoundTiming) {
    EXPECT_DOUBLE_EQ(sound_seconds(48000, 48000, 1.0f), 1.0);
    EXPECT_DOUBLE_EQ(sound_seconds(48000, 48000, 2.0f), 0.5);
    EXPECT_DOUBLE_EQ(sound_seconds(10, 48000, 1.0f), 0.002);
    EXPECT_DOUBLE_EQ(sound_seconds(5, 0, 1.0f), 5.0); // a rate of 0 counts as 1
    EXPECT_FLOAT_EQ(preview_window(0.5f, false, 3.0), 0.5f);
    EXPECT_FLOAT_EQ(preview_window(0.0f, false, 3.0), 0.001f);
    EXPECT_FLOAT_EQ(preview_window(0.5f, true, 1.0), 0.5f);
    EXPECT_FLOAT_EQ(preview_window(8.0f, true, 1.0), 2.5f); // 4 x 1 s, at most 2.5
    EXPECT_FLOAT_EQ(preview_window(3.0f, false, 1.0), 2.5f);
}

TEST(EngineMath, EdgeFades) {
    struct Case {
        std::uint64_t hash;
        double duration, fade;
    } cases[] = {
        {0, 1.0, 0.0084},                                       // 0.012 * 0.7 seconds per second, under the 12 ms cap
        {0, 10.0, 0.012},                                       // capped
        {52364, 1.0, 0.012 * (0.7 + 0.6 * 52364.0 / 104729.0)}, // just under the cap
        {0, 0.004, 0.002},                                      // at most half the sound
        {0, 0.1, 0.003},                                        // at least min(D/2, 3 ms)
    };
    for (const auto& c : cases) EXPECT_NEAR(edge_fade_seconds(c.hash, c.duration), c.fade, 1e-9) << c.hash;
}

TEST(EngineMath, GridDelay) {
    struct Case {
        double now, anchor;
        float bpm;
        double delay;
    } cases[] = {
        {1.0, 0.0, 120.0f, 0.125},
        {1.2, 0.0, 120.0f, 0.05},
        {1.0, 0.0, kNaN, 0.25}, // tempo not finite: 0.25 s steps, the next one at 1.25
        {0.0, 0.0, 60.0f, 0.25},
        {1.0, std::numeric_limits<double>::infinity(), 120.0f, 0.125}, // an anchor that is not finite counts as 0
    };
    for (const auto& c : cases) EXPECT_NEAR(grid_delay(c.now, c.anchor, c.bpm), c.delay, 1e-9) << c.now;
}

TEST(EngineMath, ZeroCrossStart) {
    struct Case {
        std::vector<float> mid;
        std::uint64_t a0, b, start;
    } cases[] = {
        {{0.00005f, 0.5f, 0.5f}, 0, 3, 0},    // quiet first sample: exactly there
        {{0.5f, 0.5f, 0.5f, 0.5f}, 0, 4, 0},  // no crossing: the requested start
        {{0.5f, 0.3f, -0.2f, 0.4f}, 0, 4, 2}, // sign change between 1 and 2
        {{-0.5f, -0.3f, 0.2f, 0.4f}, 1, 4, 2}, {{0.5f, 0.3f, 0.3f, -0.2f}, 0, 3, 0}, // the change lies past b - 1
    };
    for (const auto& c : cases) EXPECT_EQ(zero_cross_start(c.mid, c.a0, c.b), c.start);
    // The scan stops 2048 samples after the start.
    std::vector<float> mid(5000, 0.5f);
    mid[3000] = -0.5f;
    EXPECT_EQ(zero_cross_start(mid, 0, 5000), 0u);
    EXPECT_EQ(zero_cross_start(mid, 1000, 5000), 3000u);
}

} // namespace
} // namespace audio_engine
