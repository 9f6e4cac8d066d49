// Grains and envelopes through the mixer and the master chain on the fake
// host, written to demo/playback_core.wav in the build folder to listen to.
#include "audio_engine/stream/stream.hpp"
#include "dsp/mixer/envelope.hpp"
#include "dsp/window/window_table.hpp"
#include "platform/audio/fake_host.hpp"
#include "tests/dsp/mixer/mixer_rig.hpp"
#include "tests/dsp/mixer/render_fixture.hpp"
#include "tests/support/audio_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

namespace dsp::mixer {
namespace {

using testing::kRate;
using testing::Rig;

// A corpus of four tones with decaying partials, one per 0.5 s segment.
std::shared_ptr<core::audio_io::AudioData> four_tone_corpus() {
    auto a = std::make_shared<core::audio_io::AudioData>();
    // Tone n starts at frame 24000 * n, and the corpus is 96000 frames long. Time restarts with
    // each tone, which therefore decays from full level to exp(-1.5), about 0.22, by its end.
    const std::size_t seg = 24000;
    const double freqs[] = {220.0, 277.18, 329.63, 440.0};
    for (double f : freqs)
        for (std::size_t i = 0; i < seg; ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double env = std::exp(-3.0 * t);
            a->mid.push_back(
                static_cast<float>(0.5 * env * (std::sin(2 * M_PI * f * t) + 0.3 * std::sin(4 * M_PI * f * t))));
            // Side runs 1% sharp, 222.2 Hz against 220, so its phase drifts against mid.
            a->side.push_back(static_cast<float>(0.1 * env * std::sin(2 * M_PI * f * 1.01 * t)));
        }
    a->sample_rate = 48000;
    a->channels = 2;
    return a;
}

std::unique_ptr<GrainEnvelope> envelope(std::shared_ptr<const window::WindowTable> table, float duration) {
    auto e = std::make_unique<GrainEnvelope>();
    e->table = std::move(table);
    e->duration = duration;
    e->sample_rate = static_cast<float>(kRate);
    return e;
}

TEST(PlaybackCoreOffline, GrainCloudThroughTheMasterChain) {
    Rig rig;
    rig.audio = four_tone_corpus();
    auto gauss = window::WindowTable::create({[] {
                     window::Frame f(2048);
                     for (std::size_t i = 0; i < f.size(); ++i) {
                         // x runs from about -2.78 to 2.78, so the bell peaks near 1 in the middle
                         // and still has about 0.021 at both ends.
                         const float x = (static_cast<float>(i) / 2047.0f - 0.5f) / 0.18f;
                         f[i] = std::exp(-0.5f * x * x);
                     }
                     return f;
                 }()})
                     .value();
    rig.shared.cloud.enabled.store(true);
    rig.shared.cloud_env_active.store(true);
    rig.shared.density_gain.store(0.8f);

    // Cloud: 80 grains over 4 s, 60-250 ms, random segment, pan and rate.
    std::mt19937 rng(7);
    // The seed fixes the sequence of draws, and each grain takes five in turn: length, segment,
    // start, pan and rate. Adding or reordering a draw changes the later grains and with them the
    // fixture.
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int k = 0; k < 80; ++k) {
        const double start = 0.05 * k;
        const float dur = 0.06f + 0.19f * u(rng);
        // The cast truncates before the multiplication, so this is a tone boundary. Scaling by
        // 3.99 keeps the index in 0 to 3: a draw of 0.6 gives 2.394, then 2, then frame 48000.
        const std::uint64_t seg = static_cast<std::uint64_t>(u(rng) * 3.99f) * 24000;
        SegmentGrainParams p;
        p.audio = rig.audio;
        p.start = seg + static_cast<std::uint64_t>(u(rng) * 12000);
        // Rate can reach 2.0, where a grain reads twice as many source frames as it plays, hence
        // the factor 2: 0.1 s gets a range of 9600 frames.
        p.end = p.start + static_cast<std::uint64_t>(dur * kRate * 2);
        p.pan = u(rng) * 2 - 1;
        p.level = 0.5f;
        p.rate = 0.5f + 1.5f * u(rng);
        p.output_rate = static_cast<float>(kRate);
        p.reverse = k % 5 == 0;
        rig.grain_bus.push(start, start + dur, graph::Fade::Smooth, 0.002, 0.002,
                           std::make_unique<SegmentGrain>(std::move(p)));
        // The envelope has its own sequencer but the same times and fades, so it stays aligned
        // with its grain.
        rig.cloud_envelope.push(start, start + dur, graph::Fade::Smooth, 0.002, 0.002, envelope(gauss, dur));
    }
    // A slot loop under the cloud.
    for (int rep = 0; rep < 8; ++rep) {
        const double start = 0.5 * rep;
        // The last tone is exactly 0.5 s long, so eight repeats laid end to end fill 4 s.
        rig.slots[1]->push(start, start + 0.5, graph::Fade::Smooth, 0.005, 0.005, rig.grain(24000 * 3, 24000 * 4));
    }

    audio_engine::stream::StreamSetup setup;
    setup.errors.send = [](const platform::audio::StreamError&, std::uint32_t) { return true; };
    setup.errors.expected_sample_rate = 48000;
    setup.config = platform::audio::StreamConfig{2, 48000, 256};
    setup.device_channels = 2;
    // The mixer leaves the rig here, so rig.render() is no longer usable; the sequencers in rig
    // still feed it.
    setup.mixer = std::move(rig.mixer);
    setup.running = std::make_shared<std::atomic<bool>>(true);
    setup.delay_time = graph::Shared(0.25f);
    setup.limiter_mix = graph::Shared(1.0f);
    setup.delay_tone = graph::Shared(0.5f);
    setup.delay_feedback = graph::Shared(0.3f);
    setup.delay_mix = graph::Shared(0.15f);
    platform::audio::FakeHost host;
    auto device = host.default_output_device();
    auto stream = audio_engine::stream::build_stream(*device, platform::audio::SampleFormat::F32, std::move(setup));
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE((*stream)->play());

