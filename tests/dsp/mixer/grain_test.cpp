/*
 * Checks two signal sources: a grain that plays a region of an audio buffer, and an envelope that
 * reads a window table by phase. The source holds its own frame numbers as samples, so an output
 * value tells which position was read and what gain was applied. Closed-form numbers pin down the
 * edge ramp, pan, width, rate and reverse play. The block forms, render, process and process_add,
 * are then held to bit-equal results against twins advanced with next_sample or next_value. One
 * test changes the rate from a second thread while blocks render and rebuilds afterwards which
 * rate was read at which frame.
 */
#include "dsp/mixer/envelope.hpp"
#include "dsp/mixer/grain.hpp"

#include "core/types/audio_data.hpp"
#include "dsp/window/window_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace dsp::mixer {
namespace {

// A ramp source: mid[i] = i (so reads show the position), side constant.
std::shared_ptr<core::audio_io::AudioData> ramp_source(std::size_t frames, float side = 0.0f,
                                                       std::uint32_t rate = 48000) {
    auto a = std::make_shared<core::audio_io::AudioData>();
    a->mid.resize(frames);
    // Float holds whole numbers exactly up to 2^24, so the ramp is free of rounding for the
    // lengths used here.
    std::iota(a->mid.begin(), a->mid.end(), 0.0f);
    a->side.assign(frames, side);
    a->sample_rate = rate;
    a->channels = 2;
    return a;
}

// The region is [start, end). The output rate equals the default rate of ramp_source, so at rate 1
// the position moves one source frame per output frame.
SegmentGrainParams params(std::shared_ptr<core::audio_io::AudioData> audio, std::uint64_t start, std::uint64_t end) {
    SegmentGrainParams p;
    p.audio = std::move(audio);
    p.start = start;
    p.end = end;
    p.output_rate = 48000.0f;
    return p;
}

TEST(SegmentGrain, ReadsTheSourceWithTheEdgeRamp) {
    SegmentGrain g(params(ramp_source(200), 100, 200));
    std::vector<graph::StereoFrame> out;
    for (int k = 0; k < 100; ++k) out.push_back(g.next_sample());
    EXPECT_EQ(out[0].left, 0.0f); // first frame silent
    // Frame 16 is halfway up the 32-frame ramp and reads position 116, giving 0.5 * 116 = 58.
    EXPECT_FLOAT_EQ(out[16].left, 0.5f * 116.0f);
    // The full source value, although a centred grain has pan gains of about 0.707: next_sample
    // returns the frame before panning, and callers multiply by left_gain() and right_gain()
    // themselves.
    EXPECT_FLOAT_EQ(out[40].left, 140.0f);
    EXPECT_FLOAT_EQ(out[68].left, 168.0f); // 32 frames before the end
    // Position 184 is 16 frames before the end at 200, so the closing ramp stands at 16/32.
    EXPECT_FLOAT_EQ(out[84].left, 184.0f * 16.0f / 32.0f);
    // Exactly 100 frames for a region of 100; later calls must stay silent instead of reading on.
    EXPECT_TRUE(g.finished());
    const auto after = g.next_sample();
    EXPECT_EQ(after.left, 0.0f);
    EXPECT_EQ(after.right, 0.0f);
}

TEST(SegmentGrain, EmptyRegionIsSilent) {
    // Start equals end, so the grain is finished before its first frame.
    SegmentGrain g(params(ramp_source(10), 5, 5));
    EXPECT_TRUE(g.finished());
    EXPECT_EQ(g.next_sample().left, 0.0f);
}

TEST(SegmentGrain, ReverseStartsAtTheLastFrameAndStopsBelowTheStart) {
    auto p = params(ramp_source(200), 100, 200);
    p.reverse = true;
    SegmentGrain g(std::move(p));
    // The end is exclusive, so reverse play begins at 200 - 1.
    EXPECT_EQ(g.position(), 199.0);
    int frames = 0;
    // The cap of 1000 keeps a grain that never finishes from hanging the test.
    while (!g.finished() && frames < 1000) {
        g.next_sample();
        ++frames;
    }
    EXPECT_EQ(frames, 100);
    // Frame 100 itself is still played; the grain ends once the position has stepped below it.
    EXPECT_LT(g.position(), 100.0);
    // In reverse, a reset goes back to the last frame of the region, not to its start.
    g.reset();
    EXPECT_EQ(g.position(), 199.0);
}

// Above 2^24 a float cannot hold odd whole numbers, so a position kept in float would repeat or
// skip frames. The region starts at the odd number 2^24 + 5.
TEST(SegmentGrain, PositionStaysExactPastTwoToThe24) {
    // Sparse on purpose: only the region is filled.
    const std::uint64_t start = (1ull << 24) + 5;
    auto a = std::make_shared<core::audio_io::AudioData>();
    a->mid.assign(start + 128, 0.0f);
    // Values count from the region start, which keeps them small and exact while the position
    // itself is large.
    for (std::uint64_t i = start; i < start + 128; ++i) a->mid[i] = static_cast<float>(i - start);
    a->side.assign(a->mid.size(), 0.0f);
    a->sample_rate = 48000;
    SegmentGrain g(params(a, start, start + 128));
    for (int k = 0; k < 64; ++k) {
        const auto s = g.next_sample();
        // After 64 frames the position is still more than 32 frames from the end, so the opening
        // ramp is the one gain in play.
        const float ramp = std::min(static_cast<float>(k) / 32.0f, 1.0f);
        EXPECT_FLOAT_EQ(s.left, ramp * static_cast<float>(k)) << k;
    }
}

TEST(SegmentGrain, WidthAndPan) {
    struct Case {
        float width, pan;
        float left_gain, right_gain;
    };
    const float c = 0.70710677f;
    // Centre pan gives both sides 0.7071, whose squares add up to 1. A pan of 2 gives the same
    // gains as 1, so pan is limited to its range, and width leaves the gains unchanged.
    for (const Case& k : std::vector<Case>{{1, 0, c, c}, {1, -1, 1, 0}, {1, 1, 0, 1}, {1, 2, 0, 1}, {0, 0, c, c}}) {
        auto p = params(ramp_source(100, 0.5f), 0, 100);
        p.width = k.width;
        p.pan = k.pan;
        SegmentGrain g(std::move(p));
        EXPECT_NEAR(g.left_gain(), k.left_gain, 1e-6f);
        EXPECT_NEAR(g.right_gain(), k.right_gain, 1e-6f);
    }
    auto p = params(ramp_source(100, 0.5f), 0, 100);
    p.width = 0.0f;
    SegmentGrain mid_only(p);
    // The first grain was built from the parameters before this change and keeps its width of 0.
    p.width = 2.0f;
    SegmentGrain doubled(p);
    // Forty frames take both grains past the 32-frame ramp, so the next frame reads position 40 at
    // full gain.
    for (int i = 0; i < 40; ++i) {
        mid_only.next_sample();
        doubled.next_sample();
    }
    const auto a = mid_only.next_sample();
    const auto b = doubled.next_sample();
    EXPECT_FLOAT_EQ(a.left, 40.0f);
    EXPECT_FLOAT_EQ(a.right, 40.0f);
    // Width scales the side signal: 40 + 2 * 0.5 on the left and 40 - 2 * 0.5 on the right. With
    // width 0 both channels are the plain mid value of 40.
    EXPECT_FLOAT_EQ(b.left, 41.0f);
    EXPECT_FLOAT_EQ(b.right, 39.0f);
}

TEST(SegmentGrain, FollowsTheLiveRateAboveItsThreshold) {
    F32Cell rate(1.0f);
    auto p = params(ramp_source(1000), 0, 1000);
    // The copy in the parameters shares its value with the local cell, so later stores reach the
    // running grain.
    p.live_rate = rate;
    p.follow_live_rate = true;
    SegmentGrain g(p);
    // A move of 0.00005 is too small to be taken up and the step stays at 1.
    rate.store(1.00005f);
    g.next_sample();
    EXPECT_EQ(g.step(), 1.0f);
    rate.store(1.5f);
    g.next_sample();
    EXPECT_EQ(g.step(), 1.5f);
    // The live rate is limited on reading: 9 becomes 4.
    rate.store(9.0f);
    g.next_sample();
    EXPECT_EQ(g.rate(), 4.0f);

    // A grain this quiet does not follow the cell, so its step stays at 1 although the cell holds
    // 2.
    p.level = 0.005f;
    SegmentGrain quiet(p);
    rate.store(2.0f);
    quiet.next_sample();
    EXPECT_EQ(quiet.step(), 1.0f);
}

TEST(SegmentGrain, MonoAndNoOutputForms) {
    auto p = params(ramp_source(100, 0.25f), 0, 100);
    p.pan = 0.5f;
    SegmentGrain stereo(p), mono(p), none(p);
    std::vector<float> l(64), r(64), m(64);
    float* so[2] = {l.data(), r.data()};
    float* mo[1] = {m.data()};
    stereo.render(64, so, 2);
    mono.render(64, mo, 1);
    // With no output buffers the grain must still advance by 64 frames, or it would fall out of
    // step with its twins.
    none.render(64, nullptr, 0);
    for (int i = 0; i < 64; ++i) EXPECT_FLOAT_EQ(m[i], (l[i] + r[i]) / 2.0f);
    EXPECT_EQ(none.position(), stereo.position());
}

// One output asked of a frame: the mean of the two panned outputs, through
// every single-frame form; two outputs: the panned pair.
TEST(SegmentGrain, OneOutputTickIsTheMeanOfThePannedPair) {
    // The large side value and the pan off centre make the two channels clearly different. With
    // equal channels, a form that returned just one of them would also pass for the mean.
    auto p = params(ramp_source(200, 30.0f), 10, 190);
    p.pan = 0.6f;
    p.width = 1.5f;
    SegmentGrain reference(p), single(p), mono(p), pair(p);
    int differing = 0;
    for (int k = 0; k < 120; ++k) {
        const auto s = reference.next_sample();
        // The expected pair is built by hand, since next_sample leaves the pan gains to the
        // caller.
        const float l = s.left * reference.left_gain(), r = s.right * reference.right_gain();
        differing += l != r;
        float one[1];
        single.tick_into(nullptr, one, 1);
        EXPECT_FLOAT_EQ(one[0], (l + r) / 2.0f) << k;
        EXPECT_FLOAT_EQ(mono.source_mono(), (l + r) / 2.0f) << k;
        float two[2];
        pair.tick_into(nullptr, two, 2);
        EXPECT_EQ(two[0], l);
        EXPECT_EQ(two[1], r);
    }
    // Guards the test itself: the mean proves something only on frames where left and right
    // differ. The silent first frame is one where they do not.
    EXPECT_GT(differing, 100);
}

TEST(SegmentGrain, BlockRenderMatchesFrameByFrame) {
    // Rates whose position sums are exact and ones that round: a tiny step
    // far into a long source, and a position left off the step's grid by an
    // earlier, finer rate.
    struct Case {
        std::uint64_t start;
        float rate;
        float later_rate; // taken up from block 10 on
    };
    const std::uint64_t far = (1ull << 24) + 5;
    auto near_source = ramp_source(5000, 0.25f);
    auto far_source = std::make_shared<core::audio_io::AudioData>();
    far_source->mid.assign(far + 5000, 0.0f);
    for (std::uint64_t i = far; i < far + 5000; ++i) far_source->mid[i] = static_cast<float>(i - far);
    far_source->side.assign(far_source->mid.size(), 0.25f);
    far_source->sample_rate = 48000;
    for (const Case c :
         {Case{100, 1.37f, 1.37f}, Case{100, 0.0173f, 0.0173f}, Case{100, 3.9f, 3.9f}, Case{100, 0.3f, 1.37f},
          Case{far, 0.0113f, 0.0113f}, Case{far, 1.37f, 0.0113f}, Case{far, 0.3f, 1.37f}}) {
        for (bool reverse : {false, true}) {
            F32Cell live(c.rate);
            // At the fastest rate, 3.9, the 3900 source frames last about 1000 output frames, so
            // block 15 crosses the end and later blocks check the silence after it.
            auto p = params(c.start == far ? far_source : near_source, c.start, c.start + 3900);
            p.reverse = reverse;
            p.rate = c.rate;
            p.pan = 0.3f;
            p.live_rate = live;
            p.follow_live_rate = true;
            SegmentGrain blocks(p), frames(p);
            std::vector<float> l(64), r(64);
            float* o[2] = {l.data(), r.data()};
            // Past the 32-frame ramp even at the tiny steps.
            for (int b = 0; b < 120; ++b) {
                // Stored between blocks, so both twins, which share this cell, see the new rate on
                // the same frame, number 640.
                if (b == 10) live.store(c.later_rate);
                blocks.render(64, o, 2);
                for (int k = 0; k < 64; ++k) {
                    const auto s = frames.next_sample();
                    // Exact comparison on purpose: the block form must round just as the
                    // single-frame form does, not merely come close.
                    ASSERT_EQ(l[k], s.left * frames.left_gain())
                        << c.start << " " << c.rate << " " << reverse << " " << b << " " << k;
                    ASSERT_EQ(r[k], s.right * frames.right_gain());
                }
                // The position is compared as well because past the end of the region both outputs
                // are zero and would hide a drift.
                ASSERT_EQ(blocks.position(), frames.position()) << c.start << " " << c.rate << " " << b;
            }
        }
    }

    // A rate stored while a block renders starts on the frame after the
    // store. Another thread keeps switching the cell between two rates; a
    // twin replays the blocks frame by frame, each frame given the rate that
    // the next frame's output shows it read. Blocks rendered and blocks added
    // must both match the replay, with rate changes taken up inside steady
    // blocks, not only on their first frames.
    const float rates[2] = {0.3f, 1.37f};
    F32Cell switching(rates[0]);
    // Joined however the test ends.
    std::jthread writer([&](std::stop_token stop) {
        // Random waits of up to 3 microseconds, from a fixed seed, spread the switches over
        // different places within a block.
        std::minstd_rand rng(5);
        for (unsigned i = 0; !stop.stop_requested(); ++i) {
            switching.store(rates[i % 2]);
            const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(rng() % 3000);
            // Spins instead of sleeping, as a sleep usually lasts much longer than the few
            // microseconds wanted.
            while (std::chrono::steady_clock::now() < until) {
            }
        }
    });
    constexpr std::uint64_t kStart = 100, kEnd = 4000;
    int inside[2] = {0, 0}; // changes inside steady blocks: rendered, added
    // Until both forms have shown one; a machine busy with other work may
    // take many rounds to run the writer while a block renders.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int round = 0; (inside[0] == 0 || inside[1] == 0) && std::chrono::steady_clock::now() < give_up; ++round) {
        // Odd rounds add and even rounds render; the direction flips every two rounds, so four
        // rounds cover both forms in both directions.
        const bool add = round % 2 == 1;
        auto p = params(near_source, kStart, kEnd);
        p.rate = rates[0];
        p.pan = 0.3f;
        p.reverse = round % 4 >= 2;
        p.live_rate = switching;
        p.follow_live_rate = true;
        SegmentGrain block(p);
        std::vector<float> l, r;
        std::vector<float> bl(64), br(64), sl(64), sr(64);
        float* o[2] = {bl.data(), br.data()};
        float* scratch[2] = {sl.data(), sr.data()};
        for (int b = 0; b < 100; ++b) {
            if (add) {
                // process_add sums into the bus, so it is zeroed first; with a gain of 1 it then
                // holds just the output of the grain.
                std::fill(bl.begin(), bl.end(), 0.0f);
                std::fill(br.begin(), br.end(), 0.0f);
                block.process_add(64, nullptr, o, 1.0f, scratch);
            } else {
                block.render(64, o, 2);
            }
            l.insert(l.end(), bl.begin(), bl.end());
            r.insert(r.end(), br.begin(), br.end());
        }

        F32Cell replayed(rates[0]);
        auto q = p;
        // The replay needs a cell of its own: the shared one is still being switched by the writer
        // thread.
        q.live_rate = replayed;
        SegmentGrain replay(q);
        bool steady = false;
        // The last frame's read shows in no later frame.
        for (std::size_t k = 0; k + 1 < l.size(); ++k) {
            // If neither rate fits, this stays 0 and the comparison on the next frame fails. Where
            // both fit, as in the silence after the end, the first is taken.
            int choice = 0;
            for (int c = 0; c < 2; ++c) {
                replayed.store(rates[c]);
                // A trial copy, so that testing a rate does not move the replay itself.
                SegmentGrain ahead = replay;
                // This frame is output from the position already reached; the rate it reads moves
                // the position for the following frame. So the rate read at frame k can first be
                // seen in l[k + 1].
                ahead.next_sample();
                const auto s = ahead.next_sample();
                if (s.left * ahead.left_gain() == l[k + 1] && s.right * ahead.right_gain() == r[k + 1]) {
                    choice = c;
                    break;
                }
            }
            if (k % 64 == 0) {
                // Far enough from both ends for every frame of the block at either rate.
                const double at = replay.position();
                // A block of 64 frames at 1.37 covers about 88 source frames, well within the
                // margin of 258. The block therefore stays clear of both ramps in either
                // direction.
                steady = at - 258.0 >= static_cast<double>(kStart) + SegmentGrain::kEdgeRamp &&
                         at + 258.0 <= static_cast<double>(kEnd) - SegmentGrain::kEdgeRamp;
            }
            replayed.store(rates[choice]);
            // Kept from before the step, so the count below can tell whether this very frame took
            // up a new rate.
            const float before = replay.rate();
            const auto s = replay.next_sample();
            ASSERT_EQ(l[k], s.left * replay.left_gain()) << (add ? "added" : "rendered") << " frame " << k;
            ASSERT_EQ(r[k], s.right * replay.right_gain()) << (add ? "added" : "rendered") << " frame " << k;
            // The first frame of a block is left out, because a change seen there could also come
            // from reading the cell once per block. The bool picks the counter: 0 for rendered, 1
            // for added.
            if (steady && k % 64 != 0 && replay.rate() != before) ++inside[add];
        }
    }
    writer.request_stop();
    writer.join();
    // If the 30 seconds run out before a change has landed inside a block, the counter is still
    // zero and the test fails instead of passing unproven.
    EXPECT_GT(inside[0], 0) << "no rate change was taken up inside a rendered block";
    EXPECT_GT(inside[1], 0) << "no rate change was taken up inside an added block";
}

