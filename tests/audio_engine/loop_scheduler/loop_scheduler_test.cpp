// The loop scheduler's passes on a clock the test advances: each millisecond
// renders the slot and envelope buses, moves the loop clock and runs a pass.
#include "audio_engine/loop_scheduler/loop_scheduler.hpp"
#include "core/types/audio_data.hpp"
#include "dsp/mixer/cloud_stats.hpp"
#include "dsp/mixer/envelope.hpp"
#include "dsp/mixer/grain.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace audio_engine::loop_scheduler {
namespace {

using dsp::graph::Sequencer;
using dsp::graph::SequencerConfig;
using dsp::graph::SequencerRender;

// A tone of about 237 Hz in mid; side keeps the zeros from resize.
std::shared_ptr<core::audio_io::AudioData> sine_source(std::size_t frames) {
    auto a = std::make_shared<core::audio_io::AudioData>();
    a->mid.resize(frames);
    a->side.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) a->mid[i] = 0.5f * std::sin(0.031f * static_cast<float>(i));
    a->sample_rate = 48000;
    return a;
}

// `n` segments of `length` samples, segment i in slot slots[i].
struct LoopRig {
    // The tests take the audio thread's part: they hold the render halves and call them from
    // render().
    std::array<std::unique_ptr<SequencerRender>, kSlots> slot_renders;
    std::unique_ptr<SequencerRender> envelope_render;
    lib::Sender<FrontEvent> front;
    // Tests go on writing levels and cells here after build(), and the scheduler's passes see the
    // changes.
    LoopSchedulerConfig config;
    std::unique_ptr<LoopScheduler> scheduler;

    LoopRig(std::vector<std::uint8_t> slots, std::uint64_t length, SequencerConfig queue = {}) {
        const std::size_t n = slots.size();
        for (std::size_t s = 0; s < kSlots; ++s) {
            auto seq = std::make_shared<Sequencer>(2, queue);
            seq->set_sample_rate(48000.0);
            slot_renders[s] = seq->take_render();
            config.slot_sequencers[s] = {std::make_shared<std::mutex>(), seq};
        }
        auto env = std::make_shared<Sequencer>(1, queue);
        env->set_sample_rate(48000.0);
        envelope_render = env->take_render();
        config.envelope_sequencer = {std::make_shared<std::mutex>(), env};
        auto [tx, rx] = lib::unbounded<FrontEvent>();
        front = tx;
        config.front_events = rx;
        // 16 samples more than the segments cover, so the last one does not end at the very end of
        // the audio.
        config.audio = sine_source(static_cast<std::size_t>(n * length + 16));
        for (std::size_t i = 0; i < n; ++i) config.segments.push_back({i * length, (i + 1) * length});
        config.segment_params = dsp::mixer::SegmentParams(n);
        config.segment_pos_x.assign(n, 0.25f);
        config.segment_radius.assign(n, 0.5f);
        config.segment_slots = slots;
        config.segment_rms.assign(n, 1.0f);
        config.stats = std::make_shared<dsp::mixer::CloudStats>();
        // The lowest density and iris give the shortest fades, a release of about 6 ms and a
        // crossfade of about 20 ms. The waits in the tests below count on that.
        config.density.store(0.0001f);
        config.iris.store(0);
    }
    // Kept apart from the constructor so that a test can change the configuration before the
    // scheduler is made from it.
    LoopScheduler& build() {
        scheduler = std::make_unique<LoopScheduler>(config);
        return *scheduler;
    }
    void level(std::size_t i, float v) { config.segment_params.set_level(i, v); }
    double now() const { return config.loop_clock.load(); }
    // Works in chunks of at most 64 frames, the size of the buffers: 48 frames take one chunk,
    // 4800 take 75. The clock moves only after a chunk has been rendered.
    void render(std::size_t frames) {
        float l[64], r[64], e[64];
        float* g[2] = {l, r};
        float* m[1] = {e};
        for (std::size_t done = 0; done < frames; done += 64) {
            const std::size_t f = std::min<std::size_t>(64, frames - done);
            for (auto& s : slot_renders) s->process(f, nullptr, g);
            envelope_render->process(f, nullptr, m);
            config.loop_clock.store(config.loop_clock.load() + static_cast<double>(f) / 48000.0);
        }
    }
    // 48 frames are 1 ms at 48 kHz. The render comes first, so the pass sees the clock already
    // moved on and the queues already drained.
    void step(std::size_t ms = 1) {
        for (std::size_t k = 0; k < ms; ++k) {
            render(48);
            scheduler->pass();
        }
    }
};

