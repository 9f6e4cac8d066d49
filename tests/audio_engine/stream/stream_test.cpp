/*
 * Tests the stream that carries a mixer's output to an audio device: sample formats, chunking,
 * channel layout, limiter, recording tap, error reports and build failures. An Engine holds the
 * controls and packs them with a mixer unit into a StreamSetup; open() builds and plays the stream
 * on a FakeHost, and pumping the returned FakeStream runs the render callback and hands back what
 * it wrote. Several tests render one script under different conditions and compare the results
 * sample for sample, which works because each render gets a fresh host and Engine. The last test
 * runs against a JACK server instead of the fake.
 */
#include "audio_engine/stream/master_chain.hpp"
#include "audio_engine/stream/stream.hpp"
#include "dsp/graph/pass.hpp"
#include "dsp/graph/sequencer.hpp"
#include "dsp/graph/slot.hpp"
#include "platform/audio/fake_host.hpp"
#include "platform/audio/rtaudio_host.hpp"
#include "tests/support/rt_watch/rt_watch.hpp"
#include "tests/support/jack_server.hpp"
#include "tests/support/voice_mixer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>

using namespace audio_engine::stream;
using dsp::graph::Fade;
using dsp::graph::Shared;
using platform::audio::FakeHost;
using platform::audio::FakeStream;
using platform::audio::OutputBuffer;
using platform::audio::SampleFormat;
using platform::audio::StreamConfig;

namespace {

constexpr std::uint32_t kRate = 48000;

// A stereo tone, phase kept per sample.
class Tone final : public dsp::graph::Unit {
public:
    // The step is the phase advance per sample in radians: 220 Hz at 48000 gives about 0.0288.
    Tone(float freq, float amp) : step_(2.0 * std::numbers::pi * freq / kRate), amp_(amp) {}
    std::size_t inputs() const override { return 0; }
    std::size_t outputs() const override { return 2; }
    void tick(const float*, float* out) override {
        const float v = amp_ * static_cast<float>(std::sin(phase_));
        phase_ += step_;
        out[0] = v;
        out[1] = -0.5f * v; // left and right differ in sign
    }

private:
    double phase_ = 0.0;
    double step_;
    float amp_;
};

// Outputs a fixed list of frames, then silence.
class Frames final : public dsp::graph::Unit {
public:
    // Only two values are stored per frame, so channels from the third on are written as zero.
    // BuildStream asks for nine outputs just to exceed the channel limit.
    explicit Frames(std::vector<std::array<float, 2>> frames, std::size_t outputs = 2)
        : frames_(std::move(frames)), outputs_(outputs) {}
    std::size_t inputs() const override { return 0; }
    std::size_t outputs() const override { return outputs_; }
    void tick(const float*, float* out) override {
        // The position keeps counting past the end of the list, so the frames play once and are
        // not looped.
        const auto f = pos_ < frames_.size() ? frames_[pos_] : std::array<float, 2>{0, 0};
        ++pos_;
        for (std::size_t c = 0; c < outputs_; ++c) out[c] = c < 2 ? f[c] : 0.0f;
    }

private:
    std::vector<std::array<float, 2>> frames_;
    std::size_t outputs_;
    std::size_t pos_ = 0;
};

// A stereo tone whose frames from `at` on are replaced, once, by `spike`.
class SpikedTone final : public dsp::graph::Unit {
public:
    // `at` counts frames from the first tick. The right channel gets the negated spike, so an
    // infinity on the left is minus infinity on the right.
    SpikedTone(std::size_t at, std::vector<float> spike) : at_(at), spike_(std::move(spike)) {}
    std::size_t inputs() const override { return 0; }
    std::size_t outputs() const override { return 2; }
    void tick(const float*, float* out) override {
        // The sine is computed from the frame number, not from a running phase, so a replaced
        // frame does not shift what follows. With `at` 10000 and two spike values, frames 10000
        // and 10001 are replaced and 10002 is back on the tone.
        float v = 0.5f * static_cast<float>(std::sin(0.05 * static_cast<double>(frame_)));
        if (frame_ >= at_ && frame_ - at_ < spike_.size()) v = spike_[frame_ - at_];
        ++frame_;
        out[0] = v;
        out[1] = -v;
    }

private:
    std::size_t at_;
    std::vector<float> spike_;
    std::size_t frame_ = 0;
};

// Control side of one stream under test. The tests set the knobs and the running flag before they
// build the setup, and reach the sequencer and slot through this object while the stream renders.
struct Engine {
    dsp::graph::Sequencer seq{2};
    std::unique_ptr<dsp::graph::Slot> slot;
    Shared delay_time{0.05f}, limiter_mix{1.0f}, tone{0.5f}, feedback{0.35f}, delay_mix{0.0f};
    // Shared by pointer with the setup, so the stream sees the same flag; while it is false the
    // callback writes silence.
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
    int failures_sent = 0;
    std::vector<std::string> failure_messages;