TEST(SegmentGrain, RegionPastTheAudioReadsSilenceAndEmptyAudioToo) {
    // The region lies wholly behind the 10 frames of audio, so each read must be checked against
    // the buffer length and not just against the region.
    SegmentGrain past(params(ramp_source(10), 50, 90));
    auto empty = std::make_shared<core::audio_io::AudioData>();
    auto rp = params(empty, 0, 40);
    rp.reverse = true;
    SegmentGrain empty_reverse(rp);
    // Fifty frames outlast both 40-frame regions, so reads outside the audio and calls after the
    // end are both covered.
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(past.next_sample().left, 0.0f);
        EXPECT_EQ(empty_reverse.next_sample().right, 0.0f);
    }
    // A grain without any audio must also give silence.
    SegmentGrain no_audio(params(nullptr, 0, 10));
    EXPECT_EQ(no_audio.next_sample().left, 0.0f);
}

TEST(SegmentGrain, OwnWindowCountsOneFrameFurther) {
    // A table running straight from 0 to 1 returns the phase itself, so the output shows the phase
    // directly.
    auto table = window::WindowTable::create({window::Frame{0.0f, 1.0f}}).value();
    auto p = params(ramp_source(48000), 0, 48000);
    p.table = table;
    p.window_duration = 1.0f;
    SegmentGrain g(p);
    // Plays frames 0 to 23998. The next one reads position 23999 with phase 24000 / 48000 = 0.5.
    // Counting one frame less would lower the result by about 0.5, ten times the tolerance.
    for (int i = 0; i < 24000 - 1; ++i) g.next_sample();
    // Frame 23999 has produced 24000 frames: phase 0.5.
    EXPECT_NEAR(g.next_sample().left, 0.5f * 23999.0f, 0.05f);
}

