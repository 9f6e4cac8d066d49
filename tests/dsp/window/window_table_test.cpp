/*
 * Pins down which frame lists become a window table and what is read back from it. Frames go
 * through WindowTable::create, which yields either a table or an error text; tests that read
 * hand-written frames use make to unwrap it. Reads take a phase within a frame and a morph across
 * the frames, both running from 0 to 1 and clamped. A table also keeps one level per frame,
 * blended by morph as the samples are. The last test builds a Gaussian frame and passes it through
 * the same check.
 */
#include "dsp/window/window_table.hpp"
#include "commands/window/gaussian.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace dsp::window {
namespace {

// A refused list fails the test without ending it and comes back as null, so callers may
// dereference only after a successful create.
std::shared_ptr<WindowTable> make(std::vector<Frame> frames) {
    auto t = WindowTable::create(std::move(frames));
    EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error());
    return t.ok() ? std::move(t).value() : nullptr;
}

TEST(WindowTable, RefusesBadFrameLists) {
    struct Case {
        std::vector<Frame> frames;
        std::string error;
    };
    // Frame 0 sets the size and the first frame to differ is named: sizes 4, 3, 5 report frame 1,
    // although frame 2 differs as well.
    const std::vector<Case> cases{
        {{}, "Window table must contain at least one frame"},
        {{Frame{}}, "Window table frame size must be > 0"},
        {{Frame(2048), Frame(2048), Frame(1024)}, "Window table frame 2 has size 1024, expected 2048"},
        {{Frame(4), Frame(3), Frame(5)}, "Window table frame 1 has size 3, expected 4"},
    };
    for (const auto& c : cases) {
        auto t = WindowTable::create(c.frames);
        ASSERT_FALSE(t.ok());
        EXPECT_EQ(t.error(), c.error);
    }
}

// Whatever builds a table passes here, so NaN, infinities and values no
// envelope can mean are refused once for every source of frames.
TEST(WindowTable, RefusesValuesThatAreNotAGain) {
    const float nan = std::nanf("");
    const float inf = INFINITY;
    struct Case {
        std::vector<Frame> frames;
        std::string error;
    };
    // The finite check comes before the range check: inf is reported as not finite, while 3e38,
    // still a finite float, is reported as outside [-2, 2].
    const std::vector<Case> cases{
        {{Frame(4, nan)}, "Window table frame 0 value 0 is NaN; window values must be finite"},
        {{Frame(4, inf)}, "Window table frame 0 value 0 is inf; window values must be finite"},
        {{Frame{0.0f, 1.0f, -inf}}, "Window table frame 0 value 2 is -inf; window values must be finite"},
        // Mixed: clean frames before the damaged one; the first bad value in
        // frame order is named.
        {{Frame{0.0f, 1.0f, 0.0f}, Frame{0.0f, 0.5f, nan}, Frame{inf, 0.0f, 0.0f}},
         "Window table frame 1 value 2 is NaN; window values must be finite"},
        {{Frame(4, 3e38f)}, "Window table frame 0 value 0 is 3e+38; window values must lie within [-2, 2]"},
        {{Frame{0.0f, 1e30f}}, "Window table frame 0 value 1 is 1e+30; window values must lie within [-2, 2]"},
        {{Frame{0.5f, 0.5f}, Frame{0.0f, -2.5f}},
         "Window table frame 1 value 1 is -2.5; window values must lie within [-2, 2]"},
        // A size error still comes first.
        {{Frame{nan, nan}, Frame{nan}}, "Window table frame 1 has size 1, expected 2"},
    };
    for (const auto& c : cases) {
        auto t = WindowTable::create(c.frames);
        // An accepted table has no error text to print, so the expected one identifies the case.
        ASSERT_FALSE(t.ok()) << c.error;
        EXPECT_EQ(t.error(), c.error);
    }
    // The integer wavetable layout gives up to +-2.0: still a table.
    auto edge = make({Frame{-2.0f, 2.0f, 0.0f}});
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->sample_with_morph(0.5f, 0.0f), 2.0f);
}

