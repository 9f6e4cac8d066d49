/*
 * Tests the audio graph's building blocks by rendering small synthetic units and comparing
 * samples. Constant, Impulse and BlockSizeProbe are sources whose output reveals gain, start frame
 * or block length; render drives them through a BlockAdapter in buffers of a chosen size, while
 * render_mono calls a unit directly. The sequencer and slot tests share one path: the front end
 * queues a change, the render half taken from it applies the change while processing, and collect
 * on the front end destroys the units that have come back. Counted destructors show when and by
 * which side a unit was freed.
 */
#include "dsp/graph/block_adapter.hpp"
#include "dsp/graph/dc_blocker.hpp"
#include "dsp/graph/denormals.hpp"
#include "dsp/graph/fade.hpp"
#include "dsp/graph/limiter.hpp"
#include "dsp/graph/oversampler.hpp"
#include "dsp/graph/pan.hpp"
#include "dsp/graph/pass.hpp"
#include "dsp/graph/sample_ring.hpp"
#include "dsp/graph/sequencer.hpp"
#include "dsp/graph/shared.hpp"
#include "dsp/graph/slot.hpp"
#include "dsp/graph/smoother.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <limits>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

using namespace dsp::graph;

namespace {

constexpr double kRate = 48000.0;

// Outputs `value` on every channel; counts its destruction.
class Constant final : public Unit {
public:
    // The counter is borrowed and may be null. It is atomic because a unit can be destroyed on one
    // thread while another reads the count.
    Constant(std::size_t channels, float value, std::atomic<int>* destroyed = nullptr)
        : channels_(channels), value_(value), destroyed_(destroyed) {}
    ~Constant() override {
        if (destroyed_) destroyed_->fetch_add(1);
    }
    std::size_t inputs() const override { return 0; }
    std::size_t outputs() const override { return channels_; }
    void tick(const float*, float* out) override {
        for (std::size_t c = 0; c < channels_; ++c) out[c] = value_;
    }

private:
    std::size_t channels_;
    float value_;
    std::atomic<int>* destroyed_;
};

// 1.0 on its first frame only.
class Impulse final : public Unit {
public:
    std::size_t inputs() const override { return 0; }
    std::size_t outputs() const override { return 1; }
    // Re-arms the unit, so the first tick after a reset gives 1.0 again.
    void reset() override { fired_ = false; }
    void tick(const float*, float* out) override {
        out[0] = fired_ ? 0.0f : 1.0f;
        fired_ = true;
    }

private:
    bool fired_ = false;
};

// Writes the length of the block it was called with: reveals block sizes.
class BlockSizeProbe final : public Unit {
public:
    std::size_t inputs() const override { return 0; }
    std::size_t outputs() const override { return 1; }
    void tick(const float*, float* out) override { out[0] = 1.0f; }
    void process(std::size_t frames, const float* const*, float* const* out) override {
        // The whole part is the block length and the fraction a running frame number: the sixth
        // frame in blocks of 64 reads 64.005. The two stay apart for the first 1000 frames, up to
        // 64.999.
        for (std::size_t k = 0; k < frames; ++k) out[0][k] = static_cast<float>(frames) + 0.001f * counter_++;
    }

private:
    int counter_ = 0;
};

// Renders `total` frames of a generator adapter in buffers of `chunk`.
std::vector<std::vector<float>> render(BlockAdapter& adapter, std::size_t total, std::size_t chunk) {
    std::vector<std::vector<float>> out(adapter.outputs(), std::vector<float>(total, 0.0f));
    std::vector<float*> ptrs(adapter.outputs());
    for (std::size_t done = 0; done < total;) {
        const std::size_t n = std::min(chunk, total - done);
        // The pointers move on by the frames already done, so the buffers join into one gapless
        // take. The last buffer is shorter when chunk does not divide total.
        for (std::size_t c = 0; c < out.size(); ++c) ptrs[c] = out[c].data() + done;
        adapter.process(n, nullptr, ptrs.data());
        done += n;
    }
    return out;
}

// Passes a single output pointer, so the unit must have one output and no inputs. The unit keeps
// its state, so a second call continues where the first one stopped; the sequencer tests rely on
// this to act between two stretches of time.
std::vector<float> render_mono(Unit& unit, std::size_t total) {
    std::vector<float> out(total);
    float* p = out.data();
    for (std::size_t done = 0; done < total; done += kMaxBlock) {
        float* ptr = p + done;
        unit.process(std::min(kMaxBlock, total - done), nullptr, &ptr);
    }
    return out;
}

} // namespace

