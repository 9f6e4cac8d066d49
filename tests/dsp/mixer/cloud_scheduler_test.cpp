// The cloud scheduler's passes on a clock the test advances: each
// millisecond renders the two buses, moves the cloud clock and runs a pass.
#include "core/types/audio_data.hpp"
#include "dsp/mixer/cloud_scheduler.hpp"
#include "dsp/mixer/cloud_stats.hpp"
#include "lib/support/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace dsp::mixer {
namespace {

std::shared_ptr<core::audio_io::AudioData> sine_source(std::size_t frames) {
    auto a = std::make_shared<core::audio_io::AudioData>();
    a->mid.resize(frames);
    a->side.resize(frames);
    // Only mid carries the tone, about 382 Hz at 48 kHz; side keeps the zeros from resize.
    for (std::size_t i = 0; i < frames; ++i) a->mid[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
    a->sample_rate = 48000;
    return a;
}

// A cloud of `n` segments of `length` samples each, all audible at level 1.
struct CloudRig {
    // The rig holds both the front ends, shared with the scheduler through config, and the render
    // halves, so a test plays the part of the audio device itself.
    std::shared_ptr<graph::Sequencer> grains;
    std::shared_ptr<graph::Sequencer> envelopes;
    std::unique_ptr<graph::SequencerRender> grain_render;
    std::unique_ptr<graph::SequencerRender> envelope_render;
    CloudSchedulerConfig config;
    std::unique_ptr<CloudScheduler> scheduler;

    CloudRig(std::size_t n, std::uint64_t length, graph::SequencerConfig queue = {}) {
        grains = std::make_shared<graph::Sequencer>(2, queue);
        envelopes = std::make_shared<graph::Sequencer>(1, queue);
        grain_render = grains->take_render();
        envelope_render = envelopes->take_render();
        config.grain_sequencer = grains;
        config.cloud_envelope_sequencer = envelopes;
        // The segments lie end to end, and 16 spare samples keep the end of the last one inside
        // the source.
        config.audio = sine_source(static_cast<std::size_t>(n * length + 16));
        for (std::size_t i = 0; i < n; ++i) config.segments.push_back({i * length, (i + 1) * length});
        config.segment_rms.assign(n, 1.0f);
        config.segment_pos_x.assign(n, 0.5f);
        config.segment_radius.assign(n, 0.5f);
        config.segment_slots.assign(n, 0);
        config.params = SegmentParams(n);
        for (std::size_t i = 0; i < n; ++i) config.params.set_level(i, 1.0f);
        config.stats = std::make_shared<CloudStats>();
        config.cloud.enabled.store(true);
        config.load_budget = 1.0f;
    }
    CloudScheduler& build() {
        // Separate from the constructor so that a test can change the configuration first. Stores
        // to the controls and levels after this point still reach the scheduler; several tests
        // switch them in mid-run.
        scheduler = std::make_unique<CloudScheduler>(config);
        return *scheduler;
    }
    // Renders one millisecond, advances the cloud clock, runs a pass.
    void step(std::size_t ms = 1) {
        for (std::size_t k = 0; k < ms; ++k) {
            // 48 frames are 1 ms at 48 kHz. Rendering comes first, so the sequencers' time and the
            // cloud clock have both moved on when the pass compares them.
            render(48);
            config.cloud_clock.store(config.cloud_clock.load() + 0.001);
            scheduler->pass();
        }
    }
    void render(std::size_t frames) {
        float l[64], r[64], e[64];
        float* g[2] = {l, r};
        float* m[1] = {e};
        for (std::size_t done = 0; done < frames; done += 64) {
            // The stack buffers hold 64 frames, so longer requests are split. Both sequencers
            // render the same number of frames, which keeps grains and envelopes aligned.
            const std::size_t f = std::min<std::size_t>(64, frames - done);
            grain_render->process(f, nullptr, g);
            envelope_render->process(f, nullptr, m);
        }
    }
};

struct Totals {
    std::uint64_t scheduled = 0, dropped = 0;
    std::size_t max_active = 0;
};
Totals run(CloudRig& rig, std::size_t ms) {
    Totals t;
    for (std::size_t k = 0; k < ms; ++k) {
        rig.step();
        // These counters describe the latest pass alone, so they have to be added up after each
        // step.
        t.scheduled += rig.scheduler->pass_scheduled();
        t.dropped += rig.scheduler->pass_dropped();
        t.max_active = std::max(t.max_active, rig.scheduler->active_grains());
    }
    return t;
}

TEST(GridTime, StepsAndAlignment) {
    struct Case {
        // At 120 and 60 bpm the step is a quarter of a beat. Slower tempos use finer parts: 30 bpm
        // gives an eighth of its 2 s beat, 10 bpm a sixteenth of its 6 s beat. A tempo that is not
        // finite gets the step of 60 bpm.
        float bpm;
        double step;
    } cases[] = {{120.0f, 0.125},
                 {60.0f, 0.25},
                 {30.0f, 0.25},
                 {10.0f, 0.375},
                 {1000.0f, 0.03125},
                 {std::numeric_limits<float>::quiet_NaN(), 0.25},
                 {std::numeric_limits<float>::infinity(), 0.25}};
    for (const auto& c : cases) EXPECT_NEAR(grid_step(c.bpm), c.step, 1e-12) << c.bpm;
    // The result is the first grid point at or after the given time: with steps of 0.125, 0.3
    // moves up to 0.375, and 0.375 itself stays.
    EXPECT_DOUBLE_EQ(grid_time(0.3, 0.0, 120.0f), 0.375);
    EXPECT_DOUBLE_EQ(grid_time(0.375, 0.0, 120.0f), 0.375);
    // The grid counts from the anchor: 0.26 past it is 2.08 steps, rounded up to 3, so 0.05 +
    // 0.375. An anchor of NaN counts as 0.
    EXPECT_DOUBLE_EQ(grid_time(0.31, 0.05, 120.0f), 0.425);
    EXPECT_DOUBLE_EQ(grid_time(0.3, std::numeric_limits<double>::quiet_NaN(), 120.0f), 0.375);
}

// The grain probability, from how many due grains play. Short segments
// (10 ms interval) with rms 0 so the cap never counts.
TEST(CloudScheduler, GrainProbabilityFloors) {
    struct Case {
        std::size_t n;
        float density;
        std::uint8_t iris;
        double expected;
    } cases[] = {
        {1, 0.0001f, 255, 0.32}, // small-corpus floor of one segment
        {9, 0.0001f, 255, 0.16},    {10, 0.0001f, 255, 0.0001}, {10, 0.0001f, 0, 0.1}, // iris floor at iris 0
        {10, 0.0001f, 7, 0.0085},                                                      // iris 0.02745
        {10, 0.0001f, 8, 0.0001},                                                      // iris 0.0314: no floor
        {12, 0.24f, 255, 0.24},                                                        // the density control at 1
        {12, 0.0396f, 255, 0.0396},
    };
    for (const auto& c : cases) {
        CloudRig rig(c.n, 480);
        rig.config.segment_rms.assign(c.n, 0.0f);
        rig.config.cloud.density.store(c.density);
        rig.config.cloud.iris.store(c.iris);
        rig.config.cloud.cost.store(2);
        rig.build();
        const Totals t = run(rig, 20000);
        // A due grain that loses the draw counts as dropped, so played and dropped together are
        // the due grains.
        const double played = static_cast<double>(t.scheduled) / static_cast<double>(t.scheduled + t.dropped);
        // At 0.0001 with ten segments about 20 of 200000 due grains play, too few for a relative
        // bound of 15 percent; the absolute 0.0015 takes over there.
        EXPECT_NEAR(played, c.expected, std::max(0.15 * c.expected, 0.0015)) << c.n << " " << c.density;
        // 20 s at one grain per 10 ms makes about 2000 due grains per segment; this shows that the
        // ratio rests on enough of them.
        EXPECT_GT(t.scheduled + t.dropped, 1900u * c.n);
    }
}

TEST(CloudScheduler, StoredDensityOneDrawsNoNumbersAfterTheStart) {
    CloudRig rig(12, 480);
    rig.config.segment_rms.assign(12, 0.0f);
    rig.build();
    // The first pass starts the cloud and may draw random numbers, so the generator's state is
    // recorded after it. Density is left at its default.
    rig.step();
    const std::uint64_t after_start = rig.scheduler->rng_state();
    const Totals t = run(rig, 500);
    EXPECT_EQ(rig.scheduler->rng_state(), after_start);
    EXPECT_EQ(t.dropped, 0u);
    // Twelve segments every 10 ms make about 600 grains in half a second, so the unchanged state
    // is not just the result of an idle scheduler.
    EXPECT_GT(t.scheduled, 500u);
}

TEST(CloudScheduler, SimultaneousCap) {
    struct Case {
        // With 10 segments the cap is 45 at each cost tried. With 100 it grows with the cost, from
        // 45 through 70 to 128, and max_grains can pull it down, even to 1.
        std::size_t n;
        std::uint8_t cost;
        std::uint16_t max_grains;
        std::size_t cap;
    } cases[] = {{10, 0, 128, 45},  {10, 2, 128, 45},   {10, 200, 128, 45}, {100, 1, 128, 45},
                 {100, 2, 128, 70}, {100, 3, 128, 128}, {100, 3, 1, 1}};
    for (const auto& c : cases) {
        // 10 ms segments: twenty due grains per segment within the look-ahead.
        CloudRig rig(c.n, 480);
        rig.config.cloud.cost.store(c.cost);
        rig.config.cloud.max_grains.store(c.max_grains);
        rig.build();
        const Totals t = run(rig, 400);
        EXPECT_EQ(t.max_active, c.cap) << c.n << " " << int(c.cost);
        EXPECT_GT(t.dropped, 0u);
    }
}

TEST(CloudScheduler, PerPassBudget) {
    struct Case {
        std::size_t n;
        // The budget is five grains per segment, held between 500 and 512: 60 segments would give
        // 300 and get 500, 101 give 505, and 103 would give 515 but get 512.
        std::uint64_t budget;
    } cases[] = {{60, 500}, {100, 500}, {101, 505}, {102, 510}, {103, 512}, {300, 512}};
    for (const auto& c : cases) {
        CloudRig rig(c.n, 480);
        rig.config.segment_rms.assign(c.n, 0.0f); // load 0: the cap never counts
        rig.build();
        // The first pass faces the whole look-ahead, about twenty grains per segment. For 60
        // segments that is some 1200, well over the budget.
        rig.step();
        EXPECT_EQ(rig.scheduler->pass_scheduled(), c.budget) << c.n;
        EXPECT_GT(rig.scheduler->pass_dropped(), 0u);
    }
}

TEST(CloudScheduler, IntervalFloorAndShortestGrain) {
    // 100 samples at rate 4: the 0.52 ms region lasts the 2 ms floor and
    // the segment repeats every 10 ms.
    CloudRig rig(1, 100);
    rig.config.layer_rates[0].store(4.0f);
    rig.build();
    rig.step();
    const double due = rig.scheduler->next_due(0);
    // The due time already points to the next grain, so one interval back is the start of the last
    // one scheduled.
    const double last = due - 0.01;
    EXPECT_NEAR(rig.scheduler->busy_until(0) - last, 0.002, 1e-12);
    rig.step(10);
    // Compares the advance with itself rounded to whole intervals: the due time may move by
    // several of them but not by a fraction.
    EXPECT_NEAR(rig.scheduler->next_due(0) - due, 0.01 * std::round((rig.scheduler->next_due(0) - due) / 0.01), 1e-9);
}

TEST(CloudScheduler, SlowGrainsFollowBackToBack) {
    // 0.1 s segment at rate 0.5: 0.2 s grains, each next one waits for the last.
    CloudRig rig(1, 4800);
    rig.config.layer_rates[0].store(0.5f);
    rig.build();
    const Totals t = run(rig, 2000);
    // Two seconds hold ten grains of 0.2 s, plus one for scheduling ahead of the clock.
    EXPECT_NEAR(static_cast<double>(t.scheduled), 2.0 / 0.2 + 1, 1.0);
    EXPECT_EQ(t.dropped, 0u);
    // The due time is pushed back to the end of the running grain, so waiting neither overlaps
    // grains nor counts them as dropped.
    EXPECT_NEAR(rig.scheduler->next_due(0), rig.scheduler->busy_until(0), 1e-9);
}

TEST(CloudScheduler, TempoAlignedStarts) {
    for (float bpm : {120.0f, 30.0f, 10.0f}) {
        CloudRig rig(1, 4800);
        rig.config.bpm_align.store(true);
        rig.config.global_bpm.store(bpm);
        rig.config.grid_anchor.store(0.01);
        rig.build();
        const double step = grid_step(bpm);
        for (int k = 0; k < 1500; ++k) {
            // Read before the pass, which moves the due time on when it schedules a grain.
            const double due_before = rig.scheduler->next_due(0);
            rig.step();
            if (rig.scheduler->pass_scheduled() == 0) continue;
            // A grain lasts 0.1 s here, so its start follows from its end. Measured from the
            // anchor at 0.01, that start must be a whole number of grid steps.
            const double start = rig.scheduler->busy_until(0) - 0.1;
            const double cells = (start - 0.01) / step;
            EXPECT_NEAR(cells, std::round(cells), 1e-6) << bpm;
            // Alignment may only delay a grain: it starts no earlier than its due time and at
            // least 1 ms ahead of the clock.
            EXPECT_GE(start, std::fmax(due_before, rig.scheduler->now() + 0.001) - 1e-12);
        }
    }
}

TEST(CloudScheduler, PingPongAlternatesAndRestartsForwards) {
    CloudRig rig(1, 24000); // one grain every 0.5 s
    rig.config.pingpong.store(true);
    rig.build();
    std::vector<bool> directions;
    for (int k = 0; k < 1600; ++k) {
        // Before the pass this is the direction of the next grain; scheduling one flips it.
        const bool before = rig.scheduler->reverse(0);
        rig.step();
        if (rig.scheduler->pass_scheduled() > 0) {
            directions.push_back(before);
            EXPECT_NE(rig.scheduler->reverse(0), before);
        }
    }
    ASSERT_GE(directions.size(), 3u);
    EXPECT_EQ(directions[0], false);
    EXPECT_EQ(directions[1], true);
    EXPECT_EQ(directions[2], false);
    // The flag is a request which the pass itself clears once it has handled it.
    rig.config.cloud_reset.store(true);
    rig.config.cloud_clock.store(0.0); // the mixer restarts it
    rig.scheduler->pass();
    EXPECT_FALSE(rig.config.cloud_reset.load());
    // Restarted within the pass; the first grain after it plays forwards.
    EXPECT_EQ(rig.scheduler->pass_scheduled() > 0, rig.scheduler->reverse(0));
}

TEST(CloudScheduler, LoudnessRuleDropsQuietGrainsWhileTheCloudIsLoud) {
    // Three long loud segments (rms 0.5 = the budget), then one quieter.
    struct Case {
        float rms;
        bool plays;
    } cases[] = {{0.3f, false}, {0.4f, true}};
    for (const auto& c : cases) {
        CloudRig rig(4, 24000);
        rig.config.segment_rms = {0.5f, 0.5f, 0.5f, c.rms};
        rig.config.load_budget = 0.5f;
        rig.config.cloud.iris.store(0);
        rig.config.cloud.cost.store(1);
        rig.config.cloud.density.store(1.0f);
        rig.config.layer_rates[0].store(0.5f); // 1 s grains: the load stays high
        rig.build();
        // Louder segments first: make the quiet one due last.
        run(rig, 60);
        const Totals t = run(rig, 1500);
        (void)t;
        // The end time of a segment becomes finite with its first grain, so this tells whether
        // segment 3 has played at all.
        EXPECT_EQ(std::isfinite(rig.scheduler->busy_until(3)), c.plays) << c.rms;
    }
}

TEST(CloudScheduler, RefusedGrainPushesNoEnvelope) {
    // A queue of 4 that is never drained: the rest of the grains are refused.
    CloudRig rig(20, 4800, graph::SequencerConfig{64, 4});
    rig.build();
    // The clock is moved by hand because step would render and thereby drain the queue.
    rig.config.cloud_clock.store(0.001);
    rig.scheduler->pass();
    EXPECT_EQ(rig.scheduler->pass_scheduled(), 4u);
    EXPECT_GT(rig.scheduler->pass_dropped(), 0u);
    EXPECT_EQ(rig.grains->dropped(), rig.scheduler->pass_dropped());
    // The grain is offered first, and its envelope follows only if it was accepted. The other
    // order would leave envelopes in the mix without a grain.
    EXPECT_EQ(rig.envelopes->dropped(), 0u);
    rig.render(64);
    EXPECT_EQ(rig.grain_render->active(), 4u);
    EXPECT_EQ(rig.envelope_render->active(), 4u);
    EXPECT_EQ(rig.scheduler->active_grains(), 4u);
}

TEST(CloudScheduler, TelemetryOncePerCloudSecond) {
    auto logger = lib::log::get(lib::log::kTargetCloudScheduler);
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    // Keeps only the message text, so lines can be compared without time or level.
    sink->set_pattern("%v");
    // The logger is shared with other code, so the sink and the level are taken back after the
    // run. Removing the last sink is right as long as nothing else was added meanwhile.
    logger->sinks().push_back(sink);
    const auto level = logger->level();
    logger->set_level(spdlog::level::trace);

    CloudRig rig(4, 4800);
    rig.config.window.oversampling_mode.store(2);
    rig.build();
    std::vector<std::uint64_t> changes;
    std::uint64_t last = rig.config.stats->scheduled.load();
    for (int k = 0; k < 2500; ++k) {
        rig.step();
        const auto s = rig.config.stats->scheduled.load();
        // The statistic changes only when a report is made, so k marks the reporting pass. Two
        // equal reports in a row would go unnoticed; the first second differs because it also
        // counts grains scheduled ahead.
        if (s != last) changes.push_back(static_cast<std::uint64_t>(k));
        last = s;
    }
    logger->set_level(level);
    logger->sinks().pop_back();
    // Passes 999 and 1999 are the first at 1 s and 2 s of cloud clock.
    ASSERT_EQ(changes.size(), 2u);
    // Adding 0.001 a thousand times need not give exactly 1, so the report may come one pass early
    // or late.
    EXPECT_NEAR(static_cast<double>(changes[0]), 999.0, 1.0);
    EXPECT_NEAR(static_cast<double>(changes[1]), 1999.0, 1.0);
    // The figure is for the last second alone; a running total would be about twice as high.
    EXPECT_NEAR(static_cast<double>(last), 40.0, 2.0); // 4 segments every 0.1 s
    const auto lines = sink->last_formatted();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("[telemetry][cloud] mode=auto scheduled/s=", 0), 0u) << lines[1];
    EXPECT_EQ(CloudScheduler::telemetry_line(0, 12, 3, 0, 7),
              "[telemetry][cloud] mode=1x scheduled/s=12 dropped/s=3 oversampled/s=0 active=7");
    // A mode number without a name of its own is reported as auto.
    EXPECT_EQ(CloudScheduler::telemetry_line(9, 1, 0, 1, 0).substr(0, 28), "[telemetry][cloud] mode=auto");
}

TEST(CloudScheduler, SlotListsKeepTheLoudestThirtyTwo) {
    CloudRig rig(40, 24000);
    for (std::size_t i = 0; i < 40; ++i) rig.config.params.set_level(i, static_cast<float>(i % 10 + 1) / 10.0f);
    rig.config.segment_slots.assign(40, 2);
    // Together with the cost below this lifts the cap above 40, so the limit of 32 seen later
    // comes from the slot list and not from the scheduler.
    rig.config.cloud.max_grains.store(256);
    rig.config.cloud.cost.store(3);
    rig.build();
    rig.step(60); // every segment has started its first grain
    const auto& stats = *rig.config.stats;
    EXPECT_EQ(stats.slot_active_counts[2].load(), 32u);
    EXPECT_EQ(stats.slot_active_counts[0].load(), 0u);
    // Levels 1.0 (9, 19, 29, 39), then 0.9 (8, 18, 28, 38), ...
    const std::int64_t expected[] = {9, 19, 29, 39, 8, 18, 28, 38};
    for (std::size_t m = 0; m < 8; ++m) EXPECT_EQ(stats.slot_active_indices[2][m].load(), expected[m]);
    for (std::size_t m = 1; m < 32; ++m)
        EXPECT_GE(stats.slot_active_gains[2][m - 1].load(), stats.slot_active_gains[2][m].load());
    // Levels 1.0 down to 0.4 take 7 * 4 = 28 places. Level 0.3 has segments 2, 12, 22 and 32,
    // which fill the last four.
    EXPECT_EQ(stats.slot_active_indices[2][31].load(), 32); // the last of level 0.3
}

TEST(CloudScheduler, SwitchingOffStopsAtOnceAndOnRestartsWithinFiftyMs) {
    CloudRig rig(8, 24000);
    rig.build();
    rig.step(100);
    rig.render(64);
    EXPECT_GT(rig.grain_render->active(), 0u);
    EXPECT_TRUE(rig.config.cloud_env_active.load());
    rig.config.cloud.enabled.store(false);
    rig.step();
    // The render halves have to run once more to take up the stop. Grains of 0.5 s are cut off
    // here, not played to their end.
    rig.render(64);
    EXPECT_EQ(rig.grain_render->active(), 0u);
    EXPECT_EQ(rig.envelope_render->active(), 0u);
    EXPECT_FALSE(rig.config.cloud_env_active.load());
    EXPECT_EQ(rig.config.stats->active_events.load(), 0u);
    EXPECT_FALSE(rig.scheduler->started());

    rig.config.cloud.enabled.store(true);
    rig.config.cloud_clock.store(0.0); // the mixer restarts it
    rig.scheduler->pass();
    for (std::size_t i = 0; i < 8; ++i) {
        // Each segment played its first grain within 50 ms: its due time
        // moved on by one 0.5 s interval.
        EXPECT_GE(rig.scheduler->next_due(i), 0.5);
        EXPECT_LT(rig.scheduler->next_due(i), 0.55);
    }
}

TEST(CloudScheduler, SilentSegmentKeepsItsDueTimeAndCatchesUp) {
    CloudRig rig(2, 480);
    rig.config.params.set_level(1, 0.0f);
    rig.build();
    rig.step(10);
    const double kept = rig.scheduler->next_due(1);
    rig.step(500);
    // A silent segment is passed over without moving its due time, so the missed grains pile up.
    EXPECT_EQ(rig.scheduler->next_due(1), kept);
    rig.config.params.set_level(1, 1.0f);
    rig.step();
    // Every past due grain was handled: 50 due every 10 ms up to the horizon.
    EXPECT_GE(rig.scheduler->next_due(1), rig.scheduler->now() + CloudScheduler::kLookAhead);
    EXPECT_GT(rig.scheduler->pass_scheduled() + rig.scheduler->pass_dropped(), 50u);
    EXPECT_GT(rig.scheduler->pass_dropped(), 0u); // beyond the cap of 45
}

TEST(CloudScheduler, ThreadOnAnInjectedClockMatchesDirectPasses) {
    auto render_run = [](bool threaded) {
        CloudRig rig(6, 4800);
        rig.config.cloud.density.store(0.3f);
        // With density 0.3 the draws decide which grains play, so both runs need the same seed to
        // choose alike.
        rig.config.seed = 12345;
        std::vector<float> out;
        float l[48], r[48], e[48];
        float* g[2] = {l, r};
        float* m[1] = {e};
        int steps = 0;
        auto tick = [&] {
            rig.grain_render->process(48, nullptr, g);
            rig.envelope_render->process(48, nullptr, m);
            // Only the left channel is kept, multiplied by the envelope, so a change in timing on
            // either sequencer shows in the samples.
            for (int k = 0; k < 48; ++k) out.push_back(l[k] * e[k]);
            rig.config.cloud_clock.store(rig.config.cloud_clock.load() + 0.001);
            // Ends both kinds of run from inside the tick, after exactly 700 steps, so their
            // outputs have the same length.
            if (++steps == 700) rig.config.running.store(false);
        };
        if (threaded) {
            auto thread = CloudScheduler::spawn(rig.config, tick);
            EXPECT_TRUE(thread);
            thread->join();
        } else {
            CloudScheduler s(rig.config);
            while (rig.config.running.load()) {
                // Pass first, then tick, the order the thread must also follow; CloudRig::step
                // renders first and would not match it.
                s.pass();
                tick();
            }
        }
        return out;
    };
    const auto threaded = render_run(true);
    const auto direct = render_run(false);
    ASSERT_EQ(threaded.size(), 700u * 48u);
    EXPECT_EQ(threaded, direct);
    // Two silent runs would also compare equal, so this makes sure that something was played.
    double energy = 0;
    for (float v : direct) energy += v * v;
    EXPECT_GT(energy, 1.0);
}

} // namespace
} // namespace dsp::mixer
