/*
 * Drives a stereo delay frame by frame and compares its output and its state with values worked
 * out by hand. Apart from the reader test, which calls the stride reader and the linear tap on a
 * small filled line, the tests build the delay through make from a Params set. They then either
 * read an impulse's echoes from the left output or watch the delay accessors while a control
 * changes. A new delay starts at its requested time, so a test that wants movement has to change
 * the control after construction.
 */
#include "audio_engine/stride_delay/stride_delay.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

using audio_engine::stride_delay::StrideInterpolatedDelayStereo;
using dsp::graph::Shared;

namespace {

// The controls stay connected to the delay built from them: a value set after make still reaches
// it, as the step and rate tests need. At 48 kHz the default 0.01 s is 480 samples.
struct Params {
    Shared time{0.01f}, tone{1.0f}, feedback{0.5f}, mix{1.0f};
};

// Delay times run from 0.001 s to 16 s, and changes are smoothed with a time constant of 0.02 s.
StrideInterpolatedDelayStereo make(double fs, Params& p) {
    return StrideInterpolatedDelayStereo(fs, 0.001f, 16.0f, 0.02f, p.time, p.tone, p.feedback, p.mix);
}

// Left output of an impulse at frame 0.
std::vector<float> impulse_response(StrideInterpolatedDelayStereo& d, std::size_t frames) {
    std::vector<float> out(frames);
    for (std::size_t k = 0; k < frames; ++k) out[k] = d.process_sample(k == 0 ? 1.0f : 0.0f, 0.0f).left;
    return out;
}

float sum(const std::vector<float>& v, std::size_t from, std::size_t to) {
    return std::accumulate(v.begin() + from, v.begin() + to, 0.0f);
}

} // namespace

TEST(StrideDelay, FirstEchoArrivesOneSampleAfterTheDelay) {
    Params p;
    auto d = make(48000, p);
    const auto out = impulse_response(d, 1000);
    // A frame reads the line before writing to it, so delay 480 read at frame 481 finds the sample
    // of frame 0.
    for (std::size_t k = 0; k < 481; ++k) ASSERT_EQ(out[k], 0.0f) << k;
    EXPECT_FLOAT_EQ(out[481], 1.0f); // the wet tap comes before the tone filter
    EXPECT_EQ(out[482], 0.0f);
    // The repeat has passed the tone filter: it starts at the next period.
    EXPECT_EQ(out[961], 0.0f);
    EXPECT_GT(out[962], 0.0f);
}

TEST(StrideDelay, FeedbackGainIsBoundedAndRepeatsDecay) {
    struct Case {
        float feedback, gain;
    };
    for (const Case& c : {Case{1.5f, 0.98f}, Case{1.0f, 0.98f}, Case{0.5f, 0.49f}, Case{-1.0f, 0.0f}}) {
        Params p;
        p.feedback.set(c.feedback);
        auto d = make(48000, p);
        // The windows hold one echo each: the first starts at 481, the second at 962, and a third
        // would start at 1443.
        const auto out = impulse_response(d, 1500);
        // The tone filter has unit gain at DC, so each echo's sum shrinks by the feedback gain.
        EXPECT_NEAR(sum(out, 962, 1442) / sum(out, 481, 961), c.gain, 1e-3f) << c.feedback;
    }
}

TEST(StrideDelay, ToneSetsTheFeedbackLowPass) {
    struct Case {
        float tone, cutoff;
    };
    // The cases fit 250 + 9000 * tone in Hz with a floor of 20: tone 0.5 gives 4750.
    for (const Case& c : {Case{-1.0f, 20.0f}, Case{0.0f, 250.0f}, Case{0.5f, 4750.0f}, Case{1.0f, 9250.0f}}) {
        Params p;
        p.tone.set(c.tone);
        p.feedback.set(1.0f);
        auto d = make(48000, p);
        const auto out = impulse_response(d, 1000);
        const float g = std::exp(-2.0f * std::numbers::pi_v<float> * c.cutoff / 48000.0f);
        // The first output of a one-pole low-pass is 1 - g times its input. At 9250 Hz g is about
        // 0.298, so the echo starts near 0.688.
        EXPECT_NEAR(out[962], (1.0f - g) * 0.98f, 1e-5f) << c.tone;
    }
}

TEST(StrideDelay, MixZeroPassesTheInputWhileTheLinesFill) {
    Params p;
    p.mix.set(0.0f);
    auto d = make(48000, p);
    for (int k = 0; k < 100; ++k) {
        const float x = std::sin(0.1f * k);
        const auto y = d.process_sample(x, -x);
        ASSERT_EQ(y.left, x);
        ASSERT_EQ(y.right, -x);
    }
    // Writing starts at index 0, so frame 50 is found at index 50 even though none of the wet
    // signal is heard.
    EXPECT_EQ(d.left_line()[50], std::sin(0.1f * 50));
}