    // Packs the controls and the mixer for build_stream. `channels` is the device's channel count,
    // independent of the mixer's outputs, and `capacity` is the largest chunk rendered in one go.
    StreamSetup setup(dsp::graph::UnitBox mixer, std::uint16_t channels = 2, std::size_t capacity = 8192) {
        StreamSetup s;
        // The callback captures this Engine, which therefore must not move and must outlive the
        // stream. Returning true says the report was accepted; StreamErrors tries the refusing
        // case.
        s.errors.send = [this](const platform::audio::StreamError& e, std::uint32_t) {
            ++failures_sent;
            failure_messages.push_back(e.message);
            return true;
        };
        s.errors.expected_sample_rate = kRate;
        s.config = StreamConfig{channels, kRate, 8192};
        s.device_channels = channels;
        s.mixer = std::move(mixer);
        s.running = running;
        s.delay_time = delay_time;
        s.limiter_mix = limiter_mix;
        s.delay_tone = tone;
        s.delay_feedback = feedback;
        s.delay_mix = delay_mix;
        s.block_capacity = capacity;
        return s;
    }

    // A sequencer-through-slot mixer with a few tone events.
    dsp::graph::UnitBox scripted_mixer(float amp = 0.8f) {
        // The twelve events start 0.031 s apart and each lasts 0.01 s longer than the one before,
        // so they overlap: at 0.341 s the events 7 to 11 are all sounding. The last ends at 0.521
        // s, which makes a render of 24000 frames (0.5 s) stop while it still plays.
        seq.set_sample_rate(kRate);
        for (int i = 0; i < 12; ++i) {
            const double start = 0.031 * i;
            seq.push(start, start + 0.07 + 0.01 * i, Fade::Smooth, 0.004, 0.006,
                     std::make_unique<Tone>(220.0f * (1 + i % 5), amp));
        }
        // The slot starts with a plain Pass. The mixer takes the render halves of both the
        // sequencer and the slot; the control halves stay in the Engine, so a test can push events
        // or swap the slot's unit later.
        slot = std::make_unique<dsp::graph::Slot>(2, 2, std::make_unique<dsp::graph::Pass>(2));
        auto mixer = std::make_unique<tests::support::VoiceMixer>(seq.take_render(), slot->take_render());
        mixer->set_sample_rate(kRate);
        return mixer;
    }
};

// Builds and starts a stream on the fake host. `keep` owns it; the returned pointer is only the
// host's view of that stream and is to be used while `keep` holds it.
FakeStream* open(FakeHost& host, StreamSetup setup, SampleFormat format,
                 std::unique_ptr<platform::audio::OutputStream>& keep) {
    auto device = host.default_output_device();
    auto built = build_stream(*device, format, std::move(setup));
    // The ASSERT macros need a function returning void, so a failed build is recorded here and
    // left through the return below.
    EXPECT_TRUE(built) << (built ? "" : built.error());
    if (!built) return nullptr;
    keep = std::move(built).value();
    EXPECT_TRUE(keep->play());
    return host.last_stream();
}

// Renders `total` frames in device buffers of `buffer` frames.
template <class T>
std::vector<T> render_all(FakeStream* s, std::size_t total, std::size_t buffer) {
    // The result is interleaved, `total` times the channel count in samples. `buffer` must be
    // above zero or the loop would not advance.
    std::vector<T> all;
    for (std::size_t done = 0; done < total; done += buffer) {
        // The last buffer is cut to what remains: 24000 frames in buffers of 20000 are pumped as
        // 20000 and then 4000.
        const auto part = s->pump_as<T>(std::min(buffer, total - done));
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Renders the scripted mixer from a cold start with fixed settings, so two calls may differ only
// through the arguments. An amplitude of 1.6 with overlapping tones gives the limiter work, and
// the delay mix and feedback bring in state that lasts across buffers.
std::vector<float> offline_render(std::size_t total, std::size_t buffer, std::uint16_t channels = 2,
                                  std::size_t capacity = 8192) {
    FakeHost host;
    Engine e;
    e.delay_mix.set(0.4f);
    e.feedback.set(0.6f);
    // Declared after the Engine, so it is destroyed first and the stream is gone before the object
    // its error callback points to.
    std::unique_ptr<platform::audio::OutputStream> keep;
    auto* s = open(host, e.setup(e.scripted_mixer(1.6f), channels, capacity), SampleFormat::F32, keep);
    return render_all<float>(s, total, buffer);
}

} // namespace

// Checks the rounding and clamping at the edges of each format. For 0.5 the 16-bit value is 0.5 *
// 32768 = 16384 and the unsigned one lies 0x8000 higher, at 0xC000. Recording scales by 8388607
// instead: 0.5 gives 4194303.5, cut to 4194303, and -1.0 gives -8388607, so that -8388608 is
// reached only by clamping values below -1.
TEST(Conversion, FormatsAndRecordingTable) {
    struct Case {
        float x;
        std::int16_t i16;
        std::uint16_t u16;
        std::int32_t rec;
    };
    // NaN must come out as the silent value of each format, which for u16 is the midpoint 0x8000,
    // while the infinities clamp like any value that is too large.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const Case& c :
         {Case{1.0f, 32767, 0xFFFF, 8388607}, Case{-1.0f, -32768, 0x0000, -8388607}, Case{0.5f, 16384, 0xC000, 4194303},
          Case{1.5f, 32767, 0xFFFF, 8388607}, Case{-1.5f, -32768, 0x0000, -8388608}, Case{0.0f, 0, 0x8000, 0},
          Case{nan, 0, 0x8000, 0}, Case{inf, 32767, 0xFFFF, 8388607}, Case{-inf, -32768, 0x0000, -8388608}}) {
        EXPECT_EQ(to_i16(c.x), c.i16) << c.x;
        EXPECT_EQ(to_u16(c.x), c.u16) << c.x;
        EXPECT_EQ(to_recording(c.x), c.rec) << c.x;
    }
}

// The mixer has a tone starting at time zero, so silence here can only come from the cleared flag.
TEST(RenderCallback, StoppedStreamWritesSilenceInEveryFormat) {
    for (SampleFormat f : {SampleFormat::F32, SampleFormat::I16, SampleFormat::U16}) {
        FakeHost host;
        Engine e;
        e.running->store(false);
        std::unique_ptr<platform::audio::OutputStream> keep;
        auto* s = open(host, e.setup(e.scripted_mixer()), f, keep);
        const auto bytes = s->pump(300);
        // 300 stereo frames make 2400 bytes in F32 and 1200 in the 16-bit formats.
        ASSERT_EQ(bytes.size(), 300u * 2 * (f == SampleFormat::F32 ? 4 : 2));
        // Unsigned silence is the midpoint and not zero bytes, so it is compared as 16-bit values;
        // for F32 and I16 silence is zero in every byte.
        if (f == SampleFormat::U16) {
            for (auto v : FakeStream::as<std::uint16_t>(bytes)) ASSERT_EQ(v, 0x8000);
        } else {
            for (auto b : bytes) ASSERT_EQ(b, 0);
        }
    }
}

TEST(RenderCallback, IntegerFormatsAreTheFloatOutputConverted) {
    const auto reference = offline_render(6000, 512);
    for (SampleFormat f : {SampleFormat::I16, SampleFormat::U16}) {
        FakeHost host;
        Engine e;
        // These settings and the amplitude below must match those in offline_render, or the
        // reference no longer describes this stream.
        e.delay_mix.set(0.4f);
        e.feedback.set(0.6f);
        std::unique_ptr<platform::audio::OutputStream> keep;
        auto* s = open(host, e.setup(e.scripted_mixer(1.6f)), f, keep);
        // Both formats are read as raw 16-bit patterns so that one loop can compare them; the
        // signed expectation is cast the same way, -1 becoming 0xFFFF.
        const auto out = render_all<std::uint16_t>(s, 6000, 512);
        ASSERT_EQ(out.size(), reference.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::uint16_t want =
                f == SampleFormat::U16 ? to_u16(reference[i]) : static_cast<std::uint16_t>(to_i16(reference[i]));
            ASSERT_EQ(out[i], want) << i;
        }
    }
}

// Delay, limiter and event timing must not depend on where a device buffer ends. The sizes include
// a single frame, odd lengths that fall across the internal blocks, and 20000, which exceeds the
// block capacity of 8192. The reference is one buffer of 24000, itself split into 8192, 8192 and
// 7616.
TEST(RenderCallback, OutputIsBitIdenticalForAnyDeviceBufferSize) {
    const std::size_t total = 24000;
    const auto reference = offline_render(total, total);
    for (std::size_t buffer : {1u, 37u, 64u, 100u, 4096u, 20000u}) {
        EXPECT_EQ(offline_render(total, buffer), reference) << "buffer " << buffer;
    }
    // Something loud went through the delay and the limiter.
    float peak = 0.0f;
    // Silent renders would compare equal too, so the reference must be shown to carry signal.
    for (float v : reference) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.5f);
}

