// Offline renders of a whole engine on the fake host, its schedulers in
// lockstep with the render: previews, one-shots on the tempo grid, the voice
// limit, loops without gaps, switches and the reset fade, the cloud.
#include "tests/audio_engine/engine/engine_rig.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace tests::engine {
namespace {

constexpr std::size_t kMs = kRate / 1000;

// Longest run of frames at or below `threshold` in [from, to).
std::size_t longest_quiet(const std::vector<float>& v, std::size_t from, std::size_t to, float threshold = 1e-4f) {
    std::size_t best = 0, run = 0;
    for (std::size_t f = from; f < to && f * 2 + 1 < v.size(); ++f) {
        const bool quiet = std::fabs(v[f * 2]) <= threshold && std::fabs(v[f * 2 + 1]) <= threshold;
        run = quiet ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

// Largest step between neighbouring frames of either channel.
float largest_step(const std::vector<float>& v, std::size_t from, std::size_t to) {
    float m = 0.0f;
    for (std::size_t f = std::max<std::size_t>(from, 1); f < to && f * 2 + 1 < v.size(); ++f)
        for (int c = 0; c < 2; ++c) m = std::fmax(m, std::fabs(v[f * 2 + c] - v[(f - 1) * 2 + c]));
    return m;
}

audio_engine::SegmentEngineConfig preview_config(double seconds = 2.0) {
    audio_engine::SegmentEngineConfig c;
    c.audio = sine_audio(seconds);
    return c;
}

TEST(EnginePlayback, ANinthVoiceWaitsForTheFirstToEnd) {
    Rig rig(true);
    auto& e = rig.run(preview_config());
    for (int k = 0; k < 8; ++k) e.play_preview(100 + 10 * k, 0.05f * k);
    EXPECT_EQ(e.sounding_previews(), 8u);
    e.play_segment_once(0, 0, 4800, 1.0f);
    e.play_preview(100, 0.9f);
    EXPECT_EQ(e.sounding_previews(), 8u);
    rig.render_ms(101); // the first (100 ms) has ended
    e.play_preview(100, 0.9f);
    EXPECT_EQ(e.sounding_previews(), 8u);
    e.play_preview(100, 0.9f);
    EXPECT_EQ(e.sounding_previews(), 8u); // the second still sounds
    rig.render_ms(200);
    e.play_segment_once(1, 0, 4800, 1.0f);
    EXPECT_EQ(e.sounding_previews(), 1u);
    EXPECT_EQ(e.counters().refused_grains, 0u);
}

TEST(EnginePlayback, OneShotGain) {
    std::vector<float> renders[3];
    const float gains[] = {0.00005f, 1.0f, 2.0f};
    for (int k = 0; k < 3; ++k) {
        Rig rig(true);
        auto& e = rig.run(segments_config(sine_audio(1.0), 4, 4800));
        e.play_segment_once(0, 4800, 9600, gains[k]);
        EXPECT_EQ(e.sounding_previews(), k == 0 ? 0u : 1u);
        renders[k] = rig.render_ms(150);
    }
    EXPECT_EQ(peak(renders[0], 0, 150 * kMs), 0.0f);
    EXPECT_GT(peak(renders[1], 0, 150 * kMs), 0.1f);
    EXPECT_EQ(renders[1], renders[2]); // a gain above 1 plays at 1
}

TEST(EnginePlayback, OneShotsWaitForTheTempoGrid) {
    struct Case {
        bool align;
        std::size_t at_ms;
        double delay; // seconds from the call to the grid step
    } cases[] = {
        {false, 1000, 0.0},
        {true, 1000, 0.125},
        {true, 1200, 0.05},
    };
    std::optional<std::size_t> latency; // fade-in and block lead, from the unaligned case
    for (const auto& c : cases) {
        Rig rig(true);
        auto& e = rig.run(segments_config(sine_audio(1.0), 4, 4800));
        e.set_global_bpm(120.0f);
        e.set_bpm_align(c.align); // at loop clock 0: the grid starts there
        const auto before = rig.render_ms(c.at_ms);
        EXPECT_EQ(peak(before, 0, before.size() / 2), 0.0f);
        e.play_segment_once(0, 4800, 9600, 1.0f);
        const auto after = rig.render_ms(400);
        const auto first = onset(after, 1e-3f);
        ASSERT_TRUE(first) << c.at_ms;
        if (!latency) {
            latency = *first;
            EXPECT_LT(*first, 4 * kMs);
            continue;
        }
        const double expected = c.delay * kRate + static_cast<double>(*latency);
        EXPECT_NEAR(static_cast<double>(*first), expected, 64.0) << c.at_ms;
    }
}

TEST(EnginePlayback, APreviewPastTheEndStopsWithTheFile) {
    Rig rig(true);
    auto& e = rig.run(preview_config(1.0));
    e.play_preview(2000, 0.5f); // half a second of file left
    const auto out = rig.render_ms(800);
    EXPECT_GT(peak(out, 50 * kMs, 450 * kMs), 0.1f);
    EXPECT_LT(peak(out, 560 * kMs, 800 * kMs), 1e-3f);
}

TEST(EnginePlayback, LoopsRunWithoutGapsAndSwitchWithoutClicks) {
    // Each repetition fades in and out at its edges (a 2 ms grain fade
    // inside a 10 ms envelope fade), so a joint dips for a few ms; a missed
    // repetition would leave a whole segment of silence.
    constexpr std::size_t kLongestDip = 12 * kMs;
    Rig rig(true);
    auto& e = rig.run(segments_config(sine_audio(1.0, 220.0f), 4, 4800)); // 100 ms segments
    e.set_levels(std::vector<float>{0.0f, 0.8f, 0.0f, 0.0f});
    const auto first = rig.render_ms(1000);
    EXPECT_GT(peak(first, 100 * kMs, 1000 * kMs), 0.05f);
    EXPECT_LT(longest_quiet(first, 100 * kMs, 1000 * kMs), kLongestDip);
    EXPECT_LT(largest_step(first, 0, 1000 * kMs), 0.08f);

    // A switch to another segment crossfades.
    e.set_levels(std::vector<float>{0.0f, 0.0f, 0.0f, 0.8f});
    const auto second = rig.render_ms(1000);
    EXPECT_LT(longest_quiet(second, 0, 1000 * kMs), kLongestDip);
    EXPECT_LT(largest_step(second, 0, 1000 * kMs), 0.08f);

    // Stopping in place resets the loops with a short fade; the levels stay,
    // so the loop comes back.
    e.stop_looping_in_place();
    const auto third = rig.render_ms(500);
    EXPECT_LT(largest_step(third, 0, 500 * kMs), 0.08f);
    EXPECT_GT(peak(third, 100 * kMs, 500 * kMs), 0.05f);

    // Levels of 0 release the loop after its hold time; then silence.
    e.set_levels(std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f});
    const auto fourth = rig.render_ms(800);
    EXPECT_LT(largest_step(fourth, 0, 800 * kMs), 0.08f);
    EXPECT_LT(peak(fourth, 600 * kMs, 800 * kMs), 1e-3f);
}

TEST(EnginePlayback, CloudPlaysGrainsAndPreviewsStillSound) {
    Rig rig(true);
    auto& e = rig.run(segments_config(sine_audio(1.0), 8, 4800));
    e.set_cloud_density(1.0f);
    e.set_levels(std::vector<float>(8, 0.7f));
    e.set_cloud_mode(true);
    std::vector<float> out;
    std::uint64_t sounding = 0;
    for (int k = 0; k < 12; ++k) {
        const auto part = rig.render_ms(50);
        out.insert(out.end(), part.begin(), part.end());
        sounding = std::max<std::uint64_t>(sounding, rig.stats->active_events.load());
    }
    EXPECT_GT(peak(out, 200 * kMs, 600 * kMs), 0.01f);
    EXPECT_GT(sounding, 4u);
    e.stop_looping_in_place();
    rig.render_ms(600);
    e.play_preview(200, 0.2f);
    const auto preview = rig.render_ms(200);
    EXPECT_GT(peak(preview, 20 * kMs, 180 * kMs), 0.05f);
}

// One NaN or infinite source sample played by a one-shot, with a loop
// sounding beside it (straight, or through a slot's 2x oversampler): the
// output stays finite and the loop goes on sounding.
TEST(EnginePlayback, ANonFiniteSampleDoesNotSilenceTheEngine) {
    constexpr std::size_t kLongestDip = 12 * kMs;
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        for (bool oversampled : {false, true}) {
            auto audio = sine_audio(1.0, 220.0f);
            audio->mid[3 * 4800 + 2000] = bad;
            Rig rig(true);
            auto& e = rig.run(segments_config(audio, 4, 4800));
            if (oversampled) {
                e.set_oversampling_mode(1);
                e.set_layer_rate(0, 1.5f);
                ASSERT_TRUE(e.slot_oversampled(0));
            }
            e.set_levels(std::vector<float>{0.0f, 0.8f, 0.0f, 0.0f});
            rig.render_ms(300);
            e.play_segment_once(0, 3 * 4800, 4 * 4800, 1.0f);
            const auto after = rig.render_ms(700);
            std::size_t non_finite = 0;
            for (float v : after) non_finite += !std::isfinite(v);
            EXPECT_EQ(non_finite, 0u) << bad << " oversampled " << oversampled;
            EXPECT_LT(longest_quiet(after, 0, 700 * kMs), kLongestDip) << bad << " oversampled " << oversampled;
            EXPECT_GT(peak(after, 600 * kMs, 700 * kMs), 0.05f) << bad << " oversampled " << oversampled;
        }
    }
}

// A window table of NaN makes every envelope and every windowed grain
// non-finite, for as long as the engine keeps the table (the loops and the
// cloud keep the one they started with): the engine plays a table with a
// non-finite value as no table (a flat window), at the start and when it is
// set later for one-shots. Tables refuse such values when they are built, but
// their frames stay writable, so the NaN frame goes in afterwards.
TEST(EnginePlayback, ATableWithANonFiniteValuePlaysAsNoTable) {
    auto made = dsp::window::WindowTable::create({dsp::window::Frame(256, 1.0f)});
    ASSERT_TRUE(made) << made.error();
    const auto table = std::move(made).value();
    table->frames = std::make_shared<const std::vector<dsp::window::Frame>>(
        1, dsp::window::Frame(256, std::numeric_limits<float>::quiet_NaN()));
    Rig rig(true);
    auto& e = rig.run(segments_config(sine_audio(1.0, 220.0f), 4, 4800), table);
    e.set_levels(std::vector<float>{0.0f, 0.8f, 0.0f, 0.0f});
    const auto loops = rig.render_ms(500);
    EXPECT_GT(peak(loops, 100 * kMs, 500 * kMs), 0.05f);
    EXPECT_LT(longest_quiet(loops, 100 * kMs, 500 * kMs), 12 * kMs);

    e.set_levels(std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f});
    rig.render_ms(600);
    e.set_window_table(table);
    e.play_segment_once(0, 2 * 4800, 3 * 4800, 1.0f);
    const auto one_shot = rig.render_ms(150);
    EXPECT_GT(peak(one_shot, 20 * kMs, 80 * kMs), 0.05f);
}

} // namespace
} // namespace tests::engine