TEST(Fade, SmoothCurveHasTheQuinticShape) {
    EXPECT_FLOAT_EQ(fade_gain(Fade::Smooth, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ(fade_gain(Fade::Smooth, 0.5f), 0.5f);
    EXPECT_FLOAT_EQ(fade_gain(Fade::Smooth, 1.0f), 1.0f);
    const float t = 0.25f;
    // At 0.25 the three terms are 0.15625 - 0.05859 + 0.00586, which is about 0.1035; a linear
    // fade would give 0.25.
    EXPECT_FLOAT_EQ(fade_gain(Fade::Smooth, t), 10 * t * t * t - 15 * t * t * t * t + 6 * t * t * t * t * t);
    // Positions past the end hold the final gain instead of following the polynomial, which
    // reaches 32 at 2.0.
    EXPECT_FLOAT_EQ(fade_gain(Fade::Smooth, 2.0f), 1.0f);
    EXPECT_FLOAT_EQ(fade_gain(Fade::Linear, 0.3f), 0.3f);
}

TEST(Pan, EqualPowerLaw) {
    struct Case {
        float pan, left, right;
    };
    // In the centre both gains are cos(pi/4), about 0.7071, so their squares add up to 1.
    // Positions outside -1 to 1 behave like the nearer end.
    const float c = std::cos(std::numbers::pi_v<float> / 4);
    for (const Case& k : {Case{-1, 1, 0}, Case{0, c, c}, Case{1, 0, 1}, Case{2, 0, 1}, Case{-5, 1, 0}}) {
        const PanGains g = equal_power_pan(k.pan);
        EXPECT_NEAR(g.left, k.left, 1e-6f) << k.pan;
        EXPECT_NEAR(g.right, k.right, 1e-6f) << k.pan;
    }
    for (float p = -1.0f; p <= 1.0f; p += 0.1f) {
        const PanGains g = equal_power_pan(p);
        EXPECT_NEAR(g.left * g.left + g.right * g.right, 1.0f, 1e-6f);
    }
}

TEST(Shared, CopiesShareOneCell) {
    Shared a(0.25f);
    Shared b = a;
    b.set(0.75f);
    EXPECT_EQ(a.value(), 0.75f);
    EXPECT_TRUE(a.same_cell(b));
    // Equal values are not enough: this temporary also holds 0.75 but has a cell of its own.
    EXPECT_FALSE(a.same_cell(Shared(0.75f)));
}

TEST(SampleRing, PushesAllOrNothing) {
    SampleRing<int> ring(5);
    const int pair[2] = {1, 2};
    EXPECT_TRUE(ring.try_push(pair, 2));
    EXPECT_TRUE(ring.try_push(pair, 2));
    EXPECT_FALSE(ring.try_push(pair, 2)); // one place left: nothing written
    EXPECT_EQ(ring.size(), 4u);
    int out[8];
    // A pop hands over what is there, 4 of the 8 asked for. Had the refused push stored its first
    // sample, the count would be 5.
    ASSERT_EQ(ring.pop(out, 8), 4u);
    EXPECT_EQ(out[2], 1);
    EXPECT_EQ(out[3], 2);
}

TEST(Unit, CountedTickKeepsTheFirstOutputsByDefault) {
    Pass pass(2);
    const float in[2] = {0.25f, -0.5f};
    // The 9.0 marks places that must stay untouched, whether the count is below the unit's two
    // outputs or above them.
    float out[3] = {9.0f, 9.0f, 9.0f};
    pass.tick_into(in, out, 1);
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(out[1], 9.0f);
    pass.tick_into(in, out, 3);
    EXPECT_EQ(out[1], -0.5f);
    EXPECT_EQ(out[2], 9.0f);
    EXPECT_EQ(pass.filter_mono(0.75f), 0.75f);
}

TEST(BlockAdapter, GeneratorIsRenderedInWholeBlocksWhateverTheBufferSize) {
    auto reference = [] {
        BlockAdapter a(std::make_unique<BlockSizeProbe>());
        return render(a, 1000, 1000);
    }();
    for (std::size_t chunk : {1u, 7u, 63u, 64u, 65u, 100u, 999u}) {
        // A fresh adapter and probe for each size, since the probe's frame counter would otherwise
        // carry over and spoil the comparison.
        BlockAdapter a(std::make_unique<BlockSizeProbe>());
        const auto out = render(a, 1000, chunk);
        EXPECT_EQ(out, reference) << "buffer " << chunk;
    }
    // Frame 999 lies in the sixteenth block, which starts at 960. Only 40 of its frames are
    // needed, yet the unit was asked for all 64.
    EXPECT_FLOAT_EQ(std::floor(reference[0][999]), 64.0f);
}

TEST(BlockAdapter, FilterGetsChunksOfAtMostOneBlock) {
    BlockAdapter a(std::make_unique<Pass>(2));
    std::vector<float> in_l(300), in_r(300), out_l(300), out_r(300);
    // Opposite signs expose swapped channels, and the ramp exposes a chunk that is shifted or
    // repeated. The outputs must equal the inputs frame for frame, so the adapter may add no delay
    // to a filter.
    for (int i = 0; i < 300; ++i) in_l[i] = static_cast<float>(i), in_r[i] = -static_cast<float>(i);
    const float* in[2] = {in_l.data(), in_r.data()};
    float* out[2] = {out_l.data(), out_r.data()};
    a.process(300, in, out);
    EXPECT_EQ(out_l, in_l);
    EXPECT_EQ(out_r, in_r);
}

class SequencerTest : public ::testing::Test {
protected:
    // One channel. As the overflow test below shows with {4, 8}, the first figure limits the
    // events held by the render half, waiting ones included, and the second limits the command
    // queue.
    Sequencer seq{1, SequencerConfig{64, 64}};
    std::unique_ptr<SequencerRender> render_half;

    void SetUp() override {
        seq.set_sample_rate(kRate);
        render_half = seq.take_render();
        ASSERT_TRUE(render_half);
        // The render half can be taken once; a second request yields null, which keeps a single
        // consumer on the queue.
        EXPECT_FALSE(seq.take_render());
    }
    std::vector<float> run(std::size_t frames) { return render_mono(*render_half, frames); }
};

TEST_F(SequencerTest, StartsEventsOnTheirExactSample) {
    // The frames sit on, just before and just after a block edge, and in later blocks. An impulse
    // is one frame wide, so a start that is off by one frame fails at two places.
    const std::vector<std::size_t> frames = {0, 1, 63, 64, 65, 200, 1000};
    for (std::size_t f : frames) {
        seq.push(static_cast<double>(f) / kRate, 1.0, Fade::Smooth, 0.0, 0.0, std::make_unique<Impulse>());
    }
    const auto out = run(1200);
    for (std::size_t k = 0; k < out.size(); ++k) {
        const bool expected = std::find(frames.begin(), frames.end(), k) != frames.end();
        EXPECT_EQ(out[k], expected ? 1.0f : 0.0f) << "frame " << k;
    }
}

TEST_F(SequencerTest, StartTimesDoNotDependOnTheDeviceBufferSize) {
    auto run_with = [](std::size_t chunk) {
        Sequencer s(1);
        s.set_sample_rate(kRate);
        for (int i = 0; i < 20; ++i) {
            // Each event lasts 144 frames with fades of 48. The first ones overlap, and the last
            // ends near frame 23885, well inside the 30000 rendered.
            s.push(0.00137 * i * i, 0.00137 * i * i + 0.003, Fade::Smooth, 0.001, 0.001,
                   std::make_unique<Constant>(1, 0.5f));
        }
        BlockAdapter a(s.take_render());
        return render(a, 30000, chunk)[0];
    };
    const auto reference = run_with(30000);
    for (std::size_t chunk : {1u, 33u, 64u, 512u, 4097u}) EXPECT_EQ(run_with(chunk), reference) << chunk;
}

TEST_F(SequencerTest, FadesFollowTheCurveAtBothEnds) {
    // 100 frames, 20 frames of fade at each end.
    seq.push(0.0, 100 / kRate, Fade::Smooth, 20 / kRate, 20 / kRate, std::make_unique<Constant>(1, 1.0f));
    const auto out = run(128);
    for (int k = 0; k < 20; ++k) {
        // The gain is taken at the middle of a frame: k = 0 reads the curve at 0.025 and k = 19 at
        // 0.975, so no frame of the fade is exactly 0 or 1.
        EXPECT_NEAR(out[k], fade_gain(Fade::Smooth, (k + 0.5f) / 20.0f), 1e-5f) << k;
        EXPECT_NEAR(out[99 - k], out[k], 1e-5f) << k; // mirror image
    }
    for (int k = 20; k < 80; ++k) EXPECT_EQ(out[k], 1.0f) << k;
    for (int k = 100; k < 128; ++k) EXPECT_EQ(out[k], 0.0f) << k;
}

// Every frame of a fading event carries the gain of the curve at the frame's
// centre: fade-in from the start, fade-out to the end, their product where
// they overlap, and an event starting mid-block.
TEST(Sequencer, FadeGainsFrameByFrame) {
    struct Case {
        Fade curve;
        std::uint64_t start, length;
        float fade_in, fade_out;
    };
    const Case cases[] = {
        {Fade::Smooth, 0, 300, 96.0f, 96.0f},  {Fade::Linear, 17, 300, 40.0f, 130.0f},
        {Fade::Smooth, 5, 100, 80.0f, 80.0f},  // the fades overlap
        {Fade::Linear, 64, 1000, 0.0f, 33.5f}, // fractional fade length
        {Fade::Smooth, 3, 500, 250.0f, 0.0f},
    };
    for (const Case& c : cases) {
        Sequencer s(1);
        s.set_sample_rate(kRate);
        auto r = s.take_render();
        s.push(static_cast<double>(c.start) / kRate, static_cast<double>(c.start + c.length) / kRate, c.curve,
               c.fade_in / kRate, c.fade_out / kRate, std::make_unique<Constant>(1, 1.0f));
        // The extra 64 frames check that silence follows the end.
        const auto out = render_mono(*r, c.start + c.length + 64);
        for (std::uint64_t f = 0; f < out.size(); ++f) {
            float expected = 0.0f;
            if (f >= c.start && f < c.start + c.length) {
                const auto since = static_cast<float>(f - c.start);
                const auto until = static_cast<float>(c.start + c.length - f);
                const float fo = static_cast<float>(c.fade_out * kRate / kRate);
                const float fi = static_cast<float>(c.fade_in * kRate / kRate);
                // With a fade-out of 33.5 frames, until = 34 gives 33.5 / 33.5 = 1 and stays at
                // full gain, while until = 33 gives 32.5 / 33.5 and is the first faded frame. In
                // the overlapping case the middle frame, since = 50, multiplies the curve at 49.5
                // / 80 by the curve at 50.5 / 80.
                expected = fo > 0.0f && (until - 0.5f) / fo < 1.0f ? fade_gain(c.curve, (until - 0.5f) / fo) : 1.0f;
                if (since < fi) expected *= fade_gain(c.curve, (since + 0.5f) / fi);
            }
            ASSERT_NEAR(out[f], expected, 2e-6f) << "case start " << c.start << ", frame " << f;
        }
    }
}

TEST_F(SequencerTest, EditShortensASoundingEventWithoutAJump) {
    const EventId id = seq.push(0.0, 1.0, Fade::Smooth, 0.0, 0.0, std::make_unique<Constant>(1, 1.0f));
    auto first = run(128);
    EXPECT_EQ(first.back(), 1.0f);
    // The new end is frame 168 with a fade of 40 frames, so the fade starts at 128, exactly where
    // rendering stands.
    seq.edit(id, 128 / kRate + 40 / kRate, 40 / kRate);
    seq.edit(id, 10.0, 0.001); // never lengthens
    auto out = run(256);
    float prev = 1.0f;
    for (int k = 0; k < 40; ++k) {
        EXPECT_LE(out[k], prev);
        // The smooth curve is steepest in its middle, with slope 1.875. Over 40 frames that is a
        // step of about 0.047, so 0.06 leaves room for the curve but not for a jump.
        EXPECT_LT(prev - out[k], 0.06f) << k; // smooth, no click
        prev = out[k];
    }
    for (int k = 40; k < 256; ++k) EXPECT_EQ(out[k], 0.0f) << k;
    // An event that has ended leaves the active count while rendering, without waiting for
    // collect.
    EXPECT_EQ(render_half->active(), 0u);
}

TEST_F(SequencerTest, EditOfAFadingEventContinuesFromItsPresentGain) {
    // Fade-out of 64 frames already half way when the edit arrives.
    const EventId id = seq.push(0.0, 128 / kRate, Fade::Linear, 0.0, 64 / kRate, std::make_unique<Constant>(1, 1.0f));
    const auto head = run(96);
    // The old fade runs from frame 64 to 128, so the last frame rendered, 95, has gain 32.5 / 64,
    // about 0.508.
    const float before = head.back();
    ASSERT_NEAR(before, 0.5f, 0.03f);
    seq.edit(id, 96 / kRate + 8 / kRate, 8 / kRate);
    const auto out = run(32);
    EXPECT_LE(out[0], before);
    // Eight new fade frames starting from full gain would give about 0.94 here, above the present
    // gain. Both bounds together demand that the new fade scales down from where the old one was.
    EXPECT_GT(out[0], before * 0.8f);
    EXPECT_EQ(out[8], 0.0f);
}

TEST_F(SequencerTest, EditOfAPendingEventMovesItsEnd) {
    const EventId id = seq.push(100 / kRate, 1.0, Fade::Smooth, 0.0, 0.0, std::make_unique<Constant>(1, 1.0f));
    // Push and edit are both still queued, so they must be applied in the order they were sent.
    // The event then covers frames 100 to 109, its end being exclusive.
    seq.edit(id, 110 / kRate, 0.0);
    const auto out = run(256);
    EXPECT_EQ(out[99], 0.0f);
    EXPECT_EQ(out[100], 1.0f);
    EXPECT_EQ(out[109], 1.0f);
    EXPECT_EQ(out[110], 0.0f);
    // An edit that ends a pending event before its start frees its place at once.
    const EventId later = seq.push(1.0, 2.0, Fade::Smooth, 0.0, 0.0, std::make_unique<Constant>(1, 1.0f));
    run(64);
    // The event starts at 1 s and is still waiting, yet it counts as active because it holds a
    // place.
    EXPECT_EQ(render_half->active(), 1u);
    seq.edit(later, 0.5, 0.0);
    run(64);
    EXPECT_EQ(render_half->active(), 0u);
}

TEST_F(SequencerTest, LateEventsStartAtOnceAndRelativePushesFollowPublishedTime) {
    run(640);
    EXPECT_DOUBLE_EQ(seq.time(), 640 / kRate);
    // The start has passed but the end has not, so the event begins with the first frame of the
    // next block.
    seq.push(0.0, 1.0, Fade::Smooth, 0.0, 0.0, std::make_unique<Impulse>()); // long past
    // The offset counts from the time the render half last published, 640 frames, so the impulse
    // falls on frame 650, which is out[10].
    seq.push_relative(10 / kRate, 1.0, Fade::Smooth, 0.0, 0.0, std::make_unique<Impulse>());
    const auto out = run(64);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[10], 1.0f);
    // A sum of 2 rules out a repeated impulse or any stray output.
    EXPECT_FLOAT_EQ(std::accumulate(out.begin(), out.end(), 0.0f), 2.0f);
}

TEST_F(SequencerTest, ResetDiscardsEverythingAndRestartsTime) {
    std::atomic<int> destroyed{0};
    for (int i = 0; i < 5; ++i)
        seq.push(0.0, 10.0, Fade::Smooth, 0.0, 0.0, std::make_unique<Constant>(1, 1.0f, &destroyed));
    run(128);
    EXPECT_EQ(render_half->active(), 5u);
    seq.push(0.0, 10.0, Fade::Smooth, 0.0, 0.0, std::make_unique<Constant>(1, 1.0f, &destroyed)); // not yet applied
    seq.reset();
    // The time reads zero at once, before the render half has processed the reset.
    EXPECT_EQ(seq.time(), 0.0);
    // Pushed after the reset, so its start counts in the restarted time and the reset must not
    // sweep it away.
    seq.push(64 / kRate, 10.0, Fade::Smooth, 0.0, 0.0, std::make_unique<Impulse>());
    const auto out = run(128);
    // The five constants would have made this 5.0.
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[64], 1.0f);
    EXPECT_EQ(render_half->active(), 1u);
    EXPECT_DOUBLE_EQ(seq.time(), 128 / kRate);
    seq.collect();
    // Five sounding units and the one still queued at the reset come back here; the impulse has no
    // counter. The counter is local while the sequencer belongs to the fixture, so the counted
    // units have to be gone before the test ends.
    EXPECT_EQ(destroyed.load(), 6);
}