TEST(RenderCallback, LongBufferIsRenderedInChunksOfTheBlockCapacity) {
    // With a capacity of 32768 all 20000 frames fit in one chunk, which gives a render without
    // inner seams to compare against.
    const auto one_chunk = offline_render(20000, 20000, 2, 32768);
    const auto chunked = offline_render(20000, 20000, 2, 8192); // 8192 + 8192 + 3616
    ASSERT_EQ(chunked.size(), 40000u);
    EXPECT_EQ(chunked, one_chunk);
    // Every sample written: none keeps the fill pattern.
    const float fill = FakeStream::as<float>(std::vector<unsigned char>(4, 0x5A))[0];
    // Four bytes of 0x5A read as a float are about 1.5e16, far beyond any real output, so an exact
    // match can only be a sample that was not written.
    EXPECT_EQ(std::count(chunked.begin(), chunked.end(), fill), 0);
}

// All three renders run the same stereo mixer, so the samples must match exactly. Mono is not a
// downmix: the tone's right channel is -0.5 times the left, and averaging the two would leave a
// quarter of the left.
TEST(RenderCallback, ChannelMapping) {
    const auto stereo = offline_render(3000, 700, 2);
    const auto quad = offline_render(3000, 700, 4);
    const auto mono = offline_render(3000, 700, 1);
    for (std::size_t k = 0; k < 3000; ++k) {
        ASSERT_EQ(quad[4 * k], stereo[2 * k]);
        ASSERT_EQ(quad[4 * k + 1], stereo[2 * k + 1]);
        ASSERT_EQ(quad[4 * k + 2], 0.0f);
        ASSERT_EQ(quad[4 * k + 3], 0.0f);
        ASSERT_EQ(mono[k], stereo[2 * k]); // a one-channel device gets the left channel
    }
}