    // Grains end by 4.2 s and the loop by 4.0 s, which leaves a tail for the delay. The loop below
    // pumps whole blocks, so 844 of them run and slightly more than 4.5 s comes out.
    const std::size_t total = static_cast<std::size_t>(4.5 * kRate);
    std::vector<double> interleaved;
    interleaved.reserve(2 * total);
    double energy = 0.0;
    for (std::size_t done = 0; done < total; done += 256) {
        for (float v : host.last_stream()->pump_as<float>(256)) {
            ASSERT_TRUE(std::isfinite(v));
            ASSERT_LE(std::fabs(v), 1.0f);
            energy += static_cast<double>(v) * v;
            interleaved.push_back(v);
        }
        rig.grain_bus.collect();
        rig.cloud_envelope.collect();
        rig.slots[1]->collect();
    }
    EXPECT_GT(energy / static_cast<double>(interleaved.size()), 1e-4);
    EXPECT_EQ(rig.grain_bus.dropped(), 0u);
    testing::expect_matches_fixture("playback_core", interleaved);

    // A failed EXPECT above does not end the test, so the WAV can still be written; a failed
    // ASSERT in the loop returns before this point.
    std::filesystem::create_directories("demo");
    tests::support::write_file("demo/playback_core.wav",
                               tests::support::make_wav({48000, 2, 16, false, false}, interleaved));
}

// Hann and triangle agree at the ends and in the middle but differ between: at x = 0.125 they give
// about 0.146 and 0.25, so a morph between the frames changes the result.
window::WindowTableShare two_frame_table() {
    window::Frame hann(1024), tri(1024);
    for (std::size_t i = 0; i < hann.size(); ++i) {
        const float x = static_cast<float>(i) / 1023.0f;
        hann[i] = 0.5f - 0.5f * std::cos(2.0f * static_cast<float>(M_PI) * x);
        tri[i] = 1.0f - std::fabs(2.0f * x - 1.0f);
    }
    return window::WindowTable::create({hann, tri}).value();
}

// Long grains that follow their layer's live rate, grains windowed by their
// own table, and envelopes blending two window frames: the paths the cloud
// of short grains above does not take.
TEST(PlaybackCoreOffline, FollowingAndWindowedGrainsThroughTheMixer) {
    Rig rig;
    rig.audio = four_tone_corpus();
    const auto table = two_frame_table();
    rig.shared.cloud.enabled.store(true);
    rig.shared.cloud_env_active.store(true);
    // The live rate of 1.25 differs from the 0.75 given to each grain, so following the layer
    // gives other audio than keeping the grain's own rate.
    rig.shared.layer_rates[0].store(1.25f);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int k = 0; k < 24; ++k) {
        const double start = 0.12 * k;
        const float dur = 0.5f + 0.5f * u(rng);
        SegmentGrainParams p;
        p.audio = rig.audio;
        // Start is at most 48000 and the range is 48000 frames, so it stays inside the corpus.
        p.start = static_cast<std::uint64_t>(u(rng) * 24000.0f * 2.0f);
        p.end = p.start + 24000 * 2;
        p.pan = u(rng) * 2 - 1;
        p.level = 0.4f;
        p.rate = 0.75f;
        p.output_rate = static_cast<float>(kRate);
        p.width = 0.5f + u(rng);
        p.reverse = k % 3 == 1;
        // Even grains follow the layer rate and odd ones use their own window. Reversal has a
        // period of 3, so both kinds get it, as at k = 4 and k = 1.
        if (k % 2 == 0) {
            p.live_rate = rig.shared.layer_rates[0];
            p.follow_live_rate = true;
        } else {
            p.table = table;
            p.morph = 0.6f;
            p.window_duration = dur;
            p.window_offset = 0.25f;
        }
        auto env = envelope(table, dur * 0.8f);
        env->morph = 0.3f;
        env->offset = 0.1f * static_cast<float>(k % 4);
        // Reversed envelopes come at k = 3, 7 and so on, so they pair an offset of 0.3 with a
        // grain that has its own window.
        env->reverse = k % 4 == 3;
        rig.grain_bus.push(start, start + dur, graph::Fade::Smooth, 0.002, 0.002,
                           std::make_unique<SegmentGrain>(std::move(p)));
        rig.cloud_envelope.push(start, start + dur, graph::Fade::Smooth, 0.01, 0.01, std::move(env));
    }
    std::vector<double> out;
    // 2250 blocks make 3 s. The last grain starts at 2.76 s and lasts at least 0.5 s, so the
    // render stops before its event ends.
    for (int block = 0; block < 3 * 48000 / 64; ++block) {
        for (float v : rig.render(64, 64)) out.push_back(v);
        rig.grain_bus.collect();
        rig.cloud_envelope.collect();
    }
    double energy = 0.0;
    for (double v : out) energy += v * v;
    EXPECT_GT(energy / static_cast<double>(out.size()), 1e-4);
    testing::expect_matches_fixture("following_and_windowed", out);
}

} // namespace
} // namespace dsp::mixer