TEST(Sequencer, OverflowIsDroppedCountedAndFreedOffTheRenderThread) {
    Sequencer seq(1, SequencerConfig{4, 8});
    seq.set_sample_rate(kRate);
    auto render_half = seq.take_render();
    std::atomic<int> destroyed{0};
    for (int i = 0; i < 8; ++i)
        seq.push(0.0, 1.0, Fade::Smooth, 0.0, 0.0, std::make_unique<Constant>(1, 0.25f, &destroyed));
    // The queue holds 8, so the next two are dropped on the front end.
    for (int i = 0; i < 2; ++i)
        seq.push(0.0, 1.0, Fade::Smooth, 0.0, 0.0, std::make_unique<Constant>(1, 0.25f, &destroyed));
    EXPECT_EQ(seq.dropped(), 2u);
    EXPECT_EQ(destroyed.load(), 2);

    std::thread render_thread([&] {
        const int before = destroyed.load();
        const auto out = render_mono(*render_half, 64);
        EXPECT_FLOAT_EQ(out[0], 1.0f);       // four events of 0.25
        EXPECT_EQ(destroyed.load(), before); // nothing freed here
    });
    render_thread.join();
    // Of the eight queued events four find a place and four are turned away by the render half, on
    // top of the two refused earlier. Those four units wait for collect, which brings the
    // destroyed count from 2 to 6 while the other four go on sounding.
    EXPECT_EQ(seq.dropped(), 6u);
    seq.collect();
    EXPECT_EQ(destroyed.load(), 6);
    // A unit with the wrong channel count is dropped as well.
    seq.push(0.0, 1.0, Fade::Smooth, 0.0, 0.0, std::make_unique<Constant>(2, 1.0f));
    EXPECT_EQ(seq.dropped(), 7u);
}