TEST(GrainEnvelope, PhaseOffsetReverseAndWrap) {
    auto flat = window::WindowTable::create({window::Frame{0.0f, 1.0f}}).value();
    GrainEnvelope none;
    // Without a table the envelope is a constant 1.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(none.next_value(), 1.0f);

    GrainEnvelope e;
    e.table = flat;
    e.duration = 0.01f;
    e.sample_rate = 1000.0f; // 10 frames per window
    e.offset = 0.25f;
    EXPECT_FLOAT_EQ(e.next_value(), 0.25f);
    // Nine more calls complete the window of 10 frames; the next has phase 0.25 + 10/10, which
    // wraps to 0.25.
    for (int i = 1; i < 10; ++i) e.next_value();
    EXPECT_NEAR(e.next_value(), 0.25f, 1e-5f); // wrapped to the offset
    e.reset();
    EXPECT_FLOAT_EQ(e.next_value(), 0.25f);

    GrainEnvelope r = e;
    // The copy also takes over the frame count, and the source has just played a frame, so it must
    // be rewound first.
    r.reset();
    r.reverse = true;
    // Reverse mirrors the phase after the offset: 1 - 0.25.
    EXPECT_FLOAT_EQ(r.next_value(), 0.75f);

    GrainEnvelope s;
    // A rate of zero is raised to 1, which keeps it usable as a divisor.
    s.set_sample_rate(0.0);
    EXPECT_EQ(s.sample_rate, 1.0f);
    EXPECT_EQ(s.source_stereo().left, 1.0f);
    EXPECT_EQ(s.source_stereo().right, 1.0f);
    // The input does not show in the result: the left side carries the envelope value and the
    // right side is 0.
    const auto f = s.filter_stereo(0.3f, 0.3f);
    EXPECT_EQ(f.left, 1.0f);
    EXPECT_EQ(f.right, 0.0f);
    s.render(5, nullptr, 0);
    // Two source_stereo calls, one filter_stereo call and 5 rendered frames make 8, so a render
    // without buffers counts as well.
    EXPECT_EQ(s.samples, 8u);
}