// Three samples on a four-channel device hold no whole frame, so nothing is rendered and all 12
// bytes keep the fill pattern.
TEST(RenderCallback, BufferShorterThanOneFrameIsLeftUntouched) {
    FakeHost host;
    Engine e;
    std::unique_ptr<platform::audio::OutputStream> keep;
    auto* s = open(host, e.setup(e.scripted_mixer(), 4), SampleFormat::F32, keep);
    const auto bytes = s->pump_samples(3);
    EXPECT_EQ(bytes, std::vector<unsigned char>(12, 0x5A));
}

TEST(RenderCallback, LimiterHoldsTheCeilingAndCanBeSwitchedOff) {
    std::vector<std::array<float, 2>> loud(20000);
    for (std::size_t k = 0; k < loud.size(); ++k) {
        // A sine of amplitude 4 with a jump of 20 at frames 0, 5000, 10000 and 15000, so the
        // limiter meets sudden peaks as well as steady overload, the first of them on its very
        // first frame.
        const float v = 4.0f * std::sin(0.013f * k) + (k % 5000 == 0 ? 20.0f : 0.0f);
        loud[k] = {v, -v};
    }
    for (float mix : {1.0f, 0.0f}) {
        FakeHost host;
        Engine e;
        e.limiter_mix.set(mix);
        std::unique_ptr<platform::audio::OutputStream> keep;
        auto* s = open(host, e.setup(std::make_unique<Frames>(loud)), SampleFormat::F32, keep);
        const auto out = render_all<float>(s, 20000, 1000);
        float peak = 0.0f;
        for (float v : out) peak = std::max(peak, std::fabs(v));
        if (mix == 1.0f) {
            // The upper bound allows only for float rounding. The lower one makes sure the limiter
            // holds the signal down without muting it.
            EXPECT_LE(peak, kLimiterPostGain * (1.0f + 1e-5f));
            EXPECT_GT(peak, 0.8f);
        } else {
            // With the limiter mixed out, the overload must reach the device.
            EXPECT_GT(peak, 3.0f);
        }
    }
}