TEST(Sequencer, TryPushAndTryEditReportARefusal) {
    Sequencer seq(1, SequencerConfig{4, 2});
    seq.set_sample_rate(kRate);
    auto render_half = seq.take_render();
    std::atomic<int> destroyed{0};
    const auto a = seq.try_push(0.0, 1.0, Fade::Smooth, 0.0, 0.0, std::make_unique<Constant>(1, 0.5f, &destroyed));
    ASSERT_TRUE(a);
    ASSERT_TRUE(seq.try_push(0.0, 1.0, Fade::Smooth, 0.0, 0.0, std::make_unique<Constant>(1, 0.5f)));
    // Queue full: refused, counted, and the unit freed here.
    EXPECT_FALSE(seq.try_push(0.0, 1.0, Fade::Smooth, 0.0, 0.0, std::make_unique<Constant>(1, 0.5f, &destroyed)));
    EXPECT_EQ(destroyed.load(), 1);
    // Edits take places in the same queue as pushes, so a full queue refuses this one too, and it
    // raises the same drop count.
    EXPECT_FALSE(seq.try_edit(*a, 0.5, 0.0));
    EXPECT_EQ(seq.dropped(), 2u);
    // A wrong channel count is refused too.
    EXPECT_FALSE(seq.try_push(0.0, 1.0, Fade::Smooth, 0.0, 0.0, std::make_unique<Constant>(2, 0.5f)));
    render_mono(*render_half, 64);
    // Room again: the edit goes through and shortens the event.
    ASSERT_TRUE(seq.try_edit_relative(*a, 0.0, 0.0));
    const auto out = render_mono(*render_half, 64);
    EXPECT_FLOAT_EQ(out[10], 0.5f);
    // Ids stay unique across refusals.
    const auto b = seq.try_push(0.0, 1.0, Fade::Smooth, 0.0, 0.0, std::make_unique<Constant>(1, 0.5f));
    ASSERT_TRUE(b);
    EXPECT_NE(b->value, a->value);
}

