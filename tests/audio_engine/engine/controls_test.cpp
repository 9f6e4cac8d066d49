// The engine controls and the runtime's cell setters on a running engine.
#include "tests/audio_engine/engine/engine_rig.hpp"

#include <limits>

namespace tests::engine {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A level is stored as a byte, level times 255 with the fraction dropped: 0.7 gives 178.5 and so
// 178. Levels outside 0..1 are clamped and NaN counts as 0. The focus is the first segment with
// the highest level, or -1 when all are silent, and the gain reported is the clamped level before
// it becomes a byte.
TEST(EngineControls, LevelsAndFocus) {
    struct Case {
        std::vector<float> levels;
        std::vector<std::uint8_t> bytes;
        std::int64_t focus;
        std::uint8_t focus_level;
        float gain;
    } cases[] = {
        {{0.2f, 0.7f, 0.7f}, {51, 178, 178}, 1, 178, 0.7f}, // the first of equal maxima
        {{1.5f, -3.0f, kNaN}, {255, 0, 0}, 0, 255, 1.0f},
        {{0.0f, 0.0f}, {0, 0, 0}, -1, 0, 0.0f},
        {{0.0f, 0.0f, 0.4f, 0.9f}, {0, 0, 102}, 2, 102, 0.4f}, // entries past the segments are ignored
    };
    for (const auto& c : cases) {
        Rig rig;
        auto config = segments_config(sine_audio(0.5), 3, 4800);
        config.rms = std::vector<float>{0.3f, -0.5f, 0.6f};
        auto& e = rig.run(std::move(config));
        // Sets all three segments first, so the case with only two levels shows that a segment
        // missing from the list falls to 0 and does not keep its 0.5.
        e.set_levels(std::vector<float>{0.5f, 0.5f, 0.5f});
        e.set_levels(c.levels);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(e.segments().params.level_byte(i), c.bytes[i]) << i;
        // Cast to a signed type so that "no focus" compares as -1.
        EXPECT_EQ(static_cast<std::int64_t>(e.cells().focus_index.load()), c.focus);
        EXPECT_EQ(e.cells().focus_level.load(), c.focus_level);
        EXPECT_EQ(rig.stats->loop_active_idx.load(), c.focus);
        EXPECT_FLOAT_EQ(rig.stats->loop_active_gain.load(), c.gain);
        EXPECT_EQ(e.loudest_level(), c.gain);
        if (c.focus == 1) {
            EXPECT_EQ(rig.stats->active_segment_rms.load(), 0.0f);
        } // negative rms counts as 0
        if (c.focus == 2) {
            EXPECT_EQ(rig.stats->active_segment_rms.load(), 0.6f);
        }
        if (c.focus < 0) {
            EXPECT_FALSE(e.loudest());
        }
    }
}

// An empty list is not a list of zeros: segment 1 keeps 0.6 * 255 = 153 and the focus stays. With
// no segments at all, a level has nothing to apply to and no focus appears.
TEST(EngineControls, EmptyLevelsChangeNothing) {
    Rig rig;
    auto& e = rig.run(segments_config(sine_audio(0.5), 2, 4800));
    e.set_levels(std::vector<float>{0.0f, 0.6f});
    e.set_levels({});
    EXPECT_EQ(e.segments().params.level_byte(1), 153);
    EXPECT_EQ(static_cast<std::int64_t>(e.cells().focus_index.load()), 1);

    Rig none;
    auto& empty = none.run(segments_config(sine_audio(0.5), 0, 4800));
    empty.set_levels(std::vector<float>{1.0f});
    EXPECT_EQ(static_cast<std::int64_t>(empty.cells().focus_index.load()), -1);
}

// The range -1..1 is mapped to 0..255 and cut to a whole number, so the centre is 127.5 and thus
// 127. Unlike empty levels, an empty list of pans has an effect: it puts every segment back to the
// centre.
TEST(EngineControls, Pans) {
    Rig rig;
    auto& e = rig.run(segments_config(sine_audio(0.5), 3, 4800));
    e.set_pans(std::vector<float>{-1.0f, 0.0f, 1.0f});
    EXPECT_EQ(e.segments().params.pan_byte(0), 0);
    EXPECT_EQ(e.segments().params.pan_byte(1), 127);
    EXPECT_EQ(e.segments().params.pan_byte(2), 255);
    e.set_pans({});
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(e.segments().params.pan_byte(i), 127);
}

// The times fit 240 / bpm * 2^(5 * (division - 1)), four beats at division 1 and a 32nd of that at
// 0. At 60 bpm, division 0.5 gives 4 * 0.17678 = 0.7071 seconds. The tempo is held to 1..480 with
// NaN as 60, and the division to 0..1, so 7 acts as 1.
TEST(EngineControls, TempoAndDelayDivision) {
    struct Case {
        float bpm, division, stored_bpm, delay;
    } cases[] = {
        {kNaN, 0.5f, 60.0f, 0.70710677f}, {1000.0f, 1.0f, 480.0f, 0.5f}, {120.0f, 1.0f, 120.0f, 2.0f},
        {120.0f, 0.0f, 120.0f, 0.0625f},  {120.0f, 7.0f, 120.0f, 2.0f},  {0.0f, 0.0f, 1.0f, 7.5f},
    };
    for (const auto& c : cases) {
        Rig rig;
        auto& e = rig.run(segments_config(sine_audio(0.2), 1, 4800));
        e.set_global_bpm(c.bpm);
        e.set_delay_div(c.division);
        EXPECT_EQ(e.cells().global_bpm.load(), c.stored_bpm);
        EXPECT_FLOAT_EQ(e.cells().delay_time.value(), c.delay);
        // The other order gives the same time.
        e.set_delay_div(c.division);
        e.set_global_bpm(c.bpm);
        EXPECT_FLOAT_EQ(e.cells().delay_time.value(), c.delay);
    }
}

TEST(EngineControls, CloudModeRaisesResetsOnlyOnAChange) {
    Rig rig;
    auto& e = rig.run(segments_config(sine_audio(0.5), 2, 4800));
    auto& c = e.cells();
    e.set_levels(std::vector<float>{0.0f, 0.5f});
    e.set_cloud_mode(true);
    EXPECT_TRUE(c.cloud.enabled.load());
    // Reads the flag and clears it in one step, so that the repeated call below can be seen to
    // leave it alone.
    EXPECT_TRUE(c.cloud_reset.exchange(false));
    EXPECT_TRUE(c.loop_reset.exchange(false));
    // Only the published index is cleared. The focus cell keeps segment 1, as the next line
    // checks.
    EXPECT_EQ(rig.stats->loop_active_idx.load(), -1);
    EXPECT_EQ(static_cast<std::int64_t>(c.focus_index.load()), 1); // the focus itself stays
    e.set_cloud_mode(true);
    EXPECT_FALSE(c.cloud_reset.load());
    EXPECT_FALSE(c.loop_reset.load());
    e.play_preview(500, 0.0f);
    EXPECT_EQ(e.sounding_previews(), 1u);
    // Leaving the mode is a change too: it silences the preview started above and raises the reset
    // again.
    e.set_cloud_mode(false);
    EXPECT_EQ(e.sounding_previews(), 0u);
    EXPECT_TRUE(c.cloud_reset.load());
}

// The rates fit 0.24 * density^1.3 with a floor of 0.0001: 0.3 gives 0.24 * 0.20905 = 0.050173.
// The gain stays at 1 up to 0.3 and then falls evenly in decibels to -9 dB at 1, so 0.65, halfway,
// gives -4.5 dB or 0.595662. NaN acts as 0 and values above 1 as 1.
TEST(EngineControls, Density) {
    struct Case {
        float density, gain, rate;
    } cases[] = {
        {0.0f, 1.0f, 0.0001f},    {0.25f, 1.0f, 0.039585f}, {0.3f, 1.0f, 0.050173f},  {0.65f, 0.595662f, 0.137088f},
        {1.0f, 0.354813f, 0.24f}, {kNaN, 1.0f, 0.0001f},    {5.0f, 0.354813f, 0.24f},
    };
    Rig rig;
    auto& e = rig.run(segments_config(sine_audio(0.2), 1, 4800));
    for (const auto& c : cases) {
        e.set_cloud_density(c.density);
        EXPECT_NEAR(e.cells().density_gain.load(), c.gain, 1e-5f) << c.density;
        EXPECT_NEAR(e.cells().cloud.density.load(), c.rate, 1e-5f) << c.density;
    }
}

// Rate 1.1 appears twice in a row of steps with different answers: too low to switch oversampling
// on, yet high enough to keep it on after 1.21. The gap stops a rate that wavers near one
// threshold from swapping the effect back and forth. Mode 0 keeps it off even at rate 4.
TEST(EngineControls, SlotEffectFollowsTheRateWithHysteresis) {
    struct Step {
        float rate;
        bool oversampled;
    };
    struct Case {
        std::uint64_t mode;
        std::vector<Step> steps;
    } cases[] = {
        {2, {{1.0f, false}, {1.1f, false}, {1.21f, true}, {1.1f, true}, {1.0f, false}}},
        {1, {{1.0f, false}, {1.1f, false}, {1.21f, true}, {1.1f, true}, {1.0f, false}}},
        {0, {{1.21f, false}, {4.0f, false}}},
        {9, {{kNaN, false}, {kInf, false}, {1.5f, true}}}, // a mode above 2 counts as 2; NaN and inf rates as 1
    };
    for (const auto& c : cases) {
        Rig rig;
        auto& e = rig.run(segments_config(sine_audio(0.2), 1, 4800));
        e.set_oversampling_mode(c.mode);
        for (const auto& s : c.steps) {
            e.set_layer_rate(2, s.rate);
            EXPECT_EQ(e.slot_oversampled(2), s.oversampled) << c.mode << " " << s.rate;
            rig.render_ms(10); // the swap's crossfade runs, the old unit comes back
        }
        // The steps changed slot 2 only, so its neighbours must not follow.
        EXPECT_FALSE(e.slot_oversampled(0));
    }
    // "1x" takes an oversampled slot back at once.
    Rig rig;
    // A fresh engine, since the cases above each had their own. Here the mode changes while the
    // rate stays at 2.0, so the swap back must come from set_oversampling_mode itself.
    auto& e = rig.run(segments_config(sine_audio(0.2), 1, 4800));
    e.set_oversampling_mode(2);
    e.set_layer_rate(1, 2.0f);
    EXPECT_TRUE(e.slot_oversampled(1));
    e.set_oversampling_mode(0);
    EXPECT_FALSE(e.slot_oversampled(1));
    e.set_layer_rate(7, 3.0f); // a slot above 3 is ignored
    EXPECT_EQ(e.cells().layer_rates[3].load(), 1.0f);
}

// A swap can be refused when the slot's queue is full. The engine's record of what the slot holds
// must then stay as it was, or later calls would believe the change had happened and never ask
// again.
TEST(EngineControls, ARefusedSlotSwapKeepsWhatTheSlotHolds) {
    Rig rig;
    auto& e = rig.run(segments_config(sine_audio(0.2), 1, 4800));
    e.set_oversampling_mode(2);
    // Nothing is rendered, so no unit comes back and the slot's queue fills.
    bool held = false;
    for (int k = 0; k < 64; ++k) {
        const bool wanted = k % 2 == 0;
        const auto refused = e.counters().refused_swaps;
        e.set_layer_rate(0, wanted ? 2.0f : 1.0f);
        // An unchanged counter proves a swap only when one was needed. If the slot already holds
        // the wanted kind, nothing is requested and `held` stays right.
        if (wanted != held && e.counters().refused_swaps == refused) held = wanted;
        EXPECT_EQ(e.slot_oversampled(0), held) << k;
    }
    EXPECT_GT(e.counters().refused_swaps, 0u);
    // Once the render side gives the units back, swaps go through again.
    rig.render_ms(20);
    // Asks for the opposite of what is held, so that a real swap is needed to pass.
    e.set_layer_rate(0, held ? 1.0f : 2.0f);
    EXPECT_EQ(e.slot_oversampled(0), !held);
}

TEST(EngineControls, DirectSetters) {
    Rig rig;
    auto& e = rig.run(segments_config(sine_audio(0.2), 1, 4800));
    const auto& c = e.cells();
    struct U8Case {
        std::uint8_t in, out;
    };
    // The cost is held to 1..3.
    for (auto [in, out] : {U8Case{0, 1}, U8Case{2, 2}, U8Case{9, 3}}) {
        e.set_cloud_cost(in);
        EXPECT_EQ(c.cloud.cost.load(), out);
    }
    struct IrisCase {
        float in;
        std::uint8_t out;
    };
    // Scaled like a level: 0.5 * 255 = 127.5 becomes 127, and NaN becomes 0.
    for (auto [in, out] : {IrisCase{0.5f, 127}, IrisCase{0.2f, 51}, IrisCase{2.0f, 255}, IrisCase{kNaN, 0}}) {
        e.set_cloud_iris(in);
        EXPECT_EQ(c.cloud.iris.load(), out) << in;
    }
    struct GrainCase {
        std::uint64_t in;
        std::uint16_t out;
    };
    // Held to 1..256, so 0 still leaves one grain.
    for (auto [in, out] : {GrainCase{0, 1}, GrainCase{1000, 256}, GrainCase{200, 200}}) {
        e.set_max_grains(in);
        EXPECT_EQ(c.cloud.max_grains.load(), out);
    }
    // Delay tone, feedback and mix: clamped; a value that is not finite keeps the one in force.
    struct Unit {
        // Pairs each setter with the cell it writes, so one loop can put them all through the same
        // inputs. The last field tells the two policies apart: the delay setters ignore NaN and
        // infinity, while the reverb setters turn NaN into 0 and clamp infinity to 1.
        void (audio_engine::SegmentEngine::*set)(float);
        const dsp::graph::Shared* cell;
        bool keeps_on_nan;
    } units[] = {
        {&audio_engine::SegmentEngine::set_delay_tone, &c.delay_tone, true},
        {&audio_engine::SegmentEngine::set_delay_feedback, &c.delay_feedback, true},
        {&audio_engine::SegmentEngine::set_delay_mix, &c.delay_mix, true},
        {&audio_engine::SegmentEngine::set_reverb_send, &c.reverb_send, false},
        {&audio_engine::SegmentEngine::set_reverb_mix, &c.reverb_mix, false},
    };
    // The order matters: 0.4 has to be in force before NaN and infinity, because it is the value
    // the delay setters are expected to keep.
    for (const auto& u : units) {
        (e.*u.set)(1.7f);
        EXPECT_EQ(u.cell->value(), 1.0f);
        (e.*u.set)(0.4f);
        EXPECT_EQ(u.cell->value(), 0.4f);
        (e.*u.set)(kNaN);
        EXPECT_EQ(u.cell->value(), u.keeps_on_nan ? 0.4f : 0.0f);
        (e.*u.set)(kInf);
        EXPECT_EQ(u.cell->value(), u.keeps_on_nan ? 0.4f : 1.0f);
        (e.*u.set)(-2.0f);
        EXPECT_EQ(u.cell->value(), 0.0f);
    }
    // The attenuation is in decibels: -6 gives 10^(-6/20) = 0.5011872. Values above 0 dB count as
    // 0, and -60 stops at -24 dB, which is 0.0630957. Width is held to 0..2 with NaN as the
    // neutral 1, the window duration is at least 0.01, and the deviation is at most 1.
    struct FloatCase {
        void (audio_engine::SegmentEngine::*set)(float);
        float in, out;
        const dsp::mixer::F32Cell* cell;
    } floats[] = {
        {&audio_engine::SegmentEngine::set_output_attenuation, -6.0f, 0.5011872f, &c.output_gain},
        {&audio_engine::SegmentEngine::set_output_attenuation, 6.0f, 1.0f, &c.output_gain},
        {&audio_engine::SegmentEngine::set_output_attenuation, -60.0f, 0.0630957f, &c.output_gain},
        {&audio_engine::SegmentEngine::set_stereo_width, 3.0f, 2.0f, &c.stereo_width},
        {&audio_engine::SegmentEngine::set_stereo_width, kNaN, 1.0f, &c.stereo_width},
        {&audio_engine::SegmentEngine::set_stereo_width, -1.0f, 0.0f, &c.stereo_width},
        {&audio_engine::SegmentEngine::set_window_duration, 0.005f, 0.01f, &c.window.duration},
        {&audio_engine::SegmentEngine::set_window_duration, kNaN, 0.01f, &c.window.duration},
        {&audio_engine::SegmentEngine::set_window_duration, 1.5f, 1.5f, &c.window.duration},
        {&audio_engine::SegmentEngine::set_window_deviation, 1.5f, 1.0f, &c.window.deviation},
    };
    for (const auto& f : floats) {
        (e.*f.set)(f.in);
        EXPECT_FLOAT_EQ(f.cell->load(), f.out) << f.in;
    }
    // The switch is stored as a mix of 0 or 1, not as a flag.
    e.set_limiter_enabled(false);
    EXPECT_EQ(c.limiter_mix.value(), 0.0f);
    e.set_limiter_enabled(true);
    EXPECT_EQ(c.limiter_mix.value(), 1.0f);
    e.set_pingpong(true);
    EXPECT_TRUE(c.pingpong.load());
    e.set_zero_cross_snap(true);
    EXPECT_TRUE(c.zero_cross_snap.load());
    e.set_use_segment_duration(true);
    EXPECT_TRUE(c.window.use_segment_duration.load());
    // Cleared first, so the flag found below was raised by the overlap setter and not left from
    // before.
    c.loop_reset.store(false);
    e.set_loop_overlap(false);
    EXPECT_FALSE(c.loop_overlap.load());
    EXPECT_TRUE(c.loop_reset.load());
}

// Turning alignment on copies the current loop clock into the anchor. Repeating the call must not
// move it, or the grid would shift whenever the same setting is sent again; resync_bpm_grid is the
// way to move it on purpose, here from 0.1 to about 0.15.
TEST(EngineControls, TempoAlignmentAnchorsTheGrid) {
    Rig rig;
    auto& e = rig.run(segments_config(sine_audio(0.2), 1, 4800));
    const auto& c = e.cells();
    rig.render_ms(100);
    const double at = c.loop_clock.load();
    EXPECT_NEAR(at, 0.1, 1e-9);
    e.set_bpm_align(true);
    EXPECT_EQ(c.grid_anchor.load(), at);
    rig.render_ms(50);
    e.set_bpm_align(true); // already on: the anchor stays
    EXPECT_EQ(c.grid_anchor.load(), at);
    e.resync_bpm_grid();
    // The clock runs up to one 64-frame block ahead of the pumped audio.
    EXPECT_NEAR(c.grid_anchor.load(), 0.15, 64.0 / kRate);
}

// Compares two ways of clearing the engine's playing state. Both raise the two resets and end the
// previews, but stopping also leaves cloud mode and drops the focus, while the recovery keeps the
// focus.
TEST(EngineControls, StopLoopingInPlaceAndRecoveryPoke) {
    Rig rig;
    auto& e = rig.run(segments_config(sine_audio(0.5), 2, 4800));
    const auto& c = e.cells();
    e.set_levels(std::vector<float>{0.3f, 0.8f});
    e.set_cloud_mode(true);
    e.play_preview(400, 0.1f);
    // Entering cloud mode raised both flags. They are cleared so that the next call has to raise
    // them itself.
    c.cloud_reset.store(false);
    c.loop_reset.store(false);
    e.stop_looping_in_place();
    EXPECT_FALSE(c.cloud.enabled.load());
    EXPECT_TRUE(c.cloud_reset.load());
    EXPECT_TRUE(c.loop_reset.load());
    EXPECT_EQ(e.sounding_previews(), 0u);
    EXPECT_EQ(static_cast<std::int64_t>(c.focus_index.load()), -1);
    EXPECT_EQ(c.focus_level.load(), 0);
    EXPECT_FALSE(e.loudest());
    // 0.8 * 255 = 204: stopping takes the focus away but not the stored levels, and the engine
    // goes on running.
    EXPECT_EQ(e.segments().params.level_byte(1), 204); // the levels stay
    EXPECT_TRUE(c.running.load());

    // The stop dropped the focus, so the levels are sent again to put it back on segment 1 before
    // the second half.
    e.set_levels(std::vector<float>{0.3f, 0.8f});
    // Planted so that the return to 0 below shows the recovery clearing it.
    rig.stats->loop_active_phase.store(0.5f);
    c.cloud_reset.store(false);
    c.loop_reset.store(false);
    e.play_preview(400, 0.1f);
    e.recovery_poke();
    EXPECT_TRUE(c.cloud_reset.load());
    EXPECT_TRUE(c.loop_reset.load());
    EXPECT_EQ(e.sounding_previews(), 0u);
    // The loudest segment is forgotten although the focus cell below still names segment 1; the
    // two are separate states.
    EXPECT_FALSE(e.loudest());
    EXPECT_EQ(rig.stats->loop_active_phase.load(), 0.0f);
    EXPECT_EQ(static_cast<std::int64_t>(c.focus_index.load()), 1); // the focus stays
}

// A new table is handed out through the engine's own accessor, while the cell read by the
// schedulers stays null. The loop reset is raised all the same.
TEST(EngineControls, WindowTableGoesToPreviewsOnly) {
    auto table = dsp::window::build_default_window_table();
    Rig rig;
    auto& e = rig.run(segments_config(sine_audio(0.2), 1, 4800));
    EXPECT_EQ(e.window_table(), nullptr);
    e.cells().loop_reset.store(false);
    e.set_window_table(table);
    EXPECT_EQ(e.window_table(), table);
    EXPECT_EQ(e.cells().window.table, nullptr); // the schedulers keep theirs
    EXPECT_TRUE(e.cells().loop_reset.load());
}

} // namespace
} // namespace tests::engine
