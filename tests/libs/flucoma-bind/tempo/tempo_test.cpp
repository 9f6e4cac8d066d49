// Tempo estimation: the shared detection sequence against a plain slicer
// run, fusion and the fallback rules, the histogram rules, click trains at
// several tempi and the error texts in order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "flucoma-bind/onset.hpp"
#include "flucoma-bind/onset_seg.hpp"
#include "flucoma-bind/tempo.hpp"

namespace flucoma_bind {
namespace {

// Checks tempo estimation from the inside out. The tests cover the per-hop onset values, their
// replay as slices and their caching, then the fusing of nearby hops, the tempo histogram and the
// onset metrics, and last whole estimates from samples. Input is mostly synthetic: click_train
// gives audio of known tempo, config sets the few parameters the tests vary, and
// sequential_sequence gives the frame-by-frame reference that the block-parallel path must
// reproduce. Histogram, fusion and metrics tests feed hop lists directly, so their expected
// numbers can be worked out by hand.
constexpr double kRate = 48000.0;

// Short decaying noise bursts every beat, quiet noise between them.
std::vector<double> click_train(double bpm, double seconds, double rate = kRate, unsigned seed = 1) {
    const auto n = static_cast<std::size_t>(seconds * rate);
    std::vector<double> x(n, 0.0);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    // The noise floor is drawn first and the bursts continue with the same generator, so a seed
    // fixes the whole signal and another seed changes both parts.
    for (auto& v : x) v = 0.001 * noise(rng);
    // Beat length in samples, kept fractional: 120 BPM at 48 kHz gives 24000, 174 BPM gives about
    // 16551.7.
    const double beat = 60.0 / bpm * rate;
    // The first burst starts a quarter beat in, so quiet noise precedes it. The 2000-sample margin
    // keeps the 1500 samples written below inside the buffer. Truncation happens per burst while
    // the running position keeps its fraction, so rounding errors do not add up over a long train.
    for (double at = 0.25 * beat; at + 2000 < static_cast<double>(n); at += beat) {
        const auto start = static_cast<std::size_t>(at);
        // The decay reaches exp(-7.5), about 0.0006, by the last sample, so the burst ends below
        // the 0.001 noise floor and its cut-off makes no second click.
        for (std::size_t i = 0; i < 1500; ++i) x[start + i] += 0.8 * std::exp(-double(i) / 200.0) * noise(rng);
    }
    return x;
}

TempoEstimatorConfig config(double threshold = 0.35, std::size_t gap = 0, double lo = 55, double hi = 190) {
    TempoEstimatorConfig c;
    c.threshold = threshold;
    c.min_onset_gap = gap;
    c.min_bpm = lo;
    c.max_bpm = hi;
    return c;
}

// Reference values from a single Onset object that sees the frames in order, because its state
// carries over from one frame to the next. Frames are 1024 samples, 512 apart, and a tail shorter
// than a frame is dropped.
std::vector<double> sequential_sequence(const std::vector<double>& x) {
    auto onset = Onset::create(1024, 1024, 5);
    // ASSERT macros return void, so a helper that returns a vector has to use EXPECT.
    EXPECT_TRUE(onset.ok());
    std::vector<double> out;
    for (std::size_t at = 0; at + 1024 <= x.size(); at += 512)
        out.push_back(onset->process_frame(std::span(x).subspan(at, 1024), 8, 5, 0));
    return out;
}

TEST(OnsetSequence, BlocksInParallelEqualOneSequentialPassBitForBit) {
    // Several parallel blocks, with a tempo change and silence inside.
    auto x = click_train(100, 14.0);
    const auto more = click_train(170, 14.0, kRate, 7);
    x.insert(x.end(), more.begin(), more.end());
    x.insert(x.end(), 40000, 0.0);
    const auto expected = sequential_sequence(x);
    // The signal has 2 * 672000 + 40000 = 1384000 samples, which gives 2702 frames. The bound
    // guards against an input too short to be split into several blocks.
    ASSERT_GT(expected.size(), 2500u);

    auto seq = compute_onset_sequence(OnsetSequenceKey{}, x, x.size(), 1);
    ASSERT_TRUE(seq.ok()) << seq.error();
    ASSERT_EQ(seq->values.size(), 1u);
    ASSERT_EQ(seq->values[0].size(), expected.size());
    for (std::size_t h = 0; h < expected.size(); ++h)
        ASSERT_EQ(std::bit_cast<std::uint64_t>(seq->values[0][h]), std::bit_cast<std::uint64_t>(expected[h])) << h;

    // 32-bit input gives the same values as its 64-bit conversion.
    std::vector<float> narrow(x.begin(), x.end());
    // Widening float to double is exact, so both inputs hold the same numbers. The fingerprint
    // must therefore match too, which means it depends on the sample values and not on the storage
    // type.
    std::vector<double> widened(narrow.begin(), narrow.end());
    auto from_f32 = compute_onset_sequence(OnsetSequenceKey{}, narrow);
    ASSERT_TRUE(from_f32.ok());
    EXPECT_EQ(from_f32->values[0], sequential_sequence(widened));
    EXPECT_EQ(from_f32->fingerprint, sample_fingerprint(std::span<const double>(widened)));
}

TEST(OnsetSequence, ReplayMatchesTheOnsetSlicer) {
    const auto x = click_train(130, 6.0);
    // One sequence serves all nine threshold and debounce pairs below, since neither setting
    // enters its computation.
    auto seq = compute_onset_sequence(OnsetSequenceKey{}, x, x.size(), 1);
    ASSERT_TRUE(seq.ok());
    for (double threshold : {0.5, 0.1, 0.02}) {
        for (std::size_t debounce : {0u, 1u, 9u}) {
            // The slicer keeps its previous value and debounce state between frames, so each pair
            // needs a fresh one.
            auto slicer = OnsetSlice::create(1024, 1024, 5);
            ASSERT_TRUE(slicer.ok());
            std::vector<std::size_t> hits;
            for (std::size_t h = 0; h * 512 + 1024 <= x.size(); ++h)
                if (slicer->process_frame(std::span(x).subspan(h * 512, 1024), 8, 5, threshold, debounce, 0) > 0.5)
                    hits.push_back(h);
            EXPECT_EQ(replay_onset_slices(seq->values[0], threshold, debounce), hits)
                << "threshold " << threshold << " debounce " << debounce;
        }
    }
}

TEST(OnsetSequence, ReplayRule) {
    // Upward crossings only; debounce 2 blocks the crossing at index 6.
    const std::vector<double> v{0.1, 0.6, 0.7, 0.2, 0.9, 0.1, 0.8};
    // Index 1 is a crossing, index 2 merely stays above the threshold, and index 4 crosses again.
    // Index 6 lies 2 hops after the last hit and is blocked at debounce 2, while the distance of 3
    // from 1 to 4 passes.
    EXPECT_EQ(replay_onset_slices(v, 0.5, 2), (std::vector<std::size_t>{1, 4}));
    EXPECT_EQ(replay_onset_slices(v, 0.5, 0), (std::vector<std::size_t>{1, 4, 6}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Comparisons with NaN are false, so a NaN does not count as a value below the threshold and
    // the 0.9 after it is no crossing.
    EXPECT_TRUE(replay_onset_slices(std::vector<double>{nan, 0.9}, 0.5, 0).empty());
}

TEST(OnsetSequence, CacheComputesOncePerSampleBuffer) {
    const auto x = click_train(120, 4.0);
    auto y = x;
    y[100000] += 0.25; // same length, other samples
    OnsetSequenceCache cache;
    // The counter also holds passes made by earlier tests, so the checks compare differences from
    // this starting point.
    const auto before = onset_sequence_passes();
    auto a = cache.get(OnsetSequenceKey{}, x, x.size(), 1);
    auto b = cache.get(OnsetSequenceKey{}, x, x.size(), 1);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a.value(), b.value());
    EXPECT_EQ(onset_sequence_passes() - before, 1u);
    auto c = cache.get(OnsetSequenceKey{}, y, y.size(), 1);
    ASSERT_TRUE(c.ok());
    EXPECT_NE(a.value(), c.value());
    OnsetSequenceKey other;
    other.filter_size = 3;
    ASSERT_TRUE(cache.get(other, x, x.size(), 1).ok());
    // Three passes: one for x, one for the changed samples in y, and one for x under another
    // filter size. The repeated request for x added none.
    EXPECT_EQ(onset_sequence_passes() - before, 3u);

    // A whole estimate (12 thresholds and more) costs no further pass.
    auto est = TempoEstimator::estimate_with_details(config(), x, x.size(), 1, kRate, &cache);
    ASSERT_TRUE(est.ok()) << est.error();
    EXPECT_EQ(onset_sequence_passes() - before, 3u);
}

// Hops are sorted first, then each is compared with the last output value. A gap of 3 merges into
// the truncated mean, a gap of 5 starts a new entry.
TEST(TempoFusion, NearDuplicatesFuseAgainstThePreviousFusedValue) {
    struct Case {
        std::vector<std::size_t> in, out;
    };
    // In {10, 13, 14}, 10 and 13 give 11, then 11 and 14 give 12. In {10, 13, 16}, 16 is 5 away
    // from the fused 11 and stays, although it is just 3 away from the raw 13.
    const std::vector<Case> cases{
        {{10, 12, 30}, {11, 30}},
        {{10, 13, 14}, {12}},
        {{10, 13, 16}, {11, 16}},
        {{30, 10, 12}, {11, 30}},
        {{}, {}},
        {{5, 5}, {5}},
    };
    for (const auto& c : cases) EXPECT_EQ(fuse_onset_hops(c.in), c.out);
}

TEST(TempoHistogram, VotesCandidatesAndRange) {
    // Hop 480 at 48 kHz: 50 hops are exactly 0.5 s (120 BPM).
    TempoEstimatorConfig c = config();
    c.hop_size = 480;
    std::vector<std::size_t> hops;
    for (std::size_t i = 0; i < 20; ++i) hops.push_back(i * 50);
    auto est = TempoEstimator::estimate_bpm_from_onsets(c, hops, kRate);
    ASSERT_TRUE(est.ok()) << est.error();
    EXPECT_NEAR(est->bpm, 120.0, 0.3);
    for (const auto& cand : est->candidates) EXPECT_GE(std::abs(cand.bpm - est->bpm), 3.0);
    EXPECT_LE(est->candidates.size(), 3u);

    // Intervals of 2 s fall outside 55..190 BPM.
    std::vector<std::size_t> slow{0, 200, 400};
    // An interval is tested at its own tempo: 2 s is 30 BPM and is dropped, even though its
    // double, 60 BPM, would lie in range.
    EXPECT_EQ(TempoEstimator::estimate_bpm_from_onsets(c, slow, kRate).error(),
              "no Inter-Onset Intervals within the specified BPM range");

    // A candidate never lies within 3 BPM of the refined tempo; the
    // half-tempo octave of these onsets (60 BPM) is one.
    ASSERT_FALSE(est->candidates.empty());
    EXPECT_NEAR(est->candidates[0].bpm, 60.0, 0.5);
}

TEST(TempoHistogram, CandidatesKeepThreeBpmFromTheRefinedTempo) {
    // Hop 1 at a rate where 110, 112.5 and 113 BPM are whole sample counts;
    // 100..130 BPM has no octave links. Two pairs at 110 make the peak, one
    // pair lies 3.0 (a candidate) or 2.5 BPM (not one) above it; the pairs
    // are too far apart to vote with each other.
    const double rate = 110.0 * 113.0 * 45.0;
    // Half of this range is 50..65 and double is 200..260, both outside it, so octave votes cannot
    // blur the peaks.
    TempoEstimatorConfig c = config(0.35, 0, 100, 130);
    c.hop_size = 1;
    auto pairs = [&](double other_bpm) {
        // The rate is 559350, so a beat is exactly 305100 samples at 110 BPM, 298320 at 112.5 and
        // 297000 at 113. Rounding prevents a quotient just below a whole number from losing a
        // sample.
        const auto beat = [&](double bpm) { return static_cast<std::size_t>(std::llround(60.0 * rate / bpm)); };
        // Pairs start 10 s apart, so intervals between different pairs correspond to roughly 6
        // BPM, far below the range.
        const auto far = static_cast<std::size_t>(10 * rate);
        return std::vector<std::size_t>{0, beat(110), far, far + beat(110), 2 * far, 2 * far + beat(other_bpm)};
    };
    auto three = TempoEstimator::estimate_bpm_from_onsets(c, pairs(113.0), rate);
    ASSERT_TRUE(three.ok()) << three.error();
    EXPECT_DOUBLE_EQ(three->bpm, 110.0);
    ASSERT_EQ(three->candidates.size(), 1u);
    EXPECT_DOUBLE_EQ(three->candidates[0].bpm, 113.0);

    auto close = TempoEstimator::estimate_bpm_from_onsets(c, pairs(112.5), rate);
    ASSERT_TRUE(close.ok()) << close.error();
    EXPECT_DOUBLE_EQ(close->bpm, 110.0);
    EXPECT_TRUE(close->candidates.empty());
}

TEST(TempoMetrics, RegularityAndRate) {
    const TempoEstimatorConfig c = config();
    std::vector<std::size_t> regular{0, 50, 100, 150};
    // Four onsets in 4 s give 1 Hz, and equal intervals give zero deviation and thus regularity 1.
    auto m = TempoEstimator::compute_onset_metrics(c, regular, 48000 * 4, false, kRate);
    EXPECT_EQ(m.onset_count, 4u);
    EXPECT_DOUBLE_EQ(m.onset_rate_hz, 1.0);
    EXPECT_DOUBLE_EQ(m.regularity, 1.0);
    ASSERT_TRUE(m.mean_interval_s.has_value());
    EXPECT_DOUBLE_EQ(*m.mean_interval_s, 50.0 * 512 / kRate);
    EXPECT_DOUBLE_EQ(*m.interval_std_s, 0.0);

    std::vector<std::size_t> uneven{0, 10, 40}; // intervals 10 and 30 hops: sd/mean = 0.5
    // Regularity is 1 / (1 + sd / mean). The deviation is the population one: intervals 10 and 30
    // have mean 20 and sd 10, hence 1 / 1.5.
    EXPECT_NEAR(TempoEstimator::compute_onset_metrics(c, uneven, 48000, false, kRate).regularity, 1.0 / 1.5, 1e-12);
    // One onset has no interval, so the optional values stay empty and regularity is 0. The
    // fallback flag is passed straight through to the result.
    auto single = TempoEstimator::compute_onset_metrics(c, std::vector<std::size_t>{7}, 48000, true, kRate);
    EXPECT_FALSE(single.mean_interval_s.has_value());
    EXPECT_EQ(single.regularity, 0.0);
    EXPECT_TRUE(single.novelty_fallback);
    // Zero frames must yield a rate of 0 instead of a division by zero.
    EXPECT_EQ(TempoEstimator::compute_onset_metrics(c, regular, 0, false, kRate).onset_rate_hz, 0.0);
}

TEST(TempoEstimate, ClickTrainsAtSeveralTempi) {
    for (double bpm : {72.0, 96.0, 120.0, 140.0, 174.0}) {
        const auto x = click_train(bpm, 20.0);
        auto est = TempoEstimator::estimate_with_details(config(0.35, 8), x, x.size(), 1, kRate);
        ASSERT_TRUE(est.ok()) << bpm << ": " << est.error();
        // Onsets fall on 512-sample hops: 174 BPM lies between 32 and 33 hops.
        EXPECT_NEAR(est->bpm, bpm, 0.02 * bpm) << bpm;
        EXPECT_GT(est->confidence, 0.4) << bpm;
        EXPECT_LE(est->confidence, 1.0);
        EXPECT_FALSE(est->metrics.novelty_fallback);
        // Over 20 s a tolerance of 0.15 Hz is 3 onsets, so doubled or widely missed clicks fail
        // here even if the tempo comes out right.
        EXPECT_NEAR(est->metrics.onset_rate_hz, bpm / 60.0, 0.15) << bpm;
    }
}

TEST(TempoEstimate, FromTheSequenceEqualsFromTheSamples) {
    const auto x = click_train(112, 12.0);
    const std::vector<float> narrow(x.begin(), x.end());
    // The direct path gets the widened floats, not x itself, because narrowing changes the samples
    // and the results below are compared for exact equality.
    const std::vector<double> wide(narrow.begin(), narrow.end());
    const auto c = config(0.2, 13);
    auto direct = TempoEstimator::estimate_with_details(c, wide, wide.size(), 1, kRate);
    auto seq = compute_onset_sequence(OnsetSequenceKey{}, narrow);
    ASSERT_TRUE(direct.ok() && seq.ok());
    auto via = TempoEstimator::estimate_from_sequence(c, seq.value(), kRate);
    ASSERT_TRUE(via.ok()) << via.error();
    EXPECT_EQ(via->bpm, direct->bpm);
    EXPECT_EQ(via->confidence, direct->confidence);
    EXPECT_EQ(via->metrics.onset_count, direct->metrics.onset_count);
    EXPECT_EQ(via->candidates.size(), direct->candidates.size());

    // A sequence belongs to the filter size it was computed with, so a configuration asking for
    // another one is rejected.
    auto other = c;
    other.filter_size = 3;
    EXPECT_EQ(TempoEstimator::estimate_from_sequence(other, seq.value(), kRate).error(),
              "invalid tempo analysis configuration");
    EXPECT_EQ(TempoEstimator::estimate_from_sequence(c, seq.value(), 0.0).error(), "sample_rate must be > 0");
}

TEST(TempoEstimate, TwoChannelsFuseTheirOnsets) {
    const auto a = click_train(120, 10.0);
    // Planar layout: all frames of the first channel, then all of the second. Both are identical,
    // so each onset turns up at the same hop twice and must not disturb the intervals.
    auto planar = a;
    planar.insert(planar.end(), a.begin(), a.end());
    auto est = TempoEstimator::estimate_with_details(config(0.35, 8), planar, a.size(), 2, kRate);
    ASSERT_TRUE(est.ok()) << est.error();
    EXPECT_NEAR(est->bpm, 120.0, 1.5);
}

TEST(TempoEstimate, SilenceHasNoOnsets) {
    const std::vector<double> silent(48000 * 5, 0.0);
    auto est = TempoEstimator::estimate_with_details(config(), silent, silent.size(), 1, kRate);
    EXPECT_EQ(est.error(), "not enough onsets detected to estimate tempo");
    // Finding nothing is a success with an empty list at this level, with the fallback marked as
    // used. The full estimate above turns the same outcome into an error.
    auto hops = TempoEstimator::detect_onset_hops(config(), silent, silent.size(), 1, (silent.size() - 1024) / 512 + 1);
    ASSERT_TRUE(hops.ok());
    EXPECT_TRUE(hops->novelty_fallback);
    EXPECT_TRUE(hops->hops.empty());
}

TEST(TempoEstimate, ChecksInOrder) {
    const std::vector<double> x(4096, 0.0);
    struct Case {
        const char* what;
        std::function<std::string()> run;
        std::string expected;
    };
    // Reduces a result to one string. The success marker differs from every expected text, so an
    // unexpected success shows up as a mismatch.
    auto run = [&](TempoEstimatorConfig c, std::size_t frames, std::size_t channels, double rate,
                   std::span<const double> s) {
        auto r = TempoEstimator::estimate_with_details(c, s, frames, channels, rate);
        return r.ok() ? std::string("<ok>") : r.error();
    };
    TempoEstimatorConfig bad_window = config();
    bad_window.window_size = 0;
    TempoEstimatorConfig bad_fft = config();
    bad_fft.fft_size = 512;
    // Some cases break two rules to pin the order. The first has no frames and a zero rate, yet
    // reports the empty buffer. The length case needs 8192 samples, gets 4096 and has a zero
    // window, yet reports the length. Equal BPM limits are refused, so the range must have a
    // positive width.
    const std::vector<Case> cases{
        {"no frames", [&] { return run(config(), 0, 1, 0.0, {}); }, "input buffer is empty"},
        {"no channels", [&] { return run(config(), 4096, 0, kRate, x); }, "input buffer is empty"},
        {"rate", [&] { return run(config(), 4096, 1, 0.0, x); }, "sample_rate must be > 0"},
        {"nan rate", [&] { return run(config(), 4096, 1, std::nan(""), x); }, "sample_rate must be > 0"},
        {"length", [&] { return run(bad_window, 4096, 2, kRate, x); },
         "input length does not match num_frames * num_channels"},
        {"window", [&] { return run(bad_window, 4096, 1, kRate, x); }, "invalid tempo analysis configuration"},
        {"fft", [&] { return run(bad_fft, 4096, 1, kRate, x); }, "invalid tempo analysis configuration"},
        {"short", [&] { return run(config(), 1000, 1, kRate, std::span(x).first(1000)); },
         "input shorter than analysis window"},
        {"range", [&] { return run(config(0.35, 0, 120, 120), 4096, 1, kRate, x); }, "invalid BPM range"},
        {"range 0", [&] { return run(config(0.35, 0, 0, 120), 4096, 1, kRate, x); }, "invalid BPM range"},
        {"silence", [&] { return run(config(), 4096, 1, kRate, x); }, "not enough onsets detected to estimate tempo"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;

    // Called directly, hop detection names the exact setting at fault, where the full estimate
    // gives one general configuration error. The 7 is the hop count of 4096 samples: (4096 - 1024)
    // / 512 + 1.
    EXPECT_EQ(TempoEstimator::detect_onset_hops(bad_window, x, 4096, 1, 7).error(), "window_size must be > 0");
    EXPECT_EQ(TempoEstimator::detect_onset_hops(bad_fft, x, 4096, 1, 7).error(), "fft_size must be >= window_size");
}

} // namespace
} // namespace flucoma_bind