TEST(WindowTable, DefaultTableIsFlatAtTheMetersLevel) {
    auto t = build_default_window_table();
    EXPECT_EQ(t->frame_length, 2048u);
    EXPECT_EQ(t->frame_count(), 1u);
    EXPECT_EQ(t->morph.load(), 0.0f);
    // Phase 0.3 falls between two samples (0.3 * 2047 = 614.1); blending equal values must still
    // give exactly 1.
    EXPECT_EQ(t->sample_with_morph(0.3f, 0.0f), 1.0f);
    // The meter's -0.691 dB offset.
    EXPECT_NEAR(t->levels[0], 0.9235f, 0.0005f);
}

TEST(WindowTable, PhaseIsClampedAndInterpolated) {
    auto t = make({Frame{0.0f, 1.0f, 0.0f}});
    EXPECT_EQ(t->sample_with_morph(-1.0f, 0.0f), 0.0f);
    EXPECT_EQ(t->sample_with_morph(2.0f, 0.0f), 0.0f);
    // Phase is scaled by size - 1: 0.25 * 2 = 0.5, halfway between samples 0 and 1.
    EXPECT_FLOAT_EQ(t->sample_with_morph(0.25f, 0.0f), 0.5f);
    EXPECT_FLOAT_EQ(t->sample_with_morph(0.5f, 0.0f), 1.0f);
    EXPECT_EQ(t->sample_with_morph(std::nanf(""), 0.0f), 0.0f);
    // With one-sample frames there is no neighbour to blend with, and frame 0 is read even at
    // morph 1.0, where longer frames give the last frame.
    auto single = make({Frame{0.7f}, Frame{0.2f}});
    for (float phase : {-1.0f, 0.0f, 0.5f, 1.0f, 5.0f}) EXPECT_EQ(single->sample_with_morph(phase, 1.0f), 0.7f);
}

TEST(WindowTable, MorphBlendsNeighbouringFrames) {
    auto t = make({Frame{0.0f, 0.0f}, Frame{1.0f, 1.0f}, Frame{0.5f, 0.5f}});
    EXPECT_EQ(t->sample_with_morph(0.5f, 0.5f), 1.0f);
    // Morph 0.75 over three frames is position 0.75 * 2 = 1.5, so the result is the mean of 1.0
    // and 0.5.
    EXPECT_FLOAT_EQ(t->sample_with_morph(0.5f, 0.75f), 0.75f);
    EXPECT_EQ(t->sample_with_morph(0.5f, 3.0f), 0.5f);
    EXPECT_EQ(t->sample_with_morph(0.5f, -3.0f), 0.0f);
    // The live morph is seen through every handle.
    auto other = t;
    other->morph.store(0.5f);
    EXPECT_EQ(t->sample(0.5f), 1.0f);
    EXPECT_FLOAT_EQ(t->level(), t->levels[1]);
    // Levels are blended from the stored per-frame values, at the same position 1.5.
    EXPECT_FLOAT_EQ(t->level_at_morph(0.75f), (t->levels[1] + t->levels[2]) / 2.0f);
}

TEST(WindowTable, SilentFramesGetTheFloorLevel) {
    auto t = make({Frame(64, 0.0f), Frame(64, 1.0f)});
    EXPECT_EQ(t->levels[0], 0.0001f);
    EXPECT_GT(t->levels[1], 0.9f);
    EXPECT_EQ(rms_level(Frame(8, 0.0f)), 0.0001f);
    // A NaN must end at the floor too, or it would spread into whatever uses the level.
    EXPECT_EQ(rms_level(Frame(8, std::nanf(""))), 0.0001f);
    EXPECT_FLOAT_EQ(rms_level(Frame{1.0f, -1.0f}), 1.0f);
}

TEST(GaussianWindow, EndsAndPeak) {
    const Frame g = commands::window::build_gaussian_window();
    ASSERT_EQ(g.size(), 2048u);
    // With an even length the centre lies between samples 1023 and 1024, so the two share the
    // peak.
    EXPECT_EQ(g[1023], 1.0f);
    EXPECT_EQ(g[1024], 1.0f);
    EXPECT_NEAR(g.front(), 0.0211f, 0.0001f);
    EXPECT_NEAR(g.back(), 0.0211f, 0.0001f);
    EXPECT_TRUE(WindowTable::create({g}).ok());
}

} // namespace
} // namespace dsp::window