TEST(SegmentGrain, AddingIntoABusIsTheRenderTimesTheGain) {
    auto audio = ramp_source(48000, 0.25f);
    for (const float gain : {1.0f, 0.5f, 0.3f, 0.0f}) {
        for (const bool reverse : {false, true}) {
            auto p = params(audio, 1000, 40000);
            p.rate = 1.37f;
            p.pan = 0.3f;
            p.level = 0.8f;
            p.reverse = reverse;
            SegmentGrain plain(p), added(p);
            std::vector<float> l(256), r(256), bl(256, 0.125f), br(256, -0.5f), scratch_l(256), scratch_r(256);
            float* out[2] = {l.data(), r.data()};
            float* bus[2] = {bl.data(), br.data()};
            float* scratch[2] = {scratch_l.data(), scratch_r.data()};
            for (int block = 0; block < 3; ++block) {
                // Refilled for each block, so that the expected sum depends on this block alone.
                // The values differ from zero and from each other, which exposes overwriting and
                // swapped channels.
                std::fill(bl.begin(), bl.end(), 0.125f);
                std::fill(br.begin(), br.end(), -0.5f);
                plain.process(l.size(), nullptr, out);
                added.process_add(bl.size(), nullptr, bus, gain, scratch);
                for (std::size_t k = 0; k < l.size(); ++k) {
                    // Holds bit for bit only if the output is complete, level and pan included,
                    // before the gain is applied and the sum is formed. With gain 0 the bus must
                    // come out unchanged.
                    ASSERT_EQ(bl[k], 0.125f + l[k] * gain) << gain << " " << reverse << " " << k;
                    ASSERT_EQ(br[k], -0.5f + r[k] * gain) << gain << " " << reverse << " " << k;
                }
            }
        }
    }
}