TEST(StrideDelay, DelayTimeIsClampedToItsBounds) {
    struct Case {
        float requested;
        double fs;
        float samples;
    };
    for (const Case& c : {Case{30.0f, 48000, 16.0f * 48000}, Case{0.0f, 44100, 44.1f}, Case{-2.0f, 44100, 44.1f},
                          Case{0.5f, 48000, 24000.0f}}) {
        Params p;
        p.time.set(c.requested);
        auto d = make(c.fs, p);
        // Checked before any frame runs: the constructor itself has to clamp and set the delay.
        EXPECT_FLOAT_EQ(d.to_delay(), c.samples) << c.requested;
        d.process_sample(0.0f, 0.0f);
        EXPECT_FALSE(d.crossfading());
        EXPECT_FLOAT_EQ(d.to_delay(), c.samples);
    }
}

TEST(StrideDelay, StepOfTheDelayCrossfadesAndSettles) {
    Params p;
    p.time.set(0.5f);
    auto d = make(44100, p);
    p.time.set(0.25f);
    int restarts = 0;
    float last_to = d.to_delay();
    for (int k = 0; k < 200; ++k) {
        d.process_sample(0.0f, 0.0f);
        if (d.to_delay() != last_to) ++restarts;
        last_to = d.to_delay();
        EXPECT_TRUE(d.crossfading());
    }
    // The target jumps by 11025 samples; with a time constant of 882 frames the smoothed delay
    // still moves about 10 samples per frame after 200 frames.
    EXPECT_EQ(restarts, 200); // moving by more than half a sample per frame: a new stride every frame
    // Settled well after the time constant: the last stride ends within 0.02 s (882 frames).
    for (int k = 0; k < 44100; ++k) d.process_sample(0.0f, 0.0f);
    EXPECT_FALSE(d.crossfading());
    // 32-bit smoothing stalls within about a sample of the target at this size.
    EXPECT_NEAR(d.to_delay(), 0.25f * 44100.0f, 2.0f);
    EXPECT_EQ(d.from_delay(), d.to_delay());
}

TEST(StrideDelay, StrideReadIsCatmullRomThroughFourTaps) {
    std::vector<float> line(64);
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<float>(i * i % 17);
    const std::size_t w = 40;
    using D = StrideInterpolatedDelayStereo;
    // In 32-bit floats 5.0f + 1e-7f rounds back to 5.0f, so both ends are equal and the result
    // must be the plain tap.
    EXPECT_EQ(D::read_stride(line, w, 5.0f, 5.0f + 1e-7f, 0.3f), D::tap(line, w, 5.0f));
    EXPECT_FLOAT_EQ(D::read_stride(line, w, 5.0f, 9.0f, 0.0f), D::tap(line, w, 5.0f));
    EXPECT_FLOAT_EQ(D::read_stride(line, w, 5.0f, 9.0f, 1.0f), D::tap(line, w, 9.0f));
    // Linear taps between neighbours; delay 0 is the latest written sample.
    EXPECT_FLOAT_EQ(D::tap(line, w, 0.0f), line[39]);
    // Half way between line[38] = 16 and line[37] = 9, which is 12.5.
    EXPECT_FLOAT_EQ(D::tap(line, w, 1.5f), line[38] + (line[37] - line[38]) * 0.5f);
    // Delays past the line are held at its length minus 2, here 62.
    EXPECT_FLOAT_EQ(D::tap(line, w, 1000.0f), D::tap(line, w, 62.0f));
}

TEST(StrideDelay, RateChangeResizesTheLinesAndSetsTheDelayAtOnce) {
    Params p;
    p.time.set(0.5f);
    auto d = make(48000, p);
    EXPECT_EQ(d.line_length(), 16u * 48000 + 8);
    for (int k = 0; k < 10; ++k) d.process_sample(static_cast<float>(k + 1), 0.0f);
    p.time.set(0.25f);
    d.process_sample(0.0f, 0.0f); // a stride has started
    d.set_sample_rate(96000);
    EXPECT_EQ(d.line_length(), 16u * 96000 + 8);
    // The resize keeps what was written: frame 9 stored 10 at index 9.
    EXPECT_EQ(d.left_line()[9], 10.0f);
    EXPECT_FALSE(d.crossfading());
    EXPECT_FLOAT_EQ(d.to_delay(), 0.25f * 96000);
    EXPECT_FLOAT_EQ(d.smoothed_delay(), 0.25f * 96000);
}
