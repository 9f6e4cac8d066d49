// Parameter estimation as a table, the preparation commands through the
// dispatcher with their progress, tempo estimation of generated files with
// its diagnostic line, and loop-locked segmentation at 48 kHz.
#include "commands/analysis/estimator_math.hpp"
#include "commands/analysis/loop_locked.hpp"
#include "commands/analysis/param_commands.hpp"
#include "commands/analysis/params.hpp"
#include "commands/analysis/pipeline.hpp"
#include "commands/analysis/prepare.hpp"
#include "commands/analysis/tempo_command.hpp"
#include "flucoma-bind/tempo.hpp"
#include "globals/app_services.hpp"
#include "globals/statics.hpp"
#include "lib/dispatch/dispatcher.hpp"
#include "lib/dispatch/registry.hpp"
#include "tests/support/audio_fixtures.hpp"
#include "tests/support/command_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

namespace {

using namespace commands::analysis;
using analysis_types::AnalysisParams;
using analysis_types::Segment;
using Recorder = tests::support::EventRecorder;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ------------------------------------------------------------ number rules

TEST(EstimatorMath, RoundingAndSaturation) {
    // Halves go away from zero (2.5 gives 3, not the even 2), and a small negative value rounds to
    // 0 instead of wrapping round in the unsigned type.
    EXPECT_EQ(round_to<std::uint64_t>(2.5f), 3u);
    EXPECT_EQ(round_to<std::uint64_t>(-0.4f), 0u);
    // Converting NaN or an out-of-range float to an integer is undefined in C++, so the helpers
    // must settle these cases before they cast: NaN gives 0, and a value too large gives the
    // type's maximum.
    EXPECT_EQ(round_to<std::uint64_t>(kNaN), 0u);
    EXPECT_EQ(round_to<std::uint32_t>(1e20f), std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(saturate_to<std::int64_t>(1e30), std::numeric_limits<std::int64_t>::max());
    // NaN fails every comparison, so an ordinary clamp would hand it on; here it has to come out
    // as the lower bound.
    EXPECT_EQ(clamp_nan_low(kNaN, 0.0f, 1.0f), 0.0f);
}

// ------------------------------------------------------------ estimate_params

struct ParamsCase {
    const char* what;
    std::uint64_t frames;
    std::uint32_t rate;
    std::optional<std::uint32_t> output_rate;
    AnalysisParams expected; // threshold 0.11: a silent rough envelope
};

// The window size also fills the third field, the FFT size, so a case built here cannot have an
// FFT longer than its window. The threshold defaults to what a silent envelope of sufficient
// length gives.
AnalysisParams params(std::uint64_t w, std::uint64_t hop, std::uint64_t k, std::uint64_t f, std::uint64_t slice,
                      std::uint64_t grains, float threshold = 0.11f) {
    return AnalysisParams{w, hop, w, k, f, threshold, slice, grains};
}

TEST(EstimateParams, Table) {
    // The first two rows share kernel, filter, slice and grain values because the hop lasts
    // equally long in both: 512 / 48000 and 1024 / 96000 are each about 10.7 ms.
    const std::vector<ParamsCase> cases{
        {"30 s at 48 kHz", 30 * 48000, 48000, std::nullopt, params(2048, 512, 21, 3, 8, 195)},
        {"30 s at 96 kHz", 30 * 96000, 96000, std::nullopt, params(4096, 1024, 21, 3, 8, 195)},
        {"3 s at 44.1 kHz", 3 * 44100, 44100, std::nullopt, params(1024, 256, 25, 5, 10, 96)},
        {"300 s at 44.1 kHz", 300 * 44100, 44100, std::nullopt, params(2048, 512, 29, 3, 12, 512)},
        {"output 0 is absent", 30 * 48000, 48000, 0u, params(2048, 512, 21, 3, 8, 195)},
        // 100 rough values give 3 envelope differences: the 0.08 fallback.
        {"rate 0", 1000, 0, std::nullopt, params(256, 64, 7, 1, 3, 128, 0.08f)},
        // Duration 0 and no rough samples (threshold 0.1).
        {"no frames", 0, 48000, std::nullopt, params(1024, 256, 27, 6, 12, 128, 0.1f)},
    };
    for (const auto& c : cases) {
        // A silent rough envelope of the file's length at 12 kHz.
        const std::size_t rough_n = c.rate == 0 ? 100 : static_cast<std::size_t>(c.frames * 12000 / c.rate);
        // For 30 s at 48 kHz this is 1440000 x 12000 / 48000 = 360000 zeros. The rate 0 row takes
        // a fixed 100 instead, as the division is impossible there.
        const std::vector<float> rough(rough_n, 0.0f);
        const auto got = estimate_params(c.frames, c.rate, rough, 12000, c.output_rate);
        // Comparing the serialised text checks the fields in one go, and a failure prints both
        // parameter sets in readable form.
        EXPECT_EQ(analysis_types::serialize(got), analysis_types::serialize(c.expected)) << c.what;
    }
}

// Eight hops of 10.7 ms make a slice of about 85.3 ms, so 30 s hold about 351.6 of them. The
// expected 281 grains are 0.8 of that at threshold 0.03, and 195 about 0.55 at threshold 0.11: a
// lower threshold means a denser set. The 300 s rows would go far beyond this, so a cap decides
// them.
TEST(EstimateParams, GrainRateCapsAndDensity) {
    const float hs = 512.0f / 48000.0f;
    EXPECT_EQ(suggested_grains(30.0f, 8, hs, 0.11f, 48000, std::nullopt), 195u);
    EXPECT_EQ(suggested_grains(30.0f, 8, hs, 0.03f, 48000, std::nullopt), 281u);
    EXPECT_EQ(suggested_grains(300.0f, 8, hs, 0.03f, 48000, 192000u), 420u);
    EXPECT_EQ(suggested_grains(300.0f, 8, hs, 0.03f, 48000, 8000u), 512u); // counts as 22050: cap 1680
    EXPECT_EQ(suggested_grains(300.0f, 8, hs, 0.03f, 96000, std::nullopt), 512u);
    EXPECT_EQ(suggested_grains(300.0f, 8, hs, 0.03f, 96000, 96000u), 512u);
    // Without an output rate the source rate decides the cap: 192000 here gives the same 420 as an
    // explicit output rate of 192000 above.
    EXPECT_EQ(suggested_grains(300.0f, 8, hs, 0.03f, 192000, std::nullopt), 420u);
    // A duration that is not finite cannot be turned into a count, so the answer is the fixed 128,
    // not a cap or a cast of infinity.
    EXPECT_EQ(suggested_grains(std::numeric_limits<float>::infinity(), 8, hs, 0.1f, 48000, 192000u), 128u);
    EXPECT_EQ(suggested_grains(kNaN, 8, hs, 0.1f, 48000, std::nullopt), 128u);
}

TEST(EstimateParams, ThresholdFromTheEnvelope) {
    // No samples at all and too few samples are separate cases with their own fallbacks, 0.1 and
    // 0.08.
    EXPECT_FLOAT_EQ(estimate_novelty_threshold({}, 12000), 0.1f);
    EXPECT_FLOAT_EQ(estimate_novelty_threshold(std::vector<float>{0.5f}, 12000), 0.08f);
    // 8 samples at stride 27 give 1 envelope value; 8 differences need 9.
    EXPECT_FLOAT_EQ(estimate_novelty_threshold(std::vector<float>(200, 0.3f), 12000), 0.08f);
    // One second of silence is long enough to be measured, so this 0.11 is a computed result and
    // not a fallback.
    EXPECT_FLOAT_EQ(estimate_novelty_threshold(std::vector<float>(12000, 0.0f), 12000), 0.11f);
    // A rough envelope with sharp changes lowers the threshold, within bounds.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> noisy(12000 * 20);
    // Blocks of 3000 samples, a quarter of a second at 12 kHz, alternate between noise at a
    // hundredth of full scale and noise at full scale, which gives the envelope a steep step at
    // each block edge.
    for (std::size_t i = 0; i < noisy.size(); ++i) noisy[i] = (i / 3000) % 2 ? u(rng) : 0.01f * u(rng);
    const float t = estimate_novelty_threshold(noisy, 12000);
    // The comparison is strict because silence gives 0.11 itself: the steps must really lower the
    // value. 0.03 is the floor and may be reached.
    EXPECT_LT(t, 0.11f);
    EXPECT_GE(t, 0.03f);
    // Very long envelopes are thinned to at most 32000 values; NaN never escapes.
    std::vector<float> nan_rough(12000 * 600, kNaN);
    EXPECT_FALSE(std::isnan(estimate_novelty_threshold(nan_rough, 12000)));
}

// The factors 31, 3 and 2 in the expected cost are the kernel, filter and slice values of p. The
// cost is about 0.02325 ms per frame, so one minute comes to about 240 ms plus the fixed 36 ms, or
// 0.276 s.
TEST(EstimateAnalysisTime, FloorAndFormula) {
    const AnalysisParams p = params(1024, 256, 31, 3, 2, 128, 0.1f);
    // One minute, 2646000 frames: 10335.9 frames x (10 x 0.00098 + 31 x 0.00026 + 3 x 0.00044 + 2 x 0.000087 + 0.0039).
    const float per_frame = 10 * 0.00098f + 31 * 0.00026f + 3 * 0.00044f + 2 * 0.000087f + 0.0039f;
    const float expected = (2646000.0f / 256.0f * per_frame + 36.0f) / 1000.0f;
    EXPECT_FLOAT_EQ(estimate_analysis_seconds(2646000, 44100, p, false), expected);
    // Pre-normalising adds a part that grows with the duration, not with the analysis frames: 60 s
    // x 1.8 + 4 = 112 ms.
    EXPECT_FLOAT_EQ(estimate_analysis_seconds(2646000, 44100, p, true), expected + (60 * 1.8f + 4.0f) / 1000.0f);
    // With no frames and rate 0 the formula has nothing to work on; the answer must still be the
    // floor of 0.15 s, not NaN or infinity.
    EXPECT_FLOAT_EQ(estimate_analysis_seconds(0, 0, AnalysisParams{}, false), 0.15f);
    EXPECT_GE(estimate_analysis_seconds(1, 1, AnalysisParams{}, false), 0.15f);
}

// The analysis times that bench_analysis (BM_EstimateAgainstAnalysis, two
// cores) measured for the bench corpus with the suggested parameters: the
// estimate stays within a factor of two of each.
TEST(EstimateAnalysisTime, WithinTwiceTheMeasuredTime) {
    struct Case {
        int minutes;
        std::uint64_t kernel, slice;
        bool pre_normalize;
        float measured_s;
    };
    const std::vector<Case> cases{
        {1, 19, 8, false, 0.148f}, {5, 29, 12, false, 0.674f}, {20, 29, 12, false, 2.577f},
        {1, 19, 8, true, 0.207f},  {5, 29, 12, true, 1.293f},  {20, 29, 12, true, 5.893f},
    };
    for (const Case& c : cases) {
        const std::uint64_t frames = static_cast<std::uint64_t>(c.minutes) * 60 * 44100;
        // Window and hop are fixed and only kernel and slice follow the case. For the plain 5
        // minute file, measured at 0.674 s, an estimate from 0.337 s to 1.348 s passes.
        const float estimate =
            estimate_analysis_seconds(frames, 44100, params(2048, 512, c.kernel, 3, c.slice, 128), c.pre_normalize);
        EXPECT_GE(estimate, c.measured_s / 2) << c.minutes << " min, pre-normalise " << c.pre_normalize;
        EXPECT_LE(estimate, c.measured_s * 2) << c.minutes << " min, pre-normalise " << c.pre_normalize;
    }
}

TEST(AudioPeak, SkipsNaN) {
    // The NaN comes before the largest value, so a running maximum that once took it over would
    // miss the 0.75. The largest magnitude is a negative sample, and the answer is its absolute
    // value.
    EXPECT_EQ(peak_abs(std::vector<float>{0.25f, kNaN, -0.75f, 0.5f}), 0.75f);
    EXPECT_EQ(peak_abs({}), 0.0f);
}

// ------------------------------------------------------------ loop-locked

constexpr std::uint32_t kRate = 48000;

// Half a beat is 12000 samples and the shortest length tried, so the 500-sample segment grows to
// it. The tolerance includes its own limit: 450000 plus one beat is 474000, exactly 6000 before
// the end at 480000, and it still snaps.
TEST(LoopLocked, SilenceLocksTo120AndBeatMultiples) {
    const std::vector<float> silent(kRate * 10, 0.0f);
    const auto grid = loop_grid(silent, kRate);
    // Silence has no onsets to measure, so the grid falls back to 120 BPM and its only cuts are
    // the two ends of the file.
    EXPECT_EQ(grid.bpm, 120.0);
    EXPECT_EQ(grid.cuts, (std::vector<std::uint64_t>{0, silent.size()}));

    // Beat 24000, tolerance 6000: 30000 becomes one beat, 18000 half a beat
    // (equally far from both: the shorter wins).
    const std::vector<Segment> in{{0, 30000}, {100000, 118000}, {200000, 200500}};
    EXPECT_EQ(enforce_loop_locked_segments(silent, silent.size(), kRate, in, 1000),
              (std::vector<Segment>{{0, 24000}, {100000, 112000}, {200000, 212000}}));
    // The minimum length wins over a shorter multiple.
    EXPECT_EQ(enforce_loop_locked_segments(silent, silent.size(), kRate, {{0, 1000}}, 20000),
              (std::vector<Segment>{{0, 20000}}));
    // The end snaps onto the file's end within the tolerance, and a segment
    // that would pass the end is cut there.
    EXPECT_EQ(enforce_loop_locked_segments(silent, silent.size(), kRate, {{450000, 480000}}, 1000),
              (std::vector<Segment>{{450000, 480000}}));
    // 9000 samples lock to half a beat, which would end at 482000, beyond the 480000 samples there
    // are.
    EXPECT_EQ(enforce_loop_locked_segments(silent, silent.size(), kRate, {{470000, 479000}}, 1000),
              (std::vector<Segment>{{470000, 480000}}));
    // Out of reach of every cut, the end stays where the beat puts it.
    EXPECT_EQ(enforce_loop_locked_segments(silent, silent.size(), kRate, {{430000, 460000}}, 1000),
              (std::vector<Segment>{{430000, 454000}}));
}

// When no grid can be applied, the caller gets its own segments back unchanged, even where they
// are shorter than the minimum length of 100. An empty list stays empty.
TEST(LoopLocked, DegenerateInputsAnswerTheirSegments) {
    const std::vector<Segment> in{{0, 500}, {500, 900}};
    const std::vector<float> tiny(900, 0.0f);
    EXPECT_EQ(enforce_loop_locked_segments(tiny, 900, 0, in, 100), in);
    EXPECT_EQ(enforce_loop_locked_segments(tiny, 0, kRate, in, 100), in);
    EXPECT_TRUE(enforce_loop_locked_segments(tiny, 900, kRate, {}, 100).empty());
    // Shorter than one frame: cuts 0 and n only.
    EXPECT_EQ(loop_grid(tiny, kRate).cuts, (std::vector<std::uint64_t>{0, 900}));
    // Segments that start at the end collapse; all collapsing gives the input.
    const std::vector<Segment> at_end{{900, 900}, {950, 1000}};
    // Both segments start at or after sample 900, so nothing of them is left inside the file. The
    // input comes back as it was, including an end of 1000 that lies past the file.
    EXPECT_EQ(enforce_loop_locked_segments(tiny, 900, kRate, at_end, 100), at_end);
}

// A lower score is a smoother seam. The limit scales with the candidates' own scores, and the
// result is ordered by position whatever the input order. The second argument is the segment to
// answer when no candidate is kept. In the last case the scores are 0, 0 and 0.00005; a limit of
// 1.75 x 0 would drop the third, so the 1e-4 minimum is what lets it through.
TEST(LoopLocked, SeamFilter) {
    auto c = [](std::uint64_t s, std::uint64_t e, float score) { return LoopCandidate{{s, e}, score}; };
    // Limit 1.75 x 0.3 = 0.525 drops the rough seam.
    EXPECT_EQ(keep_clean_seams({c(30, 40, 0.3f), c(0, 10, 0.1f), c(50, 60, 5.0f), c(10, 20, 0.2f)}, {9, 9}),
              (std::vector<Segment>{{0, 10}, {10, 20}, {30, 40}}));
    // A lone candidate is its own reference, 1.75 x 2.0 = 3.5, so it passes however rough it is.
    EXPECT_EQ(keep_clean_seams({c(5, 9, 2.0f)}, {1, 2}), (std::vector<Segment>{{5, 9}}));
    // A NaN score can neither pass nor set the limit, which leaves no candidate and brings in the
    // fallback.
    EXPECT_EQ(keep_clean_seams({c(5, 9, kNaN)}, {1, 2}), (std::vector<Segment>{{1, 2}}));
    // Perfect seams still pass (limit at least 1e-4); duplicates appear once.
    EXPECT_EQ(keep_clean_seams({c(0, 8, 0.0f), c(0, 8, 0.0f), c(0, 4, 0.00005f)}, {1, 2}),
              (std::vector<Segment>{{0, 4}, {0, 8}}));
}

// Makes noise bursts over a faint noise floor, the first one offset_beats into the file: at 120
// BPM and 48 kHz the clicks fall on 6000, 30000, 54000 and so on. The seed is fixed, so the same
// arguments give the same signal on each run.
std::vector<float> click_train(double bpm, double seconds, std::uint32_t rate = kRate, double offset_beats = 0.25) {
    const auto n = static_cast<std::size_t>(seconds * rate);
    std::vector<float> x(n, 0.0f);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (auto& v : x) v = 0.001f * noise(rng);
    const double beat = 60.0 / bpm * rate;
    // The margin of 2000 keeps the 1500 samples of the last burst inside the buffer. The position
    // stays a double and is cut to an integer only for indexing, so a beat of fractional length
    // does not drift. After 1500 samples the decay is down to exp(-7.5), about 0.0006, so a burst
    // ends without an audible step.
    for (double at = offset_beats * beat; at + 2000 < static_cast<double>(n); at += beat)
        for (std::size_t i = 0; i < 1500; ++i)
            x[static_cast<std::size_t>(at) + i] += 0.8f * std::exp(-float(i) / 200.0f) * noise(rng);
    return x;
}

TEST(LoopLocked, ClickTrainLocksOntoItsBeatsWithOneDetectionPass) {
    const auto x = click_train(120, 12.0);
    // The counter keeps running across calls, so only its difference says how many passes this one
    // call made.
    const auto before = flucoma_bind::onset_sequence_passes();
    const auto grid = loop_grid(x, kRate);
    EXPECT_EQ(flucoma_bind::onset_sequence_passes() - before, 1u);
    EXPECT_NEAR(grid.bpm, 120.0, 1.0);
    // A cut within one hop before every click.
    ASSERT_GE(grid.cuts.size(), 20u);
    // The first and last cuts are the file's ends and belong to no click. The sum shifts the
    // clicks to 1024 in each beat, so a cut may lie from 1024 samples before a click to just under
    // 1536 after it: 5488, which is 512 early, gives 24512 mod 24000 = 512. Adding a whole beat
    // keeps the argument of fmod positive.
    for (std::size_t i = 1; i + 1 < grid.cuts.size(); ++i)
        EXPECT_LT(std::fmod(static_cast<double>(grid.cuts[i]) + 24000.0 - 6000.0 + 1024.0, 24000.0), 1024.0 + 1536.0)
            << grid.cuts[i];

    // A novelty segment a little off the beats locks onto two beats between clicks.
    const auto out = enforce_loop_locked_segments(x, x.size(), kRate, {{5500, 53000}}, 2048);
    ASSERT_EQ(out.size(), 1u);
    const auto len = out[0].end - out[0].start;
    // 47500 samples are 1.98 beats, so two beats is the target. The margin is needed because the
    // ends follow detected cuts, which need not be exactly one beat apart.
    EXPECT_NEAR(static_cast<double>(len), 48000.0, 1024.0);
}

TEST(LoopLocked, PipelineUsesIt) {
    // A click train at 120 BPM under a tone that changes at these beats: the
    // novelty segments between the changes are about 0.6, 1.1, 2.1, 4.1 and
    // 8.2 beats long, so every multiple is met.
    auto x = click_train(120, 16.0);
    // Positions in beats of 24000 samples; the last, 32, is the end of the 16 s file. Each tone
    // runs from its own entry to the next, so this list needs one entry more than the tones.
    const double changes[] = {0, 0.6, 1.7, 3.8, 7.9, 16.1, 17.1, 19.2, 32.0};
    const double tones[] = {220, 660, 330, 990, 440, 1320, 550, 880};
    for (std::size_t t = 0; t < std::size(tones); ++t) {
        const auto from = static_cast<std::size_t>(changes[t] * 24000);
        const auto to = std::min(x.size(), static_cast<std::size_t>(changes[t + 1] * 24000));
        for (std::size_t i = from; i < to; ++i)
            x[i] += 0.3f * static_cast<float>(std::sin(2 * M_PI * tones[t] * static_cast<double>(i) / kRate));
    }
    AnalysisParams p = params(1024, 256, 31, 3, 2, 128, 0.1f);
    const auto result = analyze_corpus_with_progress_flucoma(x, p, true, 0, static_cast<float>(kRate), {});
    ASSERT_FALSE(result.segments.empty());
    // Novelty runs parallel to the segments, one value for each. Locked segments carry 0, since
    // their bounds no longer come from novelty peaks.
    EXPECT_EQ(result.novelty.size(), result.segments.size());
    for (float v : result.novelty) EXPECT_EQ(v, 0.0f);
    // Every segment lies within the snap tolerance of half a beat, one, two,
    // four or eight beats of the file's own tempo.
    const double bpm = loop_grid(x, kRate).bpm;
    EXPECT_NEAR(bpm, 120.0, 1.0);
    const double beat = 60.0 / bpm * kRate;
    const auto tolerance = static_cast<std::int64_t>(0.25 * beat);
    const double multiples[] = {0.5, 1.0, 2.0, 4.0, 8.0};
    std::set<double> met;
    for (const auto& s : result.segments) {
        // The length is made signed before the subtraction below; unsigned, a segment shorter than
        // the multiple would wrap to a huge distance.
        const auto length = static_cast<std::int64_t>(s.end - s.start);
        bool locked = false;
        for (double beats : multiples)
            if (std::llabs(length - std::llround(beats * beat)) <= tolerance) {
                met.insert(beats);
                locked = true;
            }
        EXPECT_TRUE(locked) << s.start << ".." << s.end << " with a beat of " << beat;
    }
    // Lengths alone could all pass on one multiple. Requiring the full set shows that each of the
    // five was used; exact comparison of doubles works because both sides hold the same constants.
    EXPECT_EQ(met, std::set<double>(std::begin(multiples), std::end(multiples)));
}

// ------------------------------------------------------------ commands

class ParamCommands : public ::testing::Test {
protected:
    // The order matters: the state is managed and the recorder attached before the handle is
    // published, and the commands are registered before the dispatcher is built on the registry.
    static void SetUpTestSuite() {
        if (globals::statics::APP_HANDLE.is_set()) return;
        app_ = std::make_shared<globals::AppHandle>();
        app_->manage(
            std::make_shared<globals::Managed<globals::VqmAppState>>(globals::AudioSender{}, nullptr, nullptr));
        recorder_ = std::make_shared<Recorder>();
        app_->add_sink(recorder_);
        globals::statics::APP_HANDLE.set(app_);
        registry_ = std::make_shared<lib::Registry>();
        register_param_commands(*registry_, globals::app_services());
        dispatcher_ = std::make_unique<lib::Dispatcher>(registry_);
    }
    static void TearDownTestSuite() { dispatcher_.reset(); }

    // Cached audio from an earlier test would suppress the progress that later tests expect, so
    // the caches are emptied first, and events still on their way are then thrown away.
    void SetUp() override {
        globals::statics::with_mut_state([](globals::VqmAppState& s) { s.clear_caches(); });
        settle();
    }

    // The samples are widened to double for make_wav and stored as one 32-bit channel, fine enough
    // for the tests to compare peaks such as -0.5 as text.
    std::string write_wav(const std::string& name, const std::vector<float>& mono, std::uint32_t rate = kRate) {
        const std::string path = dir_.file(name);
        const std::vector<double> samples(mono.begin(), mono.end());
        tests::support::write_file(path, tests::support::make_wav({rate, 1, 32, true}, samples));
        return path;
    }

    // Waiting comes first: events taken while a task still runs would be incomplete, and the rest
    // would turn up in the next check. Taking also empties the recorder, so each call sees only
    // what came since the last one.
    std::vector<std::string> settle() {
        app_->wait_for_tasks();
        return recorder_->take();
    }

    static lib::CommandReply call(const std::string& name, const std::string& body) {
        return tests::support::call(*dispatcher_, name, body);
    }

    // The path goes into the JSON unescaped, so it must not contain quotes or backslashes.
    static std::string path_arg(const std::string& path) { return "\"path\":\"" + path + "\""; }

    static inline std::shared_ptr<globals::AppHandle> app_;
    static inline std::shared_ptr<Recorder> recorder_;
    static inline std::shared_ptr<lib::Registry> registry_;
    static inline std::unique_ptr<lib::Dispatcher> dispatcher_;
    tests::support::TempDir dir_;
};

// The recorder joins event name and payload with a space, so the number starts after the 18
// characters of the prefix.
std::vector<int> percentages(const std::vector<std::string>& events) {
    std::vector<int> out;
    for (const auto& e : events) {
        EXPECT_EQ(e.rfind("analysis_progress ", 0), 0u) << e;
        out.push_back(std::stoi(e.substr(18)));
    }
    return out;
}

TEST_F(ParamCommands, PrepareAudioReportsRisingProgressAndAnswersParamsAndOverview) {
    const auto path = write_wav("tone.wav", click_train(100, 3.0));
    const auto r = call("prepare_audio", "{" + path_arg(path) + ",\"bins\":4}");
    ASSERT_TRUE(r.ok) << r.body;
    EXPECT_EQ(r.body.rfind("{\"params\":{\"window_size\":1024,\"hop_size\":256,\"fft_size\":1024,", 0), 0u) << r.body;
    EXPECT_NE(r.body.find(",\"overview\":["), std::string::npos);
    const auto progress = percentages(settle());
    ASSERT_FALSE(progress.empty());
    // Strictly rising also rules out repeats, and a leading 0 is not accepted.
    for (std::size_t i = 0; i < progress.size(); ++i) {
        EXPECT_GT(progress[i], 0);
        if (i) {
            EXPECT_GT(progress[i], progress[i - 1]);
        }
    }
    EXPECT_EQ(progress.back(), 100);

    // Same bins again: the cached rough decode, no progress at all.
    ASSERT_TRUE(call("prepare_audio", "{" + path_arg(path) + ",\"bins\":4,\"outputSampleRateHz\":192000}").ok);
    EXPECT_TRUE(settle().empty());

    // Pre-normalised: the full decode's overview, peak at 0.995 at most.
    auto audio = prepare_audio_job({path, 2, true, std::nullopt}, {}, globals::app_services());
    ASSERT_TRUE(audio.ok()) << audio.error();
    // Each bin gives two values, minimum then maximum, so two bins make four and index 1 is the
    // maximum of the first bin. The limit below is slightly over 0.995 to allow for float
    // rounding.
    ASSERT_EQ(audio->overview.size(), 4u);
    EXPECT_LE(audio->overview[1], 0.9951f);
    EXPECT_GT(audio->overview[1], 0.5f);
}

// The calls build on each other. The two spikes fall in different halves of the 96000 samples, so
// with two bins each has its own. The peak call leaves the full decode in the cache, and the later
// overviews depend on it.
TEST_F(ParamCommands, EstimateParamsOverviewPeakAndTime) {
    std::vector<float> x(48000 * 2, 0.0f);
    x[1000] = -0.5f;
    x[70000] = 0.25f;
    const auto path = write_wav("two.wav", x);

    const auto params_reply = call("estimate_analysis_params", "{" + path_arg(path) + "}");
    ASSERT_TRUE(params_reply.ok) << params_reply.body;
    EXPECT_EQ(params_reply.body.rfind("{\"window_size\":1024,\"hop_size\":256,", 0), 0u) << params_reply.body;
    EXPECT_FALSE(settle().empty());

    // Zero bins is a valid request with an empty answer, not an error. The events it may cause are
    // drained, so the later checks for silence see only their own call.
    const auto empty = call("get_waveform_overview", "{" + path_arg(path) + ",\"bins\":0}");
    ASSERT_TRUE(empty.ok) << empty.body;
    EXPECT_EQ(empty.body, "[]");
    settle();

    const auto peak = call("get_audio_peak", "{" + path_arg(path) + "}");
    ASSERT_TRUE(peak.ok) << peak.body;
    EXPECT_EQ(peak.body, "0.5");

    // Now decoded: the overview comes from the full audio, without progress.
    const auto overview = call("get_waveform_overview", "{" + path_arg(path) + ",\"bins\":2}");
    ASSERT_TRUE(overview.ok) << overview.body;
    EXPECT_EQ(overview.body, "[-0.5,0.0,0.0,0.25]");
    EXPECT_TRUE(settle().empty());
    // Pre-normalised from the cached audio: the peak gain 0.995 / 0.5 wins
    // over the loudness gain of this near-silent file.
    const auto scaled = call("get_waveform_overview", "{" + path_arg(path) + ",\"bins\":2,\"preNormalize\":true}");
    ASSERT_TRUE(scaled.ok) << scaled.body;
    // The gain is 0.995 / 0.5 = 1.99, which takes 0.25 to 0.4975.
    EXPECT_EQ(scaled.body, "[-0.995,0.0,0.0,0.4975]");
    EXPECT_TRUE(settle().empty());

    const auto seconds = call("estimate_analysis_time",
                              "{" + path_arg(path) + ",\"params\":[1024,256,1024,31,3,0.1,2],\"preNormalize\":false}");
    ASSERT_TRUE(seconds.ok) << seconds.body;
    // The request's parameter array has seven values and no grain count, in the order window, hop,
    // FFT, kernel, filter, threshold, slice.
    EXPECT_FLOAT_EQ(std::stof(seconds.body),
                    estimate_analysis_seconds(x.size(), kRate, params(1024, 256, 31, 3, 2, 128, 0.1f), false));
}

TEST_F(ParamCommands, DecoderErrorsPassThrough) {
    const std::string missing = dir_.file("missing.wav");
    for (const char* name : {"prepare_audio", "get_waveform_overview", "estimate_analysis_params", "get_audio_peak",
                             "estimate_tempo_for_audio"}) {
        // Bins are sent to every command so that prepare_audio fails on the file and not on a
        // missing argument.
        const auto r = call(name, "{" + path_arg(missing) + ",\"bins\":8}");
        EXPECT_FALSE(r.ok) << name;
        EXPECT_FALSE(r.body.empty()) << name;
    }
    const auto t = call("estimate_analysis_time",
                        "{" + path_arg(missing) + ",\"params\":[1024,256,1024,31,3,0.1,2],\"preNormalize\":true}");
    EXPECT_FALSE(t.ok);
    const auto no_bins = call("prepare_audio", "{" + path_arg(missing) + "}");
    EXPECT_FALSE(no_bins.ok);
    // The file is missing here too, yet the error names the argument: arguments are checked before
    // the file is opened.
    EXPECT_NE(no_bins.body.find("bins"), std::string::npos) << no_bins.body;
    settle();
}

// The second argument is onsets per second; times 60 it is compared with the tempo. 80 BPM against
// 150 onsets a minute is a ratio of 0.53, so the tempo doubles to 160. An onset rate of 0 gives no
// ratio and moves nothing.
TEST(TempoCommand, CentreAndOctaveRules) {
    // 140 BPM with 60 onsets a minute: centre 70, narrow pass 55..90.
    EXPECT_DOUBLE_EQ(tempo_pass_b_centre(140.0, 1.0), 70.0);
    EXPECT_DOUBLE_EQ(tempo_pass_b_centre(80.0, 2.5), 160.0);
    EXPECT_DOUBLE_EQ(tempo_pass_b_centre(120.0, 2.0), 120.0);
    EXPECT_DOUBLE_EQ(tempo_pass_b_centre(100.0, 0.0), 100.0);
    // A move out of 55..190 is not made (it used to be clamped to the edge).
    EXPECT_DOUBLE_EQ(tempo_pass_b_centre(60.0, 0.1), 60.0);
    EXPECT_DOUBLE_EQ(tempo_pass_b_centre(120.0, 3.5), 120.0);
    // 95 against 192 onsets doubles to exactly 190, so the upper edge belongs to the range.
    EXPECT_DOUBLE_EQ(tempo_pass_b_centre(95.0, 3.2), 190.0);
    // 180 BPM with 1.5 onsets a second (ratio 2): 90.
    EXPECT_DOUBLE_EQ(octave_corrected_bpm(180.0, 1.5), 90.0);
    EXPECT_DOUBLE_EQ(octave_corrected_bpm(60.0, 2.0), 120.0);
    EXPECT_DOUBLE_EQ(octave_corrected_bpm(120.0, 2.0), 120.0);
    EXPECT_DOUBLE_EQ(octave_corrected_bpm(100.0, 0.0), 100.0);
    // With no onsets there is no octave move, but the final answer is still held within the range.
    EXPECT_DOUBLE_EQ(octave_corrected_bpm(200.0, 0.0), 190.0);
    // 120 against 210 onsets a minute (ratio 0.57) stays 120, not 190.
    EXPECT_DOUBLE_EQ(octave_corrected_bpm(120.0, 3.5), 120.0);
    EXPECT_DOUBLE_EQ(octave_corrected_bpm(95.0, 3.2), 190.0);
    // 100 against 48 onsets asks for a halving, but 50 lies below 55, so the tempo stays.
    EXPECT_DOUBLE_EQ(octave_corrected_bpm(100.0, 0.8), 100.0);
}

// Searching backwards from position 0 can match only at the start of a line, so a tag in the
// middle of one does not count.
int lines_with(const std::string& text, const std::string& tag) {
    std::istringstream in(text);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.rfind(tag, 0) == 0;
    return n;
}

TEST_F(ParamCommands, TempoOfClickTrainsWithOneDiagnosticLine) {
    for (double bpm : {90.0, 120.0, 150.0}) {
        const auto path = write_wav("clicks.wav", click_train(bpm, 16.0));
        testing::internal::CaptureStderr();
        const auto r = call("estimate_tempo_for_audio", "{" + path_arg(path) + "}");
        // The captured text is fetched before any assertion, since a failing ASSERT leaves the
        // function and would leave stderr redirected.
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(r.ok) << r.body;
        EXPECT_EQ(lines_with(err, "[tempo_estimate] "), 1) << err;
        EXPECT_NE(err.find("[tempo_estimate] path=" + path + " sr=48000 frames=768000 threshold="), std::string::npos)
            << err;
        EXPECT_NE(err.find(" pass_a_range=55.0-190.0 "), std::string::npos) << err;
        EXPECT_NE(err.find(" novelty_fallback=false\n"), std::string::npos) << err;
        const auto at = r.body.find("\"bpm\":");
        // The key must follow the opening brace directly, because the number is then read from
        // index 7; stod stops at the comma after it.
        ASSERT_EQ(at, 1u) << r.body;
        EXPECT_NEAR(std::stod(r.body.substr(7)), bpm, 0.02 * bpm) << r.body;
        EXPECT_NE(r.body.find(",\"confidence\":"), std::string::npos);
        // All three tempi write to the same file name, so audio cached for one must not answer for
        // the next.
        globals::statics::with_mut_state([](globals::VqmAppState& s) { s.clear_caches(); });
    }
}

// The two cases differ on purpose: a file too short to analyse gets a successful default with
// confidence 0, while a long enough file without onsets is an error. Neither prints the diagnostic
// line.
TEST_F(ParamCommands, TempoOfShortAndSilentFiles) {
    const auto short_path = write_wav("short.wav", std::vector<float>(2047, 0.1f));
    testing::internal::CaptureStderr();
    const auto r = call("estimate_tempo_for_audio", "{" + path_arg(short_path) + "}");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(r.ok) << r.body;
    EXPECT_EQ(r.body, "{\"bpm\":120.0,\"confidence\":0.0}");

    const auto silent_path = write_wav("silent.wav", std::vector<float>(48000 * 4, 0.0f));
    testing::internal::CaptureStderr();
    const auto s = call("estimate_tempo_for_audio", "{" + path_arg(silent_path) + "}");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.body, "not enough onsets detected to estimate tempo");
}

// Detection is run once and its result shared by the threshold and both tempo passes; a stage that
// detected onsets again would raise the difference above 1.
TEST_F(ParamCommands, TempoUsesOneDetectionPassForThresholdAndBothPasses) {
    const auto x = click_train(128, 10.0);
    const auto path = write_wav("once.wav", x);
    const auto before = flucoma_bind::onset_sequence_passes();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(estimate_tempo_for_audio_job(path, globals::app_services()).ok());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(flucoma_bind::onset_sequence_passes() - before, 1u);
}

} // namespace
