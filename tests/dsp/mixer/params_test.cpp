/*
 * Pins down what the control encoders store for given inputs, out-of-range and NaN ones included,
 * and how the parameter structs and cells hold the result. Tables of input and expected value
 * cover the encoders first. The later tests go through the structs, whose copies refer to the same
 * cells, so a write through one is read through the other.
 */
#include "dsp/mixer/params.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace dsp::mixer {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Truncation means that 0.999 * 255, about 254.7, stores 254. NaN needs a defined result of its
// own, since converting it to an integer is undefined in C++.
TEST(Encoding, LevelTruncatesAndSaturates) {
    struct Case {
        float in;
        std::uint8_t byte;
    };
    for (const Case& c : std::vector<Case>{
             {0.0f, 0}, {0.5f, 127}, {0.999f, 254}, {1.0f, 255}, {1.5f, 255}, {-0.2f, 0}, {kNaN, 0}, {kInf, 255}})
        EXPECT_EQ(encode_level(c.in), c.byte) << c.in;
    EXPECT_FLOAT_EQ(decode_level(255), 1.0f);
}

TEST(Encoding, PanTruncatesAroundTheCentre) {
    struct Case {
        float in;
        std::uint8_t byte;
    };
    for (const Case& c : std::vector<Case>{{-1.0f, 0}, {0.0f, 127}, {1.0f, 255}, {-3.0f, 0}, {3.0f, 255}, {kNaN, 0}})
        EXPECT_EQ(encode_pan(c.in), c.byte) << c.in;
    // The centre lies at 127.5, so no byte hits it exactly. Byte 128 decodes to 128 / 255 * 2 - 1,
    // about 0.0039, and 0.0 encodes to 127.
    EXPECT_NEAR(decode_pan(128), 0.0039f, 0.0001f);
}

TEST(Encoding, CloudControls) {
    EXPECT_EQ(encode_iris(0.2f), 51);
    EXPECT_EQ(encode_iris(0.5f), 127);
    EXPECT_EQ(encode_cost(0), 1);
    EXPECT_EQ(encode_cost(2), 2);
    EXPECT_EQ(encode_cost(7), 3);
    EXPECT_EQ(encode_max_grains(0), 1);
    EXPECT_EQ(encode_max_grains(1000), 256);
    EXPECT_EQ(encode_max_grains(128), 128);
    // The curve runs from 0.0001 to 0.24 and is bent: a straight line would give about 0.060 at
    // 0.25.
    EXPECT_NEAR(density_rate(0.25f), 0.0395852f, 1e-6f);
    EXPECT_FLOAT_EQ(density_rate(0.0f), 0.0001f);
    EXPECT_FLOAT_EQ(density_rate(kNaN), 0.0001f);
    EXPECT_FLOAT_EQ(density_rate(1.0f), 0.24f);
    EXPECT_FLOAT_EQ(density_gain(0.3f), 1.0f);
    // Full density is turned down by 9 dB, a factor of about 0.355; at 0.3 nothing is taken off.
    EXPECT_NEAR(density_gain(1.0f), std::pow(10.0f, -9.0f / 20.0f), 1e-6f);
    EXPECT_FLOAT_EQ(density_gain(kNaN), 1.0f);
}

TEST(Encoding, WindowControls) {
    struct Case {
        float in;
        float stored;
    };
    for (const Case& c : std::vector<Case>{{0.0f, 0.01f}, {kNaN, 0.01f}, {-kInf, 0.01f}, {0.01f, 0.01f}, {0.2f, 0.2f}})
        EXPECT_FLOAT_EQ(encode_window_duration(c.in), c.stored) << c.in;
    EXPECT_EQ(encode_oversampling_mode(7), 2);
    EXPECT_EQ(encode_oversampling_mode(1), 1);
}

TEST(SegmentParams, NewEntriesAndVectors) {
    SegmentParams params(4);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(params.level_byte(i), 0);
        EXPECT_EQ(params.pan_byte(i), 128);
    }
    // Shorter: the rest become 0 / centre; longer: cut to the list.
    const std::vector<float> levels{1.0f, 0.5f};
    params.set_levels(levels);
    EXPECT_EQ(params.level_byte(0), 255);
    EXPECT_EQ(params.level_byte(1), 127);
    EXPECT_EQ(params.level_byte(2), 0);
    const std::vector<float> pans{-1.0f, 1.0f, 0.0f, 0.0f, 0.7f, 0.7f};
    // A missing entry becomes 127, the code for 0.0, and not the 128 it started with.
    params.set_pans(std::vector<float>{-1.0f});
    EXPECT_EQ(params.pan_byte(0), 0);
    EXPECT_EQ(params.pan_byte(3), 127);
    params.set_pans(pans);
    EXPECT_EQ(params.pan_byte(1), 255);
}

TEST(SegmentParams, CopiesShareTheirCells) {
    SegmentParams a(2);
    SegmentParams b = a;
    b.set_level(1, 1.0f);
    EXPECT_EQ(a.level_byte(1), 255);
    EXPECT_TRUE(a.same_cells(b));
    SegmentParams empty;
    // With no cells to write, the call does nothing and the size stays 0.
    empty.set_levels(std::vector<float>{1.0f});
    EXPECT_EQ(empty.size(), 0u);
}

TEST(CloudAndWindowParams, ConstructionValuesAndSharedCells) {
    CloudParams cloud;
    EXPECT_FALSE(cloud.enabled.load());
    EXPECT_FLOAT_EQ(cloud.density.load(), 1.0f);
    EXPECT_EQ(cloud.cost.load(), 3);
    EXPECT_EQ(cloud.iris.load(), 51);
    EXPECT_EQ(cloud.max_grains.load(), 128);
    CloudParams copy = cloud;
    // The 0 is raised to 1 on the way in, and the original then reads that 1.
    copy.set_max_grains(0);
    EXPECT_EQ(cloud.max_grains.load(), 1);

    WindowParams window;
    EXPECT_FLOAT_EQ(window.duration.load(), 0.5f);
    EXPECT_FLOAT_EQ(window.deviation.load(), 0.0f);
    EXPECT_FALSE(window.use_segment_duration.load());
    EXPECT_EQ(window.oversampling_mode.load(), 0);
    window.set_duration(0.0f);
    EXPECT_FLOAT_EQ(window.duration.load(), 0.01f);
    window.set_deviation(4.0f);
    EXPECT_FLOAT_EQ(window.deviation.load(), 1.0f);
}

TEST(Cells, FloatsTravelAsBitPatterns) {
    F64Cell clock(0.0);
    // The smallest denormal is easily lost to flush-to-zero arithmetic, so reading it back
    // unchanged shows that its bits were kept.
    const double tiny = std::numeric_limits<double>::denorm_min();
    clock.store(tiny);
    EXPECT_EQ(clock.load(), tiny);
    F32Cell nan_cell(kNaN);
    EXPECT_TRUE(std::isnan(nan_cell.load()));
    FlagCell reset(true);
    // exchange() returns the old value and leaves the new one behind, so a set flag is taken once.
    EXPECT_TRUE(reset.exchange(false));
    EXPECT_FALSE(reset.load());
}

} // namespace
} // namespace dsp::mixer