TEST(GrainEnvelope, BlockRenderMatchesFrameByFrame) {
    // Uneven points, so that a slightly wrong phase or a swapped direction changes the value.
    auto shape = window::WindowTable::create({window::Frame{0.0f, 0.3f, 1.0f, 0.6f, 0.2f, 0.9f, 0.05f}}).value();
    struct Case {
        float offset, duration, rate;
        bool reverse;
        std::uint64_t samples; // frames already played
    };
    // The starting counts reach the limits of float: from 2^23 on it has no fractional part. The
    // last case starts at 2^32, which a 32-bit counter would cut to 0.
    const Case cases[] = {
        {0.0f, 0.5f, 48000.0f, false, 0},
        {0.25f, 0.01f, 48000.0f, true, 0}, // wraps within blocks
        {0.9f, 0.05f, 44100.0f, true, 1000},
        {-0.3f, 0.02f, 48000.0f, false, 0},   // negative phases
        {-5.0f, 0.001f, 48000.0f, true, 100}, // negative, then positive
        {0.5f, 1.0f, 1.0f, false, 4194300},   // crosses 2^22 within a block
        {0.0f, 1.0f, 1.0f, true, 8388600},    // crosses 2^23: no fraction left
        {0.0f, 0.001f, 48000.0f, false, std::uint64_t{1} << 32},
    };
    for (const Case& c : cases) {
        GrainEnvelope e;
        e.table = shape;
        e.offset = c.offset;
        e.duration = c.duration;
        e.sample_rate = c.rate;
        e.reverse = c.reverse;
        e.samples = c.samples;
        // The copies are made before anything plays, so each form starts from the same frame count
        // and advances its own.
        GrainEnvelope block = e, added = e;
        std::vector<float> out(300), sum(300, 0.0f);
        float* o[1] = {out.data()};
        float* a[1] = {sum.data()};
        std::vector<float> scratch(300);
        float* sc[1] = {scratch.data()};
        block.process(out.size(), nullptr, o);
        added.process_add(sum.size(), nullptr, a, 1.0f, sc);
        // Has to be copied before the loop below, which advances e frame by frame.
        GrainEnvelope scaled = e;
        std::vector<float> scaled_sum(300, 0.25f);
        float* s[1] = {scaled_sum.data()};
        scaled.process_add(scaled_sum.size(), nullptr, s, 0.3f, sc);
        for (std::size_t k = 0; k < out.size(); ++k) {
            const float v = e.next_value();
            ASSERT_EQ(out[k], v) << "offset " << c.offset << " samples " << c.samples << " frame " << k;
            ASSERT_EQ(sum[k], v) << "offset " << c.offset << " samples " << c.samples << " frame " << k;
            ASSERT_EQ(scaled_sum[k], 0.25f + v * 0.3f) << "offset " << c.offset << " frame " << k;
        }
        // Equal output is not enough: the count must also have moved by 300, or the next block
        // would start at the wrong phase.
        EXPECT_EQ(block.samples, e.samples);
    }
}

} // namespace
} // namespace dsp::mixer