namespace {

// One second through a stream whose delay line keeps what it is fed (mix
// 0.5, feedback 0.9), in device buffers of 512 frames.
std::vector<float> spiked_render(std::vector<float> spike, float limiter_mix, std::size_t at = 10000) {
    FakeHost host;
    Engine e;
    // High feedback makes a leak visible: a non-finite value that got into the delay line would
    // come back on each repeat instead of dying away.
    e.delay_mix.set(0.5f);
    e.feedback.set(0.9f);
    e.limiter_mix.set(limiter_mix);
    std::unique_ptr<platform::audio::OutputStream> keep;
    // Frame 10000 falls 272 frames into the twentieth buffer of 512, so the spike lands inside a
    // buffer and not on its edge.
    auto* s = open(host, e.setup(std::make_unique<SpikedTone>(at, std::move(spike))), SampleFormat::F32, keep);
    return render_all<float>(s, kRate, 512);
}

} // namespace

// A NaN or infinity out of the mixer never reaches the DC blockers, the
// delay or the limiter: it plays as a silent sample, and everything after
// it is what a zero there would have given.
TEST(RenderCallback, NonFiniteMixerSamplesPlayAsSilence) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float mix : {1.0f, 0.0f}) {
        // The reference has its spike frame replaced by zero. The plain tone would not do, since
        // it has a sample of its own there.
        const auto zero = spiked_render({0.0f}, mix);
        for (float bad : {nan, inf, -inf}) {
            const auto out = spiked_render({bad}, mix);
            ASSERT_EQ(out.size(), zero.size());
            std::size_t differing = 0;
            // A NaN on either side counts as differing because it equals nothing. Counting first
            // gives one failure message instead of up to 96000.
            for (std::size_t i = 0; i < out.size(); ++i) differing += !(out[i] == zero[i]);
            EXPECT_EQ(differing, 0u) << bad << " limiter mix " << mix;
        }
    }
}

// Finite samples that overflow inside the chain (the DC blocker's
// difference of +3e38 and -3e38): the post chain and the limiter start
// afresh within the block, so what follows is finite and audible.
TEST(RenderCallback, ChainRecoversWithinABlockFromAnOverflow) {
    constexpr std::size_t at = 10000;
    for (float mix : {1.0f, 0.0f}) {
        // Both samples are finite and pass a check on the mixer's output, but their difference of
        // 6e38 exceeds the largest float, about 3.4e38.
        const auto out = spiked_render({3e38f, -3e38f}, mix, at);
        std::size_t non_finite = 0;
        // The whole output is checked, including the block in which the overflow happens.
        for (float v : out) non_finite += !std::isfinite(v);
        EXPECT_EQ(non_finite, 0u) << "limiter mix " << mix;
        // Every 10 ms from two blocks after the overflow carries the tone.
        for (std::size_t from = at + 2 * 64 + 96; from + 480 <= kRate; from += 480) {
            // Each window of 480 frames holds nearly four periods of the tone, so its peak is a
            // fair sign that the signal is back. Only the left channel is read.
            float peak = 0.0f;
            for (std::size_t f = from; f < from + 480; ++f) peak = std::max(peak, std::fabs(out[2 * f]));
            ASSERT_GT(peak, 0.1f) << "limiter mix " << mix << " frame " << from;
        }
    }
}

