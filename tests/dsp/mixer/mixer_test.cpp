/*
 * Checks the mixer by relations between renders, such as equal output for different block sizes or
 * a mono result that matches the stereo mean, and by the clocks and statistics it publishes. A
 * test builds fresh rigs, queues grains or sets shared cells, renders and then compares. Rigs
 * given the same events can be compared sample by sample, since their source noise is identical
 * and no mixer state carries over.
 */
#include "dsp/mixer/segment_mixer.hpp"
#include "tests/dsp/mixer/mixer_rig.hpp"

#include "core/types/audio_data.hpp"
#include "dsp/graph/pass.hpp"
#include "dsp/mixer/cloud_stats.hpp"
#include "dsp/mixer/envelope.hpp"
#include "dsp/mixer/grain.hpp"
#include "dsp/window/window_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace dsp::mixer {
namespace {

using testing::kRate;
using testing::Rig;

// Events overlap and do not all line up with blocks: the second slot grain starts at 0.01 s, frame
// 480, halfway through a block of 64.
void fill(Rig& rig, bool cloud) {
    rig.shared.cloud.enabled.store(cloud);
    rig.slots[0]->push(0.0, 0.05, graph::Fade::Smooth, 0.005, 0.005, rig.grain(0, 4800, -0.5f));
    rig.slots[2]->push(0.01, 0.08, graph::Fade::Linear, 0.002, 0.01, rig.grain(9600, 14400, 0.7f));
    rig.grain_bus.push(0.0, 0.06, graph::Fade::Smooth, 0.004, 0.004, rig.grain(20000, 24000));
    auto env = std::make_unique<GrainEnvelope>();
    env->table = window::build_default_window_table();
    env->duration = 0.06f;
    env->sample_rate = static_cast<float>(kRate);
    rig.cloud_envelope.push(0.0, 0.06, graph::Fade::Smooth, 0.004, 0.004, std::move(env));
    rig.shared.cloud_env_active.store(true);
}

// The comparison is exact, so state that advanced per block instead of per frame would fail here.
// Size 1 puts a block edge at every frame, and 37 does not divide 4800, so that run ends on a
// short block.
TEST(SegmentMixer, AudioDoesNotDependOnTheBlockSize) {
    for (bool cloud : {false, true}) {
        std::vector<std::vector<float>> runs;
        for (std::size_t block : {1u, 37u, 64u}) {
            Rig rig;
            fill(rig, cloud);
            runs.push_back(rig.render(4800, block));
        }
        EXPECT_EQ(runs[0], runs[1]) << cloud;
        EXPECT_EQ(runs[0], runs[2]) << cloud;
        // Silent runs would be equal too, so the first one must carry real signal.
        double energy = 0;
        for (float v : runs[0]) energy += v * v;
        EXPECT_GT(energy, 1.0);
    }
}

// The reference keeps the default output gain. A gain of 2.0 must give the reference samples,
// because it is clamped to 1.0, while 0.5 halves them.
TEST(SegmentMixer, CloudOffIsThePlainSlotSumTimesTheClampedGain) {
    Rig reference;
    reference.slots[1]->push(0.0, 1.0, graph::Fade::Linear, 0.0, 0.0, reference.grain(0, 4800));
    const auto plain = reference.render(256, 64);
    for (float gain : {2.0f, 0.5f}) {
        Rig rig;
        rig.shared.output_gain.store(gain);
        rig.slots[1]->push(0.0, 1.0, graph::Fade::Linear, 0.0, 0.0, rig.grain(0, 4800));
        const auto out = rig.render(256, 64);
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_FLOAT_EQ(
                out[i], std::fabs(plain[i] * std::min(gain, 1.0f)) < 1e-20f ? 0.0f : plain[i] * std::min(gain, 1.0f));
    }
}

TEST(SegmentMixer, NaNOrNegativeGainsSilence) {
    // The unary plus turns each lambda into a plain function pointer; without it the two closure
    // types differ and the list has no common type.
    for (auto set : {+[](Rig& r) { r.shared.output_gain.store(std::nanf("")); },
                     +[](Rig& r) { r.shared.density_gain.store(-1.0f); }}) {
        Rig rig;
        rig.shared.cloud.enabled.store(true);
        rig.grain_bus.push(0.0, 1.0, graph::Fade::Linear, 0.0, 0.0, rig.grain(0, 4800));
        set(rig);
        for (float v : rig.render(512, 64)) EXPECT_EQ(v, 0.0f);
    }
}

TEST(SegmentMixer, CloudClockRestartsAndFreezes) {
    Rig rig;
    rig.render(4800, 64);
    EXPECT_NEAR(rig.shared.loop_clock.load(), 0.1, 1e-9);
    EXPECT_EQ(rig.shared.cloud_clock.load(), 0.0);
    // A stale 5.0 shows that enabling restarts the clock: one block later it reads 64 / 48000,
    // about 0.00133, and not 5.00133.
    rig.shared.cloud_clock.store(5.0);
    rig.shared.cloud.enabled.store(true);
    rig.render(64, 64);
    EXPECT_NEAR(rig.shared.cloud_clock.load(), 64 / kRate, 1e-12);
    rig.shared.cloud.enabled.store(false);
    rig.render(640, 64);
    EXPECT_NEAR(rig.shared.cloud_clock.load(), 64 / kRate, 1e-12);
    EXPECT_NEAR(rig.shared.loop_clock.load(), (4800 + 64 + 640) / kRate, 1e-9);
}

// 1e-22 is still a normal float, far above the denormal range, so the zeros cannot come from the
// CPU's denormal handling.
TEST(SegmentMixer, TinyValuesLeaveAsZero) {
    Rig rig;
    auto a = std::make_shared<core::audio_io::AudioData>();
    a->mid.assign(4800, 1e-22f);
    a->side.assign(4800, 0.0f);
    a->sample_rate = 48000;
    rig.audio = a;
    rig.slots[0]->push(0.0, 1.0, graph::Fade::Linear, 0.0, 0.0, rig.grain(0, 4800));
    for (float v : rig.render(256, 64)) EXPECT_EQ(v, 0.0f);
}

TEST(SegmentMixer, SegmentStatisticsAndMeters) {
    Rig rig(3);
    rig.render(2048, 64);
    auto snap = rig.shared.stats->snapshot();
    EXPECT_EQ(snap.active_events, 0u);
    EXPECT_EQ(snap.avg_duration_ms, 0.0f);
    EXPECT_EQ(snap.sum_rms, 0.0f);
    EXPECT_EQ(snap.norm, 1.0f);

    // Segments 0 and 2 now count as active, while 1 stays at level 0 and does not. Their RMS
    // values of 0.25 add up to 0.5 without being scaled by level, and dividing by 2 gives 0.25.
    // Each lasts 4800 / 48000 s, or 100 ms.
    rig.shared.segment_params.set_level(0, 1.0f);
    rig.shared.segment_params.set_level(2, 0.5f);
    rig.slots[3]->push(0.0, 1.0, graph::Fade::Linear, 0.0, 0.0, rig.grain(0, 4800, 1.0f));
    rig.render(2048, 64);
    snap = rig.shared.stats->snapshot();
    EXPECT_EQ(snap.active_events, 2u);
    EXPECT_FLOAT_EQ(snap.sum_rms, 0.5f);
    EXPECT_FLOAT_EQ(snap.avg_rms, 0.25f);
    EXPECT_FLOAT_EQ(snap.avg_duration_ms, 100.0f);
    EXPECT_GT(snap.slot_meters[3], 0.0f);
    EXPECT_EQ(snap.slot_meters[0], 0.0f);
    EXPECT_GT(snap.meter_r, 0.0f);
    EXPECT_LT(snap.meter_l, 1e-6f); // cos(pi / 2) in f32 is not quite 0
    EXPECT_GT(snap.loop_peak, 0.0f);
    EXPECT_EQ(snap.loop_peak, snap.oneshot_peak);

    // No render follows, so reset() itself has to clear the published meters and the loop clock.
    rig.mixer->reset();
    snap = rig.shared.stats->snapshot();
    EXPECT_EQ(snap.slot_meters[3], 0.0f);
    EXPECT_EQ(snap.meter_r, 0.0f);
    EXPECT_EQ(rig.shared.loop_clock.load(), 0.0);
}

// Both conditions must hold: mode 0 keeps it off at rate 1.5, and mode 2 keeps it off at rate 1.0.
TEST(SegmentMixer, OversamplingActiveFollowsModeAndRates) {
    struct Case {
        std::uint8_t mode;
        float rate;
        bool active;
    };
    for (const Case& c : std::vector<Case>{{0, 1.5f, false}, {1, 1.5f, true}, {2, 1.5f, true}, {2, 1.0f, false}}) {
        Rig rig;
        rig.shared.oversampling_mode.store(c.mode);
        rig.shared.layer_rates[2].store(c.rate);
        rig.render(256, 64);
        EXPECT_EQ(rig.shared.stats->oversampling_active.load(), c.active) << int(c.mode) << " " << c.rate;
    }
}

// Each path gets its own rig because a tick advances the mixer; calls on one rig would compare
// different frames. 2000 ticks run past frame 480, where the second slot grain joins.
TEST(SegmentMixer, OneOutputTickIsTheMean) {
    for (bool cloud : {false, true}) {
        Rig stereo, single, mono;
        fill(stereo, cloud);
        fill(single, cloud);
        fill(mono, cloud);
        for (int k = 0; k < 2000; ++k) {
            float pair[2];
            stereo.mixer->tick(nullptr, pair);
            float one[1];
            single.mixer->tick_into(nullptr, one, 1);
            EXPECT_FLOAT_EQ(one[0], (pair[0] + pair[1]) / 2.0f) << cloud << " " << k;
            EXPECT_FLOAT_EQ(mono.mixer->source_mono(), (pair[0] + pair[1]) / 2.0f) << cloud << " " << k;
        }
    }
}

TEST(SegmentMixer, MonoOutputIsTheMean) {
    Rig a, b;
    fill(a, false);
    fill(b, false);
    const auto stereo = a.render(64, 64);
    std::vector<float> mono(64);
    float* o[1] = {mono.data()};
    b.mixer->render(64, o, 1);
    for (std::size_t i = 0; i < 64; ++i) EXPECT_FLOAT_EQ(mono[i], (stereo[2 * i] + stereo[2 * i + 1]) / 2.0f);
}

} // namespace
} // namespace dsp::mixer