// The expected amounts fit 0.35 × density + 0.65 × iris / 255: for 0.24 and 255 that is 0.084 +
// 0.65 = 0.734. The times then follow as 0.006 + 0.114 × amount for the release, here 0.0897 s,
// and 0.02 + 0.2 × amount for the crossfade, here 0.1668 s.
TEST(LoopFades, FollowDensityAndIris) {
    struct Case {
        float density;
        std::uint8_t iris;
        float x, release, crossfade;
    } cases[] = {
        {0.0001f, 0, 0.000035f, 0.006004f, 0.020007f},
        {0.24f, 255, 0.734f, 0.0897f, 0.1668f},
        {1.0f, 255, 1.0f, 0.12f, 0.22f},
        {std::nanf(""), 0, 0.000035f, 0.006004f, 0.020007f}, // NaN density counts as the floor
    };
    for (const auto& c : cases) {
        const auto f = loop_fades(c.density, c.iris);
        EXPECT_NEAR(f.amount, c.x, 1e-5f);
        EXPECT_NEAR(f.release, c.release, 5e-5f);
        EXPECT_NEAR(f.crossfade, c.crossfade, 5e-5f);
    }
}

// The rows fit 2 ms divided by the rate, held between 2 and 12 ms: rate 0.5 gives 4 ms, rate 4
// would give 0.5 ms and is raised to 2, and rate 0.1 would give 20 ms and is cut to 12.
TEST(LoopFades, EdgeFadeByRate) {
    struct Case {
        float rate, fade;
    } cases[] = {{1.0f, 0.002f}, {4.0f, 0.002f}, {0.5f, 0.004f}, {0.1f, 0.012f}, {0.01f, 0.012f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(edge_fade(c.rate), c.fade) << c.rate;
}

// A slot that lost its candidate keeps its target for at most 0.35 s after
// the last pass that had one, and only while the target's own level is
// above 0. (Within one pass a target that still sounds is its slot's
// candidate, so the hold bridges levels that change between the two reads.)
TEST(LoopScheduler, HoldRule) {
    // Minus infinity makes the time since the last candidate infinite, so a slot that never had
    // one fails the 0.35 s limit without a flag of its own.
    const double never = -std::numeric_limits<double>::infinity();
    struct Case {
        double now, candidate_seen;
        bool has_target;
        float level;
        bool holds;
    } cases[] = {
        {1.0, 0.9, true, 0.5f, true},        {0.35, 0.0, true, 0.5f, true}, // 0.35 s itself still holds
        {0.3500001, 0.0, true, 0.5f, false},                                // just past it
        {1.0, 0.5, true, 1.0f, false},       {1.0, 0.9, true, 0.0f, false}, // a silent target is let go at once
        {1.0, 0.9, false, 0.5f, false},                                     // nothing to hold
        {1.0, never, true, 0.5f, false},                                    // never had a candidate
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoopScheduler::holds_target(c.now, c.candidate_seen, c.has_target, c.level), c.holds)
            << c.now << " " << c.candidate_seen << " " << c.has_target << " " << c.level;
}

TEST(LoopScheduler, RepetitionsFollowBackToBack) {
    // The limit is how many repetitions may be queued at once: one normally, two when the window
    // takes the segment's duration.
    struct Case {
        bool segment_duration;
        std::size_t limit;
    } cases[] = {{false, 1}, {true, 2}};
    for (const auto& c : cases) {
        // Both segments share slot 0 and only segment 1 gets a level, so the slot's target is told
        // apart from a default of 0.
        LoopRig rig({0, 0}, 4800); // 0.1 s segments
        rig.config.window.use_segment_duration.store(c.segment_duration);
        rig.build();
        rig.level(1, 0.8f);
        std::size_t most = 0;
        double last_start = -1.0, last_end = -1.0;
        int repetitions = 0;
        for (int k = 0; k < 1000; ++k) {
            rig.step();
            const auto q = rig.scheduler->scheduled(1);
            most = std::max(most, q.size());
            // A changed start time marks a newly queued repetition. It has to begin where the one
            // before it ended, with neither gap nor overlap.
            if (!q.empty() && q.back().start != last_start) {
                if (last_end >= 0) {
                    EXPECT_NEAR(q.back().start, last_end, 1e-9);
                }
                last_start = q.back().start;
                last_end = q.back().end;
                ++repetitions;
            }
        }
        EXPECT_EQ(most, c.limit);
        // One second holds ten repetitions of 0.1 s, and the deeper queue adds one ahead of time:
        // 10 or 11 are expected, give or take one at the edges.
        EXPECT_NEAR(repetitions, 10 + static_cast<int>(c.limit) - 1, 1);
        EXPECT_EQ(rig.scheduler->slot_target(0), 1u);
        EXPECT_TRUE(rig.config.loop_env_active.load());
        EXPECT_GT(rig.config.stats->loop_active_phase.load(), 0.0f);
    }
}

// One segment per slot. When all levels drop to 0 a single pass must let go of every target, since
// the hold applies only to a target whose own level is above 0.
TEST(LoopScheduler, AllSilentClearsEverySlot) {
    LoopRig rig({0, 1, 2, 3}, 4800);
    rig.build();
    for (std::size_t i = 0; i < 4; ++i) rig.level(i, 0.5f);
    rig.step(50);
    for (std::size_t s = 0; s < kSlots; ++s) EXPECT_EQ(rig.scheduler->slot_target(s), s);
    for (std::size_t i = 0; i < 4; ++i) rig.level(i, 0.0f);
    rig.step();
    for (std::size_t s = 0; s < kSlots; ++s) EXPECT_FALSE(rig.scheduler->slot_target(s));
    for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(rig.scheduler->scheduled(i).empty());
    EXPECT_FALSE(rig.config.loop_env_active.load());
    EXPECT_EQ(rig.config.stats->loop_active_phase.load(), 0.0f);
    // The release fade (about 6 ms here) ends every loop.
    rig.step(20);
    for (auto& r : rig.slot_renders) EXPECT_EQ(r->active(), 0u);
}

// A later segment has to be louder, not just as loud, to take the slot; otherwise equal levels
// could make the target flip between passes.
TEST(LoopScheduler, EqualLevelsKeepTheEarlierSegment) {
    LoopRig rig({1, 1, 1}, 4800);
    rig.build();
    rig.level(1, 0.6f);
    rig.level(2, 0.6f);
    rig.step(5);
    EXPECT_EQ(rig.scheduler->slot_target(1), 1u);
    EXPECT_EQ(rig.scheduler->loop_active(), 1u);
}

TEST(LoopScheduler, ASecondSwitchWaitsThirtyMilliseconds) {
    LoopRig rig({0, 0, 0}, 4800);
    rig.build();
    rig.level(0, 0.5f);
    rig.step(100);
    rig.level(1, 0.9f);
    rig.step();
    // The wait is measured from the clock of the pass that switched, not from the moment the level
    // changed.
    const double first_switch = rig.now();
    EXPECT_EQ(rig.scheduler->slot_target(0), 1u);
    rig.step(10);
    rig.level(2, 1.0f);
    // The clock is a sum of many 1 ms steps, so 1e-9 absorbs rounding at the 30 ms edge. Targets
    // are checked only strictly before that edge.
    while (rig.now() - first_switch < 0.03 - 1e-9) {
        rig.step();
        if (rig.now() - first_switch < 0.03 - 1e-9) {
            EXPECT_EQ(rig.scheduler->slot_target(0), 1u);
        }
    }
    // One pass more, so that the switch is due however the rounding at the edge fell.
    rig.step();
    EXPECT_EQ(rig.scheduler->slot_target(0), 2u);
    // The old target was reset to its first repetition.
    EXPECT_TRUE(rig.scheduler->scheduled(1).empty());
}

// With overlap off a single loop plays across all slots, although each of the two segments here
// has a slot to itself.
TEST(LoopScheduler, OverlapOffLoopsOnlyTheLoudest) {
    LoopRig rig({0, 1}, 4800);
    rig.config.loop_overlap.store(false);
    rig.build();
    rig.level(0, 0.5f);
    rig.level(1, 0.7f);
    rig.step(5);
    // No engine focus yet: the loudest slot candidate.
    EXPECT_FALSE(rig.scheduler->slot_target(0));
    EXPECT_EQ(rig.scheduler->slot_target(1), 1u);
    // The engine's focus wins.
    rig.config.loudest_index.store(0);
    // Segment 0 is the quieter one by its level, so its win below can only come from the focus
    // cells.
    rig.config.loudest_level.store(127);
    // 40 ms is longer than the 30 ms a second switch has to wait.
    rig.step(40);
    EXPECT_EQ(rig.scheduler->slot_target(0), 0u);
    EXPECT_FALSE(rig.scheduler->slot_target(1));
    EXPECT_TRUE(rig.scheduler->scheduled(1).empty());
}

// The flag holds the direction of the next repetition and flips when one is queued. It belongs to
// the segment and goes back to forwards when the slot leaves it.
TEST(LoopScheduler, PingPongAlternatesAndSwitchingResetsForwards) {
    LoopRig rig({0, 0}, 2400); // 50 ms repetitions
    rig.config.pingpong.store(true);
    rig.build();
    rig.level(0, 1.0f);
    std::vector<bool> directions;
    for (int k = 0; k < 200; ++k) {
        // Read before the pass: by the time a new repetition shows in the queue, the flag already
        // describes the one after it.
        const bool before = rig.scheduler->reverse(0);
        const std::size_t count = rig.scheduler->scheduled(0).size();
        const double start = count ? rig.scheduler->scheduled(0).back().start : -1;
        rig.step();
        const auto q = rig.scheduler->scheduled(0);
        if (!q.empty() && q.back().start != start) directions.push_back(before);
    }
    ASSERT_GE(directions.size(), 3u);
    EXPECT_FALSE(directions[0]);
    EXPECT_TRUE(directions[1]);
    EXPECT_FALSE(directions[2]);
    rig.step(30);
    rig.level(1, 1.0f);
    rig.level(0, 0.5f);
    rig.step();
    EXPECT_EQ(rig.scheduler->slot_target(0), 1u);
    // Segment 0 is no longer the target, so its direction has been reset whatever it was at the
    // switch.
    EXPECT_FALSE(rig.scheduler->reverse(0));
}

TEST(LoopScheduler, TempoAlignedRepetitions) {
    for (float bpm : {120.0f, 30.0f, 10.0f}) {
        LoopRig rig({0}, 1000);
        rig.config.bpm_align.store(true);
        rig.config.global_bpm.store(bpm);
        // An anchor away from zero shows that grid positions are counted from the anchor and not
        // from the clock's origin.
        rig.config.grid_anchor.store(0.003);
        rig.build();
        rig.level(0, 1.0f);
        const double step = dsp::mixer::grid_step(bpm);
        double seen = -1;
        for (int k = 0; k < 1500; ++k) {
            // step() moves the clock 1 ms before the pass runs, so this is the time the pass will
            // see.
            const double now = rig.now() + 0.001; // the pass's clock
            rig.step();
            for (const auto& e : rig.scheduler->scheduled(0)) {
                // Entries stay in the queue over several passes; each start is checked only when
                // it first appears.
                if (e.start <= seen) continue;
                seen = e.start;
                // The distance from the anchor in grid steps must be a whole number.
                const double cells = (e.start - 0.003) / step;
                EXPECT_NEAR(cells, std::round(cells), 1e-6) << bpm;
                // A grid point less than 1 ms ahead of the pass is too near, so the start has to
                // lie at least that far in the future.
                EXPECT_GE(e.start, now + 0.001 - 1e-9);
            }
        }
        // Guards against passing with nothing checked: starts must still be appearing after the
        // first second, at the slowest tempo too.
        EXPECT_GT(seen, 1.0);
    }
}

TEST(LoopScheduler, ResetFadesOutAndPausesTwelveMilliseconds) {
    // A repetition this long is still sounding at the reset, so its silence afterwards comes from
    // the fade and not from its own end.
    LoopRig rig({0}, 48000); // 1 s repetitions
    rig.build();
    rig.level(0, 1.0f);
    rig.step(100);
    ASSERT_EQ(rig.scheduler->scheduled(0).size(), 1u);
    rig.config.loop_reset.store(true);
    rig.step();
    const double reset_at = rig.now();
    EXPECT_FALSE(rig.scheduler->slot_target(0));
    EXPECT_FALSE(rig.config.loop_env_active.load());
    rig.step(12);
    for (auto& r : rig.slot_renders) EXPECT_EQ(r->active(), 0u); // faded out within 12 ms
    // The level is still up, so the loop comes back by itself once the pause is over.
    rig.step(5);
    ASSERT_EQ(rig.scheduler->slot_target(0), 0u);
    EXPECT_GE(rig.scheduler->scheduled(0).front().start, reset_at + 0.012 - 1e-9);
}

// 40 samples last 0.83 ms at rate 1 and about 0.21 ms at rate 4. Both are stretched to the same 2
// ms minimum.
TEST(LoopScheduler, ShortRegionLastsTwoMilliseconds) {
    for (float rate : {1.0f, 4.0f}) {
        LoopRig rig({0}, 40); // 0.83 ms at rate 1
        rig.config.layer_rates[0].store(rate);
        rig.build();
        rig.level(0, 1.0f);
        rig.step(3);
        const auto q = rig.scheduler->scheduled(0);
        ASSERT_FALSE(q.empty());
        EXPECT_NEAR(q.front().end - q.front().start, 0.002, 1e-12) << rate;
    }
}

TEST(LoopScheduler, CloudOnFadesEveryLoop) {
    LoopRig rig({0, 1}, 4800);
    rig.build();
    rig.level(0, 1.0f);
    rig.level(1, 1.0f);
    rig.step(20);
    rig.config.cloud_enabled.store(true);
    // Queued so that the test can see the pass empty the channel even though the loops are being
    // let go.
    ASSERT_TRUE(rig.front.send({0.0, 1.0, 1.0f}).ok());
    rig.step();
    EXPECT_FALSE(rig.scheduler->slot_target(0));
    EXPECT_FALSE(rig.scheduler->slot_target(1));
    EXPECT_FALSE(rig.config.loop_env_active.load());
    EXPECT_FALSE(rig.config.front_events.try_recv()); // drained
    rig.step(200);
    for (auto& r : rig.slot_renders) EXPECT_EQ(r->active(), 0u);
}

// No time can be scheduled from a NaN clock, so the pass must return before it changes a target or
// takes an event.
TEST(LoopScheduler, NonFiniteClockDoesNothing) {
    LoopRig rig({0}, 4800);
    rig.build();
    rig.level(0, 1.0f);
    rig.config.loop_clock.store(std::nan(""));
    ASSERT_TRUE(rig.front.send({0.0, 1.0, 1.0f}).ok());
    rig.scheduler->pass();
    EXPECT_FALSE(rig.scheduler->slot_target(0));
    EXPECT_TRUE(rig.config.front_events.try_recv()); // not drained
}

TEST(LoopScheduler, FullQueueAtASwitchRetriesNextPass) {
    // Queues of 4 messages, drained only when the test renders.
    LoopRig rig({0, 0}, 24000, SequencerConfig{64, 4});
    rig.build();
    rig.level(0, 1.0f);
    rig.step(50);
    ASSERT_EQ(rig.scheduler->slot_target(0), 0u);
    ASSERT_EQ(rig.scheduler->scheduled(0).size(), 1u);
    // Fill slot 0's queue behind the scheduler's back.
    auto& slot = *rig.config.slot_sequencers[0].sequencer;
    // Pushes until one is refused. The events start 10 s ahead, far beyond this test, so they stay
    // in the sequencer without sounding. The unit is built anew for each attempt because the call
    // takes it over.
    while (slot.try_push_relative(10.0, 11.0, dsp::graph::Fade::Smooth, 0, 0, [] {
        // A stereo unit, so only a full queue refuses it.
        dsp::mixer::SegmentGrainParams p;
        return std::make_unique<dsp::mixer::SegmentGrain>(p);
    }())) {
    }
    rig.level(1, 1.0f);
    rig.level(0, 0.2f);
    // Called directly, since step() would render first and make room in the queue.
    rig.scheduler->pass(); // no render: the queue stays full
    // The old loop's edit was refused: it stays queued, waiting for room, and
    // the new loop could not be pushed.
    EXPECT_EQ(rig.scheduler->scheduled(0).size(), 1u);
    EXPECT_EQ(rig.scheduler->pending_releases(), 1u);
    // The slot stays without a target rather than naming a loop that was never queued, which is
    // what makes the next pass try again.
    EXPECT_FALSE(rig.scheduler->slot_target(0));
    // Room again: the next pass releases the old loop and starts the new one.
    rig.step();
    // The render inside step() emptied the queue before the pass, so the waiting release and the
    // new loop both go through in that one pass.
    EXPECT_EQ(rig.scheduler->pending_releases(), 0u);
    EXPECT_TRUE(rig.scheduler->scheduled(0).empty());
    EXPECT_EQ(rig.scheduler->slot_target(0), 1u);
    // The old repetition fades out instead of playing its 0.5 s to the end.
    rig.step(60);
    EXPECT_EQ(rig.slot_renders[0]->active(), 1u + 4u); // the new loop and the test's far events
}

TEST(LoopScheduler, ThreadJoinsOnStopAndOnDestruction) {
    LoopRig rig({0}, 4800);
    rig.level(0, 1.0f);
    int sleeps = 0;
    // The hook runs in place of the thread's sleep, so rendering and the clock move on the
    // scheduler's own thread and the test needs no real time.
    auto handle = LoopScheduler::spawn(rig.config, [&] {
        rig.render(48);
        ++sleeps;
    });
    ASSERT_TRUE(handle);
    while (!rig.config.loop_env_active.load()) std::this_thread::yield();
    // Once this returns the thread has been joined, so the plain counter and the render halves can
    // be used from the test thread.
    handle->stop();
    EXPECT_FALSE(handle->joinable());
    EXPECT_FALSE(rig.config.running.load());
    // Nothing writes after the join.
    rig.config.loop_env_active.store(false);
    const int after = sleeps;
    // Moves the clock 100 ms on. A thread still alive would see the raised level and set the cell
    // again.
    rig.render(4800);
    EXPECT_FALSE(rig.config.loop_env_active.load());
    EXPECT_EQ(sleeps, after);
    {
        // The stop left this cell false and the second thread shares it, so it is raised again
        // before the spawn.
        rig.config.running.store(true);
        auto again = LoopScheduler::spawn(rig.config, [&] { rig.render(48); });
        ASSERT_TRUE(again);
    } // the destructor stops and joins
    EXPECT_FALSE(rig.config.running.load());
}

} // namespace
} // namespace audio_engine::loop_scheduler