TEST(Slot, CrossfadesToTheNewUnitAndHandsTheOldOneBack) {
    // Declared before the slot and its render half, so it outlives the units whose destructors
    // write to it.
    std::atomic<int> destroyed{0};
    class Gain final : public Unit {
    public:
        Gain(float g, std::atomic<int>* d) : g_(g), d_(d) {}
        ~Gain() override { d_->fetch_add(1); }
        std::size_t inputs() const override { return 1; }
        std::size_t outputs() const override { return 1; }
        void tick(const float* in, float* out) override { out[0] = in[0] * g_; }

    private:
        float g_;
        std::atomic<int>* d_;
    };
    Slot slot(1, 1, std::make_unique<Gain>(1.0f, &destroyed));
    auto render_half = slot.take_render();
    render_half->set_sample_rate(1000.0);
    std::vector<float> ones(64, 1.0f), out(64);
    const float* in = ones.data();
    float* o = out.data();
    render_half->process(64, &in, &o);
    EXPECT_EQ(out[63], 1.0f);

    slot.set(Fade::Smooth, 0.016, std::make_unique<Gain>(0.0f, &destroyed)); // 16 frames
    render_half->process(64, &in, &o);
    // The two weights add up to 1: the old unit gives 1 and the new one 0, so the output is one
    // minus the curve at the frame's centre.
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(out[k], 1.0f - fade_gain(Fade::Smooth, (k + 0.5f) / 16.0f), 1e-6f);
    EXPECT_EQ(out[20], 0.0f);
    EXPECT_FALSE(render_half->crossfading());
    // The fade is over, but the old unit is only handed back; it is destroyed when the front end
    // collects it.
    EXPECT_EQ(destroyed.load(), 0);
    slot.collect();
    EXPECT_EQ(destroyed.load(), 1);

    EXPECT_TRUE(slot.set(Fade::Smooth, 0.016, std::make_unique<Gain>(1.0f, &destroyed)));
    EXPECT_FALSE(slot.set(Fade::Smooth, 0.005, std::make_unique<Pass>(2))); // wrong channel count
    EXPECT_EQ(slot.dropped(), 1u);
    // Without rendering no unit comes back: the queue fills and swaps are refused.
    int accepted = 0;
    for (int k = 0; k < 64; ++k) accepted += slot.set(Fade::Smooth, 0.0, std::make_unique<Gain>(0.5f, &destroyed));
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, 64);
    // One drop comes from the wrong channel count, the rest are the refusals in the loop.
    EXPECT_EQ(slot.dropped(), static_cast<std::uint64_t>(1 + 64 - accepted));
}