// After a NaN has gone through them, a reset makes both stages what a
// fresh one would be (the limiter stage's weights settled: a settled
// smoother rests up to about 2e-5 short of its target).
TEST(MasterChain, ResetClearsWhatANaNLeft) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Shared delay_time{0.01f}, tone{0.5f}, feedback{0.9f}, delay_mix{0.5f};
    for (float mix : {1.0f, 0.0f}) {
        Shared limiter_mix{mix};
        // Each pair shares the same controls, so after the reset only leftover internal state can
        // make the two stages differ.
        PostChain post(kRate, delay_time, tone, feedback, delay_mix),
            fresh_post(kRate, delay_time, tone, feedback, delay_mix);
        LimiterStage limiter(kRate, limiter_mix), fresh_limiter(kRate, limiter_mix);
        // Only the fresh limiter is run in. The other one must come out of reset() with its
        // weights already settled, without any frames to get there.
        for (int k = 0; k < 20000; ++k) fresh_limiter.process_frame(0.0f, 0.0f); // weights settle
        post.process_frame(nan, nan);
        limiter.process_frame(nan, nan);
        for (int k = 0; k < 100; ++k) {
            // Shows that the post chain does not heal by itself: a hundred good frames later it
            // still gives NaN, so the clean output further down is the work of reset().
            ASSERT_TRUE(std::isnan(post.process_frame(0.1f, 0.1f).left));
            limiter.process_frame(0.1f, 0.1f);
        }
        post.reset();
        limiter.reset();
        for (int k = 0; k < 5000; ++k) {
            const float x = 0.5f * std::sin(0.01f * static_cast<float>(k));
            const auto p = post.process_frame(x, -x);
            const auto q = fresh_post.process_frame(x, -x);
            // The post chain must match bit for bit; only the limiter is given a tolerance, just
            // above the gap its smoother may leave.
            ASSERT_EQ(p.left, q.left) << k;
            ASSERT_EQ(p.right, q.right) << k;
            const auto l = limiter.process_frame(x, -x);
            const auto m = fresh_limiter.process_frame(x, -x);
            ASSERT_NEAR(l.left, m.left, 3e-5f) << "limiter mix " << mix << " frame " << k;
            ASSERT_NEAR(l.right, m.right, 3e-5f) << "limiter mix " << mix << " frame " << k;
        }
    }
}

// Follows samples from the device buffer into the ring and the tap from claim to release. The
// order of pumps matters: idle, then overfull, then one frame into the drained ring.
TEST(RecordingTap, PushesWholeFramesOnlyWhileRecording) {
    auto recording = std::make_shared<std::atomic<bool>>(false);
    auto ring = std::make_shared<RecordingTap::Ring>(7); // room for three frames and a half
    auto claimed = std::make_shared<std::atomic<bool>>(false);
    FakeHost host;
    Engine e;
    e.limiter_mix.set(0.0f);
    // 64 frames are more than the 19 pumped below, so the source does not run into its trailing
    // silence and the signs stay meaningful.
    std::vector<std::array<float, 2>> frames(64, {0.5f, -0.25f});
    auto setup = e.setup(std::make_unique<Frames>(frames));
    setup.tap = RecordingTap::claim(recording, ring, claimed);
    ASSERT_TRUE(setup.tap);
    EXPECT_TRUE(claimed->load());
    EXPECT_FALSE(RecordingTap::claim(recording, ring, claimed)); // one holder at a time
    std::unique_ptr<platform::audio::OutputStream> keep;
    // The tap moves with the setup into the stream, which from here on holds the claim.
    auto* s = open(host, std::move(setup), SampleFormat::F32, keep);

    s->pump(8);
    EXPECT_EQ(ring->size(), 0u); // not recording
    recording->store(true);
    // The fourth frame would need two places and only one is free. Storing its left sample alone
    // would shift each later frame by one channel.
    const auto out = s->pump_as<float>(10);
    EXPECT_EQ(ring->size(), 6u); // three whole frames; the rest dropped whole
    std::int32_t got[8];
    ASSERT_EQ(ring->pop(got, 8), 6u);
    for (int f = 0; f < 3; ++f) {
        // The ring must hold the same samples the device received, converted by to_recording, not
        // a signal taken from earlier in the chain.
        EXPECT_EQ(got[2 * f], to_recording(out[2 * f])) << f;
        EXPECT_EQ(got[2 * f + 1], to_recording(out[2 * f + 1])) << f;
        EXPECT_GE(got[2 * f], 0); // left stays left
        EXPECT_LE(got[2 * f + 1], 0);
    }
    // With the ring drained, one more frame must fit and start with its left sample; a half frame
    // left over from the overflow would show here as swapped signs.
    s->pump(1);
    ASSERT_EQ(ring->pop(got, 8), 2u);
    EXPECT_GE(got[0], 0);
    EXPECT_LE(got[1], 0);
    keep.reset();
    EXPECT_FALSE(claimed->load()); // the tap went with the stream
}