TEST(DcBlocker, RemovesAConstantOffset) {
    DcBlocker dc(10.0f, kRate);
    // The coefficient is 1 - 0.001309, about 0.99869, a time constant near 764 frames. The 48000
    // frames below are over 60 of these, so the start-up offset has died away.
    EXPECT_FLOAT_EQ(dc.coefficient(), static_cast<float>(1.0 - 2.0 * std::numbers::pi * 10.0 / kRate));
    float y = 0.0f;
    for (int k = 0; k < 48000; ++k) y = dc.process_sample(0.5f + 0.1f * std::sin(0.05f * k));
    // The offset is gone but the sine of amplitude 0.1 remains, hence a bound slightly above it.
    EXPECT_LT(std::fabs(y), 0.12f);
    float mean = 0.0f;
    for (int k = 0; k < 4800; ++k) mean += dc.process_sample(0.5f + 0.1f * std::sin(0.05f * k)) / 4800.0f;
    // 4800 frames hold about 38.2 periods. The unfinished one can leave a mean of up to 0.2 / 240,
    // about 0.0008, which is why the tolerance is not tighter.
    EXPECT_NEAR(mean, 0.0f, 1e-3f);
}

TEST(Smoother, StepReachesHalfwayAtTheHalfwayTime) {
    Smoother s(0.01f, kRate); // 480 frames
    float y = 0.0f;
    // An exponential approach with a half-life of 480 frames reaches 1 - 0.5^(n / 480): about
    // 0.4993 after 479 frames and 0.5 after 480.
    for (int k = 0; k < 479; ++k) y = s.process_sample(1.0f);
    EXPECT_LT(y, 0.5f);
    y = s.process_sample(1.0f);
    EXPECT_NEAR(y, 0.5f, 1e-4f);
}