// The first error is both printed and sent; the second is printed but not sent, so failures_sent
// stays at 1.
TEST(StreamErrors, EveryErrorIsPrintedAndOnlyTheFirstReported) {
    FakeHost host;
    Engine e;
    std::unique_ptr<platform::audio::OutputStream> keep;
    auto* s = open(host, e.setup(e.scripted_mixer()), SampleFormat::F32, keep);
    testing::internal::CaptureStderr();
    s->inject_error("device vanished", true);
    s->inject_error("still gone");
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "an error occurred on stream: device vanished\nan error occurred on stream: still gone\n");
    EXPECT_EQ(e.failures_sent, 1);
    EXPECT_EQ(e.failure_messages, std::vector<std::string>{"device vanished"});

    StreamErrorState closed;
    // A send that returns false stands for a receiver that has gone. The error must still be
    // marked as reported.
    closed.send = [](const platform::audio::StreamError&, std::uint32_t) { return false; };
    testing::internal::CaptureStderr();
    stream_error_callback(closed, {"x", false}); // a closed channel is ignored
    // Ends the capture started above; the text itself is not checked here.
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(closed.error_reported->load());
}

TEST(BuildStream, FailuresCarryTheirTexts) {
    FakeHost host;
    Engine e;
    auto device = host.default_output_device();
    {
        // The limit applies to the mixer's own nine outputs; the device still has two channels.
        auto r = build_stream(*device, SampleFormat::F32,
                              e.setup(std::make_unique<Frames>(std::vector<std::array<float, 2>>{}, 9)));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "RT callback channel count exceeds inline limit (in: 0, out: 9, limit: 8)");
    }
    {
        auto setup = e.setup(std::make_unique<Frames>(std::vector<std::array<float, 2>>{}));
        setup.config.sample_rate = 0;
        auto r = build_stream(*device, SampleFormat::F32, std::move(setup));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Sample rate cannot be zero");
    }
    {
        auto r = build_stream(*device, SampleFormat::I32,
                              e.setup(std::make_unique<Frames>(std::vector<std::array<float, 2>>{})));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Unsupported sample format");
    }
    {
        // The host is shared by all the cases, so its scripted failure is set last: the three
        // before it must fail for their own reasons.
        host.script().build_error = "The device is busy";
        auto r = build_stream(*device, SampleFormat::F32,
                              e.setup(std::make_unique<Frames>(std::vector<std::array<float, 2>>{})));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "The device is busy");
    }
}