TEST(Limiter, NeverExceedsTheCeilingAndPassesQuietSignals) {
    StereoLimiter lim(0.002f, 0.08f, kRate);
    // The 2 ms window is 96 frames with the current one included, which leaves a delay of 95.
    EXPECT_EQ(lim.latency(), 95u);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    float peak = 0.0f;
    for (int k = 0; k < 96000; ++k) {
        const float burst = (k / 4000) % 2 ? 6.0f : 0.3f; // loud and quiet stretches
        // Spikes hit the left channel alone, and their period does not divide the 4000-frame
        // stretches, so they land at differing places in them.
        const float spike = k % 9973 == 0 ? 40.0f : 1.0f;
        const auto y = lim.process_frame(noise(rng) * burst * spike, noise(rng) * burst);
        peak = std::max({peak, std::fabs(y.left), std::fabs(y.right)});
    }
    EXPECT_LE(peak, 1.0f + 1e-5f);
    // Guards against a limiter that keeps the ceiling merely by turning everything down too far.
    EXPECT_GT(peak, 0.9f);

    // Clears the gain reduction and the delayed samples of the noise, without which the exact
    // comparison below would fail.
    lim.reset();
    std::vector<float> in(2000), out(2000);
    for (int k = 0; k < 2000; ++k) {
        in[k] = 0.5f * std::sin(0.01f * k);
        out[k] = lim.process_frame(in[k], in[k]).left;
    }
    for (int k = 95; k < 2000; ++k) ASSERT_FLOAT_EQ(out[k], in[k - 95]) << k;
}

TEST(Limiter, RecoversAfterTheRelease) {
    StereoLimiter lim(0.002f, 0.08f, kRate);
    for (int k = 0; k < 4800; ++k) lim.process_frame(4.0f, 4.0f);
    // An input of 4 needs a gain of 1 / 4 to meet the ceiling of 1.
    EXPECT_NEAR(lim.gain(), 0.25f, 1e-6f);
    // One second is 12.5 release times, enough for the gain to return almost to 1.
    for (int k = 0; k < 48000; ++k) lim.process_frame(0.1f, 0.1f);
    EXPECT_GT(lim.gain(), 0.999f);
}