TEST(RenderCallback, TakesNoLockAndAllocatesNothing) {
    FakeHost host;
    Engine e;
    e.delay_mix.set(0.3f);
    std::unique_ptr<platform::audio::OutputStream> keep;
    auto* s = open(host, e.setup(e.scripted_mixer()), SampleFormat::I16, keep);
    // Sized for the largest render below, 2048 stereo frames.
    std::vector<std::int16_t> buffer(2 * 2048);
    // The wrapper refers to the stream's callback through cref, so `s` has to stay alive as long
    // as `callback` is used.
    auto callback = tests::support::rt_watched(std::cref(s->render_callback()));
    auto render = [&](std::size_t frames) { callback(OutputBuffer{buffer.data(), frames * 2, SampleFormat::I16}); };
    // Building the stream and the wrapper allocates, so the counts are cleared only once
    // everything is in place.
    tests::support::rt_reset();
    // The pushes allocate, but outside the watched callback, so they do not count. The rounds
    // render 14 * 2048 + 26 * 333 = 37330 frames, past the end of the last scripted event at 0.521
    // s (25008 frames). Round 39 renders 2048 frames, enough for the events it pushes, which end
    // within 960. Fewer or shorter rounds could leave events running and in_flight() above zero.
    for (int round = 0; round < 40; ++round) {
        // Start new events (some at once, some later), finish old ones, swap the slot's unit.
        e.seq.push_relative(0.0, 0.01, Fade::Smooth, 0.002, 0.002, std::make_unique<Tone>(330.0f, 0.3f));
        e.seq.push_relative(0.005, 0.02, Fade::Smooth, 0.002, 0.002, std::make_unique<Tone>(440.0f, 0.3f));
        if (round % 10 == 3) {
            auto unit = std::make_unique<dsp::graph::Pass>(2);
            // The rate is set before the unit is handed over, while this thread still owns it.
            unit->set_sample_rate(kRate);
            e.slot->set(Fade::Smooth, 0.005, std::move(unit));
        }
        render(round % 3 == 0 ? 2048 : 333);
    }
    // Has to come before the in_flight() check, since it takes back the finished units.
    e.seq.collect();
    EXPECT_EQ(tests::support::rt_counts().total(), 0) << tests::support::rt_report();
    EXPECT_EQ(e.seq.dropped(), 0u);
    EXPECT_EQ(e.seq.in_flight(), 0u); // every finished unit came back and was freed here
}

// Real clock: the whole render path on the JACK dummy server that
// tools/run-tests starts, for one second of the server's own time: every
// frame the server runs is rendered once.
TEST(RealClock, StreamOnJackRendersAtTheDeviceRate) {
    TV_REQUIRE_JACK_SERVER();
    class Counter final : public dsp::graph::Unit {
    public:
        explicit Counter(std::atomic<std::uint64_t>* frames) : frames_(frames) {}
        std::size_t inputs() const override { return 0; }
        std::size_t outputs() const override { return 2; }
        void tick(const float*, float* out) override { out[0] = out[1] = 0.0f; }
        // Counts whole blocks, while tick() counts nothing, so the total is right only if the
        // stream renders through process().
        void process(std::size_t n, const float* const*, float* const* out) override {
            std::fill_n(out[0], n, 0.0f);
            std::fill_n(out[1], n, 0.0f);
            frames_->fetch_add(n, std::memory_order_release);
        }

    private:
        std::atomic<std::uint64_t>* frames_;
    };
    tests::support::JackFrameClock clock;
    ASSERT_EQ(clock.error(), "");
    auto host = platform::audio::make_rtaudio_host();
    auto device = host->default_output_device();
    ASSERT_TRUE(device);
    auto config = device->default_output_config();
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->sample_rate, clock.sample_rate());
    // Declared before the stream, so it outlives the callback that adds to it.
    std::atomic<std::uint64_t> frames{0};
    Engine e;
    auto setup = e.setup(std::make_unique<Counter>(&frames), config->channels);
    // Replaces the fixed 48000 Hz configuration with the device's own, so that the stream and the
    // server's clock count at the same rate.
    setup.config = StreamConfig{config->channels, config->sample_rate, {}};
    auto stream = build_stream(*device, config->format, std::move(setup));
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE(stream.value()->play());
    // Asking for sample_rate() frames makes the run last one second of server time, whatever the
    // rate is.
    const auto run = tests::support::count_against(clock, frames, clock.sample_rate());
    ASSERT_FALSE(run.timed_out) << "the stream or the server stalled";
    // Each end of the count may be one server cycle apart.
    EXPECT_NEAR(static_cast<double>(run.counted), static_cast<double>(run.server), 2.0 * clock.period());
    EXPECT_EQ(e.failures_sent, 0);
}