TEST(Oversampler, RunsTheInnerUnitAtTwiceTheRateWithItsLatency) {
    class RateProbe final : public Unit {
    public:
        double rate = 0.0;
        std::size_t inputs() const override { return 2; }
        std::size_t outputs() const override { return 2; }
        void set_sample_rate(double r) override { rate = r; }
        void tick(const float* in, float* out) override { out[0] = in[0], out[1] = in[1]; }
    };
    auto probe = std::make_unique<RateProbe>();
    // Kept for reading the rate after ownership moves to the oversampler; valid as long as that
    // lives.
    RateProbe* p = probe.get();
    Oversampler2x os(std::move(probe));
    os.set_sample_rate(kRate);
    EXPECT_EQ(p->rate, 2 * kRate);

    const std::size_t n = 4096;
    // The name orr is used because or is an operator token in C++.
    std::vector<float> l(n, 0.0f), r(n, 0.0f), ol(n), orr(n);
    for (std::size_t k = 0; k < n; ++k) {
        l[k] = std::sin(2.0f * std::numbers::pi_v<float> * 0.2f * k); // 9.6 kHz at 48 kHz
        r[k] = k == 100 ? 1.0f : 0.0f;
    }
    // Blocks of 48 do not divide 4096, so the last has 16 frames. Filter state has to carry over
    // from block to block, or the tone would break at the joins.
    for (std::size_t done = 0; done < n; done += 48) {
        const std::size_t m = std::min<std::size_t>(48, n - done);
        const float* in[2] = {l.data() + done, r.data() + done};
        float* out[2] = {ol.data() + done, orr.data() + done};
        os.process(m, in, out);
    }
    // The impulse comes back at its latency, nearly unchanged.
    const auto peak = std::max_element(orr.begin(), orr.end()) - orr.begin();
    EXPECT_EQ(peak, 100 + static_cast<long>(Oversampler2x::kLatency));
    EXPECT_NEAR(orr[peak], 1.0f, 0.05f); // a full-band impulse loses its top octave edge
    // A passband tone keeps its level and phase, delayed by the latency.
    for (std::size_t k = 200; k < n; ++k) ASSERT_NEAR(ol[k], l[k - Oversampler2x::kLatency], 0.01f) << k;
}

TEST(Sequencer, FrontEndAndRenderHalfOnTwoThreads) {
    std::atomic<int> destroyed{0};
    std::atomic<bool> stop{false};
    // A plain int is enough, as the render thread never touches it.
    int created = 0;
    {
        Sequencer seq(2, SequencerConfig{32, 32});
        seq.set_sample_rate(kRate);
        auto render_half = seq.take_render();
        std::thread render_thread([&] {
            std::array<std::array<float, kMaxBlock>, 2> out{};
            float* ptrs[2] = {out[0].data(), out[1].data()};
            while (!stop.load()) render_half->process(kMaxBlock, nullptr, ptrs);
        });
        for (int i = 0; i < 3000; ++i) {
            const EventId id = seq.push_relative(0.0005 * (i % 7), 0.002 + 0.0001 * (i % 13), Fade::Smooth, 0.0005,
                                                 0.0005, std::make_unique<Constant>(2, 0.1f, &destroyed));
            // Counts units made, not events accepted: a refused push destroys its unit, which then
            // shows up in destroyed.
            ++created;
            if (i % 5 == 0) seq.edit_relative(id, 0.001, 0.0005);
            // Resets at i = 0, 997, 1994 and 2991, with pushes and edits around them and rendering
            // under way.
            if (i % 997 == 0) seq.reset();
            if (i % 50 == 0) std::this_thread::yield();
        }
        // The render thread must have ended before collect; otherwise units could still change
        // hands between the count and in_flight.
        stop = true;
        render_thread.join();
        seq.collect();
        // Whatever is not back yet is still owned by the render half.
        EXPECT_EQ(static_cast<std::size_t>(created - destroyed.load()), seq.in_flight());
    }
    // Leaving the block destroyed both halves, so units still held by either must be gone too,
    // each exactly once.
    EXPECT_EQ(destroyed.load(), created);
}

TEST(DenormalGuard, FlushesTinyResultsWhileActive) {
    // The smallest normal float, so half of it is subnormal. volatile forces the multiplication to
    // happen at run time, inside or outside the guard as written, instead of being folded by the
    // compiler.
    volatile float tiny = std::numeric_limits<float>::min();
    volatile float half = 0.5f;
    EXPECT_GT(tiny * half, 0.0f);
    {
        const DenormalGuard guard;
        EXPECT_EQ(tiny * half, 0.0f);
    }
    // The guard puts the previous floating-point mode back when its scope ends.
    EXPECT_GT(tiny * half, 0.0f);
}
