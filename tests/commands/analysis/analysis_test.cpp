/*
 * Tests the corpus analysis from its smallest numeric steps up to the commands that callers send.
 * Seeded signals go through framing, mel bands, novelty slicing, features and projection, first
 * step by step and then as whole runs through run_pipeline, which records the progress values next
 * to the result. The command tests share one app handle and one event recorder, so each begins by
 * clearing the caches and draining old events. A run carries the epoch current at its start, and
 * moving the epoch on is what cancels it. The pinned hashes depend on the generators yielding the
 * same samples in the same order.
 */
#include "commands/analysis/analyze.hpp"
#include "commands/analysis/bounds.hpp"
#include "commands/analysis/epoch.hpp"
#include "commands/analysis/normalize.hpp"
#include "commands/analysis/pipeline.hpp"
#include "commands/analysis/prepare.hpp"
#include "commands/analysis/projection.hpp"
#include "flucoma-bind/mel_bands.hpp"
#include "flucoma-bind/novelty_seg.hpp"
#include "flucoma-bind/stft.hpp"
#include "globals/app_services.hpp"
#include "globals/statics.hpp"
#include "lib/dispatch/dispatcher.hpp"
#include "lib/dispatch/registry.hpp"
#include "tests/support/analysis_reference.hpp"
#include "tests/support/audio_fixtures.hpp"
#include "tests/support/command_fixture.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <bit>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <numbers>
#include <thread>

namespace commands::analysis {
// Declared by hand so that the dispatcher test can fill a registry of its own. The signature has
// to match the definition, or the test binary does not link.
void register_commands(lib::Registry& registry, const globals::Services& services);
}

namespace {

using namespace commands::analysis;
using analysis_types::Point;
using analysis_types::Segment;
using Recorder = tests::support::EventRecorder;
using tests::support::reference_params;

// ------------------------------------------------------------ signals

class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    // Each call advances the state by a fixed step and scrambles a copy of it, so the n-th value
    // depends on the seed alone and a seed gives the same signal in every run.
    std::uint64_t next() {
        state_ += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The shift keeps the top 53 bits, which a double holds exactly. Divided by 2^53 they lie in
    // [0, 1), and the result in [-1, 1); a draw of 2^52 after the shift gives 0.
    double bipolar() { return 2.0 * (static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0)) - 1.0; }

private:
    std::uint64_t state_;
};

// The reference signal: 8 blocks of 1 s at 44.1 kHz, even blocks a 220 Hz
// sine, odd blocks white noise, both at -12 dBFS RMS.
std::vector<float> sine_noise_blocks(int blocks = 8) {
    const int sr = 44100;
    const double rms = std::pow(10.0, -12.0 / 20.0);
    // A sine of amplitude a has RMS a / sqrt(2), uniform noise a / sqrt(3). For an RMS of 0.251
    // the amplitudes are therefore about 0.355 and 0.435.
    const double a_sine = rms * std::sqrt(2.0), a_noise = rms * std::sqrt(3.0);
    SplitMix64 rng(0x5EED0001);
    std::vector<float> out;
    // The sample index runs on across blocks, and 220 Hz completes whole cycles in a second, so
    // each sine block starts at phase zero. Noise is drawn in odd blocks alone, which makes a
    // shorter signal the exact beginning of a longer one.
    for (int k = 0; k < blocks; ++k)
        for (int n = k * sr; n < (k + 1) * sr; ++n)
            out.push_back(k % 2 == 0 ? static_cast<float>(a_sine * std::sin(2.0 * std::numbers::pi * 220.0 * n / sr))
                                     : static_cast<float>(a_noise * rng.bipolar()));
    return out;
}

std::vector<float> sine(std::size_t n, double freq, double rate, double amp) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate));
    return out;
}

struct PipelineRun {
    AnalysisResult result;
    std::vector<std::uint8_t> progress;
};

PipelineRun run_pipeline(std::span<const float> samples, const AnalysisParams& params, float rate = 44100.0f,
                         bool loop_locked = false) {
    PipelineRun run;
    // Read right before the run: a run given an epoch that is no longer current counts as
    // cancelled and stops reporting progress.
    const auto epoch = current_epoch();
    run.result = analyze_corpus_with_progress_flucoma(samples, params, loop_locked, epoch, rate,
                                                      [&](std::uint8_t p) { run.progress.push_back(p); });
    return run;
}

// The lists are parallel, with entry i of each describing segment i. A segment dropped as silent
// has to disappear from all of them, or later entries would describe the wrong segment.
void expect_equal_lengths(const AnalysisResult& r) {
    const auto n = r.segments.size();
    EXPECT_EQ(r.features.size(), n);
    EXPECT_EQ(r.points.size(), n);
    EXPECT_EQ(r.positions.size(), n);
    EXPECT_EQ(r.novelty.size(), n);
    EXPECT_EQ(r.rms.size(), n);
}

// ------------------------------------------------------------ bounds and projection

TEST(Bounds, QuantilesInterpolateAndFewValuesUseThePlainRange) {
    std::vector<float> v(100);
    for (int i = 0; i < 100; ++i) v[i] = static_cast<float>(i);
    // The quantile sits at position q * (n - 1), here 0.03 * 99 = 2.97, and is interpolated
    // between its two neighbours. A q above 1 is held at the last value.
    EXPECT_NEAR(quantile_sorted(v, 0.03f), 2.97f, 1e-5);
    EXPECT_NEAR(quantile_sorted(v, 0.97f), 96.03f, 1e-4);
    EXPECT_EQ(quantile_sorted(std::vector<float>{}, 0.5f), 0.0f);
    EXPECT_EQ(quantile_sorted(std::vector<float>{7.0f}, 0.9f), 7.0f);
    EXPECT_EQ(quantile_sorted(v, 2.0f), 99.0f);

    // With so few values the bounds are the smallest and largest finite ones; NaN is left out.
    // With no values at all they are 0 and 1, so a caller still gets a range of non-zero width.
    const auto few = robust_bounds(std::vector<float>{3.0f, -1.0f, NAN, 2.0f});
    EXPECT_EQ(few, (Bounds{-1.0f, 3.0f}));
    EXPECT_EQ(robust_bounds(std::vector<float>{}), (Bounds{0.0f, 1.0f}));
    // Percentiles of values holding NaN stay defined (NaN sorts last).
    std::vector<float> with_nan(v.begin(), v.end());
    with_nan[5] = NAN;
    const auto b = robust_bounds(with_nan);
    EXPECT_TRUE(std::isfinite(b.first) && std::isfinite(b.second));
}

TEST(Projection, NormalisationClampsToRobustBounds) {
    std::vector<Point> pts;
    for (int i = 0; i < 100; ++i) pts.push_back({static_cast<float>(i), 5.0f});
    // One infinite value must neither stretch the axis for the other points nor leave the map's
    // range itself.
    pts[7][1] = INFINITY;
    const auto out = normalize_pca_points(pts);
    EXPECT_EQ(out[0][0], -1.0f);
    // The bounds are the quantiles 2.97 and 96.03, so 50 maps to 2 * 47.03 / 93.06 - 1 = 0.0107.
    // The values 0 and 99 lie outside the bounds and are clamped to the ends.
    EXPECT_NEAR(out[50][0], 0.0107f, 1e-4);
    EXPECT_EQ(out[99][0], 1.0f);
    // A constant axis maps to -1; a value that is not finite to 0.
    EXPECT_EQ(out[3][1], -1.0f);
    EXPECT_EQ(out[7][1], 0.0f);
    EXPECT_TRUE(normalize_pca_points({}).empty());
}

TEST(Projection, FewVectorsReachBothEndsAndUnequalLengthsGiveZeros) {
    std::vector<std::vector<float>> v;
    for (int i = 0; i < 5; ++i) {
        std::vector<float> f(18);
        for (int j = 0; j < 18; ++j) f[j] = static_cast<float>(std::sin(1.3 * i + 0.7 * j) * (j + 1) + i * i);
        v.push_back(f);
    }
    const auto pts = pca_points_2d_internal(v);
    ASSERT_EQ(pts.size(), 5u);
    // Started at the opposite ends of the range, so the first point replaces both.
    float lo = 1, hi = -1;
    for (const auto& p : pts) lo = std::min(lo, p[0]), hi = std::max(hi, p[0]);
    // Five points fall under the plain-range rule, so the smallest and largest coordinates land
    // exactly on -1 and 1 with no clamped tails.
    EXPECT_EQ(lo, -1.0f);
    EXPECT_EQ(hi, 1.0f);

    // One vector shorter than the rest puts every point at the origin, but the number of points
    // still equals the number of vectors, as the segment lists need.
    v[2].pop_back();
    for (const auto& p : pca_points_2d_internal(v)) EXPECT_EQ(p, (Point{0.0f, 0.0f}));
    EXPECT_TRUE(pca_points_2d_internal({}).empty());
    EXPECT_EQ(pca_points_2d_internal({{}, {}}), (std::vector<Point>(2, Point{0.0f, 0.0f})));
}

TEST(Projection, SanityReportAndRecentring) {
    // Below 12 points the report stays silent, even for a map collapsed onto one spot.
    EXPECT_FALSE(pca_map_sanity_report(std::vector<Point>(11, Point{0, 0})));
    const std::vector<Point> zeros(12, Point{0, 0});
    const auto report = pca_map_sanity_report(zeros);
    ASSERT_TRUE(report);
    EXPECT_EQ(*report,
              "[analysis][pca-sanity] suspicious map distribution: n=12 left=0.000 right=0.000 "
              "center(r<0.22)=1.000 span_x=0.000 span_y=0.000");
    // Points without any extent come back unchanged; scaling them would divide by zero.
    EXPECT_EQ(pca_map_fallback_recenter(zeros), zeros);

    // Puts the first `below` points at x = -0.5 and the others right of 0.3, with y alternating
    // between the edges, so that the share on the left is the one thing that varies.
    auto spread = [](int n, int below) {
        std::vector<Point> p;
        for (int i = 0; i < n; ++i) p.push_back({i < below ? -0.5f : 0.3f + 0.05f * i, i % 2 ? 0.9f : -0.9f});
        return p;
    };
    EXPECT_FALSE(pca_map_sanity_report(spread(12, 1))); // left = 1/12
    // One point in 13 is 0.077, which is reported, while 1 in 12 is 0.083 and passes: the limit
    // lies between the two.
    const auto left = pca_map_sanity_report(spread(13, 1));
    ASSERT_TRUE(left);
    EXPECT_NE(left->find("left=0.077"), std::string::npos) << *left;

    auto nonfinite = spread(12, 3);
    // The count in the message is the number of points in the map, not the number of bad ones: a
    // single NaN among 12 reports 12.
    nonfinite[4][1] = NAN;
    EXPECT_EQ(pca_map_sanity_report(nonfinite),
              std::optional<std::string>("[analysis][pca-sanity] non-finite map points detected (count=12)"));

    // The expected values are distances from the median 2.5 divided by the largest distance, 7.5:
    // (1 - 2.5) / 7.5 = -0.2 and (10 - 2.5) / 7.5 = 1.
    const auto r = pca_map_fallback_recenter(std::vector<Point>{{1, 0}, {2, 0}, {3, 0}, {10, 0}});
    EXPECT_NEAR(r[0][0], -0.2f, 1e-6);
    EXPECT_NEAR(r[1][0], -0.0667f, 1e-4);
    EXPECT_NEAR(r[2][0], 0.0667f, 1e-4);
    EXPECT_EQ(r[3][0], 1.0f);
}

// ------------------------------------------------------------ pipeline steps

TEST(Pipeline, SlicePointsToSegments) {
    struct Case {
        std::vector<std::uint64_t> boundaries;
        std::uint64_t n;
        std::vector<Segment> segments;
    };
    // Boundaries at 0, repeated ones and one equal to the length add no empty segment. Without
    // boundaries the whole signal is one segment, so the result covers every sample in each case.
    const std::vector<Case> cases = {
        {{1536, 5120}, 10000, {{0, 1536}, {1536, 5120}, {5120, 10000}}},
        {{0, 5120}, 10000, {{0, 5120}, {5120, 10000}}},
        {{0, 0, 300}, 300, {{0, 300}}},
        {{}, 50, {{0, 50}}},
    };
    for (const auto& c : cases) EXPECT_EQ(slice_points_to_segments(c.boundaries, c.n), c.segments);
}

TEST(Pipeline, NoveltySizesAreOddAndBounded) {
    // Kernel sizes are raised to at least 3, even ones go up to the next odd number, and 101 is
    // the cap: 100 becomes 101 and so does 250.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> kernels = {{0, 3}, {2, 3},     {3, 3},
                                                                          {4, 5}, {100, 101}, {250, 101}};
    for (auto [in, out] : kernels) EXPECT_EQ(novelty_kernel_size(in), out) << in;
    // The same rounding with a minimum of 1 and a cap of 31.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> filters = {{0, 1}, {3, 3}, {30, 31}, {64, 31}};
    for (auto [in, out] : filters) EXPECT_EQ(novelty_filter_size(in), out) << in;
}

TEST(Pipeline, SilenceFilter) {
    auto lin = [](float db) { return std::pow(10.0f, db / 20.0f); };
    // None of the three levels passes the floor, so the loudest index is kept instead of an empty
    // list, which would leave no segment.
    EXPECT_EQ(silence_filter(std::vector<float>{lin(-60), lin(-50), lin(-45)}), (std::vector<std::size_t>{2}));
    // When the loudest level is shared, the later index wins.
    EXPECT_EQ(silence_filter(std::vector<float>{lin(-50), lin(-45), lin(-45)}), (std::vector<std::size_t>{2}));
    // Here two levels pass, so no fallback is needed; zero and NaN are dropped, and the kept
    // indices stay in ascending order.
    EXPECT_EQ(silence_filter(std::vector<float>{lin(-10), 0.0f, NAN, lin(-39)}), (std::vector<std::size_t>{0, 3}));
    EXPECT_EQ(silence_filter(std::vector<float>{NAN, 0.0f}), (std::vector<std::size_t>{0}));
    EXPECT_TRUE(silence_filter({}).empty());
}

TEST(Pipeline, CentredFramesAndStreamedMelsMatchTheTwoSteps) {
    SplitMix64 rng(7);
    std::vector<float> noise(1000);
    for (auto& s : noise) s = static_cast<float>(0.3 * rng.bipolar());
    const auto mags = stft_magnitude_frames(noise, 1024, 256, 1024);
    // The frame count is (samples + hop) / hop in whole numbers: 1256 / 256 gives 4, although the
    // signal is shorter than one window. A frame has fft / 2 + 1 = 513 bins.
    ASSERT_EQ(mags.size(), 4u);
    EXPECT_EQ(mags[0].size(), 513u);

    std::vector<float> longer(20000);
    for (auto& s : longer) s = static_cast<float>(0.3 * rng.bipolar());
    const auto two_step = mel_frames_from_magnitude(stft_magnitude_frames(longer, 1024, 256, 1024), 1024, 16, 44100);
    const auto streamed = mel_frames_streamed(longer, 1024, 256, 1024, 44100);
    EXPECT_EQ(streamed.frame_count, two_step.size());
    EXPECT_EQ(streamed.mel.to_frames(), two_step); // bit for bit

    // An FFT shorter than the window cannot hold a frame, so the result is empty.
    EXPECT_TRUE(stft_magnitude_frames(longer, 1024, 256, 512).empty());
    // At a rate of 160 Hz the highest frequency is 80 Hz, which is where the mel bands begin, so
    // there is no range left for them.
    EXPECT_TRUE(mel_frames_from_magnitude(mags, 1024, 16, 160.0f).empty());
    // A hop of 0 has to give zero frames rather than reach the division by the hop.
    EXPECT_EQ(mel_frames_streamed(longer, 1024, 0, 1024, 44100).frame_count, 0u);
}

// Mel frames as the framing is written down: a zero buffer of n + window +
// hop values holding the signal from window / 2, frame j its values from
// j * hop; each through the STFT and 16 mel bands from 80 Hz.
Frames mel_of_padded_frames(std::span<const float> samples, std::size_t window, std::size_t hop, std::size_t fft) {
    std::vector<double> padded(samples.size() + window + hop, 0.0);
    std::copy(samples.begin(), samples.end(), padded.begin() + static_cast<std::ptrdiff_t>(window / 2));
    auto stft = flucoma_bind::Stft::create(window, fft, hop).value();
    auto mel = flucoma_bind::MelBands::create(16, fft / 2 + 1, fft, 80.0, 8000.0, 44100.0).value();
    Frames out;
    // The padding cancels the window out of the count: (n + window + hop - window) / hop. Since
    // the signal starts at window / 2, the middle of frame j falls on signal sample j * hop.
    for (std::size_t j = 0; j < (padded.size() - window) / hop; ++j) {
        const auto frame = std::span<const double>(padded).subspan(j * hop, window);
        out.push_back(mel.process_frame(stft.process_frame(frame).magnitudes(), false, false, false));
    }
    return out;
}

// The parallel mel step and the serial two steps against the framing as
// written down, bit for bit, where the split of the frames among workers
// matters: one frame, a signal shorter than a window, frame counts just
// below, at and past the grain of 64 and its double, a window shorter than
// the FFT with an odd hop, on one to four workers.
TEST(Pipeline, StreamedMelFramesMatchTheSerialStepsForEverySplit) {
    SplitMix64 rng(11);
    std::vector<float> noise(200000);
    // Every third stretch of 3000 samples is twenty times quieter, so frames differ in level and
    // one placed at the wrong index would show in the comparison.
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<float>((i / 3000 % 3 == 0 ? 0.02 : 0.4) * rng.bipolar());
    struct Case {
        std::size_t n, window, hop, fft;
    };
    // With hop 256 the lengths 62, 63 and 64 times 256 give 63, 64 and 65 frames; 128 * 256 + 255
    // gives 129, its last 255 samples adding no frame.
    const std::vector<Case> cases = {{1, 1024, 256, 1024},         {700, 1024, 256, 1024},
                                     {62 * 256, 1024, 256, 1024},  {63 * 256, 1024, 256, 1024},
                                     {64 * 256, 1024, 256, 1024},  {128 * 256 + 255, 1024, 256, 1024},
                                     {128 * 300, 1000, 300, 1024}, {noise.size(), 1024, 512, 1024}};
    for (const auto& c : cases) {
        const auto samples = std::span<const float>(noise).subspan(0, c.n);
        const auto serial = mel_of_padded_frames(samples, c.window, c.hop, c.fft);
        ASSERT_EQ(serial.size(), (c.n + c.hop) / c.hop);
        EXPECT_EQ(mel_frames_from_magnitude(stft_magnitude_frames(samples, c.window, c.hop, c.fft), c.fft, 16, 44100),
                  serial)
            << c.n;
        for (int workers : {1, 2, 3, 4}) {
            MelAnalysis streamed;
            // The arena caps the number of threads that can join the work, so each count splits
            // the frames differently while the values must stay the same.
            tbb::task_arena(workers).execute(
                [&] { streamed = mel_frames_streamed(samples, c.window, c.hop, c.fft, 44100); });
            EXPECT_EQ(streamed.frame_count, serial.size()) << c.n << " on " << workers;
            EXPECT_EQ(streamed.mel.to_frames(), serial) << c.n << " on " << workers;
        }
    }
}

// The chunked, parallel novelty of a frame block against the slicer fed one
// frame at a time: the same peaks for frame counts below the kernel and
// around the chunk of 1024 frames, on one worker and on several, and the
// same from the block as from its list of frames.
TEST(Pipeline, NoveltyPeaksOfABlockMatchTheFrameByFrameSlicer) {
    for (std::size_t count : {1u, 2u, 20u, 1023u, 1024u, 1025u, 2500u}) {
        FrameBlock block(count, kMelBandCount);
        // Seeded with the frame count, so each size gets its own values and a failure can be
        // repeated by itself.
        SplitMix64 rng(count);
        for (std::size_t f = 0; f < count; ++f)
            for (std::size_t b = 0; b < kMelBandCount; ++b) {
                // Stretches of a few timbres, and silent ones.
                const double v = 0.5 + 0.5 * rng.bipolar();
                // Frames 120 to 159 of every 200 are silent, and the band weights of 1 to 3 shift
                // every 25 frames. Both kinds of change give the slicer edges to find.
                block[f][b] = (f / 40) % 5 == 3 ? 0.0 : v * static_cast<double>(1 + (f / 25 + b) % 3);
            }
        for (std::uint64_t kernel : {3u, 31u}) {
            auto slicer =
                flucoma_bind::NoveltySlice::create(novelty_kernel_size(kernel), kMelBandCount, novelty_filter_size(3));
            ASSERT_TRUE(slicer);
            // The slicer keeps its history from frame to frame, so the frames go in one at a time
            // and in order, and a fresh slicer is made for each kernel.
            std::vector<std::size_t> expected;
            for (std::size_t f = 0; f < count; ++f)
                if (slicer->process_frame(block[f], 2, 0.05) > 0.5) expected.push_back(f);
            if (count > 1000) {
                // Guards against an empty comparison: two empty peak lists would match as well.
                EXPECT_GT(expected.size(), 10u);
            }
            for (int workers : {1, 4}) {
                NoveltyPeaks peaks;
                tbb::task_arena(workers).execute(
                    [&] { peaks = compute_novelty_peaks_flucoma(block, kernel, 3, 2, 0.05f); });
                EXPECT_EQ(peaks.frames, expected) << count << " frames, kernel " << kernel << ", " << workers;
                // A peak's value is a plain 1 rather than its height on the novelty curve, one for
                // each frame listed.
                EXPECT_EQ(peaks.values, std::vector<float>(expected.size(), 1.0f));
            }
            EXPECT_EQ(compute_novelty_peaks_flucoma(block.to_frames(), kernel, 3, 2, 0.05f).frames, expected);
        }
    }
}

TEST(Pipeline, ReferenceMelFramesAndLoudness) {
    const auto sig = sine_noise_blocks();
    const auto mel = mel_frames_streamed(sig, 1024, 256, 1024, 44100);
    // Eight seconds are 352800 samples, and (352800 + 256) / 256 gives 1379 in whole numbers.
    ASSERT_EQ(mel.frame_count, 1379u);
    // Reference values, 1e-9 relative.
    const double frame0[3] = {104.43610165404988, 48.7715736333982, 12.094002025099016};
    for (int b = 0; b < 3; ++b) EXPECT_NEAR(mel.mel[0][b], frame0[b], 1e-9 * frame0[b]);

    const auto [loudness, peak] = loudness_for_slice(sig, 44100);
    EXPECT_NEAR(loudness, -10.432746f, 1e-4);
    EXPECT_EQ(loudness_lufs_for_slice(sig, 44100), loudness);
    // Loudness of nothing is NaN, while the linear level further down is 0, so callers of the
    // first have to handle NaN.
    EXPECT_TRUE(std::isnan(loudness_lufs_for_slice({}, 44100)));
    EXPECT_NEAR(peak, -3.090127f, 1e-4);
    // Unweighted loudness -12.688 dB gives the linear level.
    EXPECT_NEAR(segment_rms_from_loudness(sig, 44100), std::pow(10.0f, -12.6880694f / 20.0f), 1e-5);
    EXPECT_EQ(segment_rms_from_loudness({}, 44100), 0.0f);
}

TEST(Pipeline, SegmentFeaturesUseFramesCentredInside) {
    const auto sig = sine(8192, 1000, 48000, 0.5);
    Frames mel(20, std::vector<double>(16, 0.0));
    // Band 0 holds the frame's own index, so its mean tells which frames were taken.
    for (std::size_t h = 0; h < mel.size(); ++h) mel[h][0] = static_cast<double>(h);
    // window 1024, hop 512: centres 512, 1024, 1536, ... Segment [1024, 2048)
    // holds the frames centred on 1024 and 1536 (h = 1, 2).
    const auto f = extract_segment_features(sig, mel, 1024, 2048, 48000, 1024, 512);
    ASSERT_EQ(f.size(), kFeatureCount);
    // Values 0 and 1 of the features are loudness and true peak, the 16 mel means follow. The
    // first mean is therefore at index 2, and frames 1 and 2 average to 1.5.
    EXPECT_FLOAT_EQ(f[2], 1.5f);
    // No frame centred inside: means 0; loudness still measured.
    const auto none = extract_segment_features(sig, mel, 100, 200, 48000, 1024, 512);
    EXPECT_EQ(none[2], 0.0f);
    EXPECT_LT(none[0], 0.0f);
    // An empty range, or one that ends past the 8192 samples, gives 18 zeros, with not even the
    // loudness measured.
    EXPECT_EQ(extract_segment_features(sig, mel, 10, 10, 48000, 1024, 512), std::vector<float>(18, 0.0f));
    EXPECT_EQ(extract_segment_features(sig, mel, 0, 9000, 48000, 1024, 512), std::vector<float>(18, 0.0f));
}

TEST(Pipeline, SteadySineLevels) {
    const auto sig = sine(96000, 1000, 48000, 0.5);
    // Unweighted: -0.691 + 10 log10(0.125) dB as a linear level.
    const float expected = std::pow(10.0f, (-0.691f + 10.0f * std::log10(0.125f)) / 20.0f);
    EXPECT_NEAR(segment_rms_from_loudness(sig, 48000), expected, 1e-4);
    const auto [loudness, peak] = loudness_for_slice(sig, 48000);
    EXPECT_NEAR(loudness, -9.024255f, 1e-4);
    EXPECT_NEAR(peak, -6.0206f, 1e-3);
}

TEST(Pipeline, PreNormaliseGain) {
    // The gain brings the loudness to -12: 18 dB up is a factor of 7.943, 9 dB down one of 0.355.
    EXPECT_NEAR(pre_normalize_gain_from(-30.0f, 0.1f), 7.943f, 1e-3);
    EXPECT_NEAR(pre_normalize_gain_from(-3.0f, 0.9f), 0.355f, 1e-3);
    // Without a usable loudness the peak alone sets the gain: 1.99 * 0.5 puts it at 0.995.
    EXPECT_NEAR(pre_normalize_gain_from(NAN, 0.5f), 1.99f, 1e-5);
    // Already at the target, and a peak of 0 must not turn the gain into infinity.
    EXPECT_NEAR(pre_normalize_gain_from(-12.0f, 0.0f), 1.0f, 1e-6);
    const auto sig = sine(48000, 440, 48000, 0.1);
    const auto scaled = pre_normalized(sig, 48000);
    EXPECT_NEAR(loudness_for_slice(scaled, 48000).first, -12.0f, 0.05f);
}

// ------------------------------------------------------------ the driver

TEST(Pipeline, ReferenceSignalSegmentsProgressAndFeatures) {
    const auto sig = sine_noise_blocks();
    const auto run = run_pipeline(sig, reference_params());
    // All starts are multiples of the hop of 256. Each one lies 17 to 18 hops after a block edge:
    // 48640 is 4540 samples past 44100. The 4352 follows the start of the signal in the same way,
    // which makes nine segments out of eight blocks.
    const std::vector<std::uint64_t> starts = {0, 4352, 48640, 92672, 136704, 180992, 225024, 269056, 313088};
    ASSERT_EQ(run.result.segments.size(), starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        EXPECT_EQ(run.result.segments[i].start, starts[i]);
        EXPECT_EQ(run.result.segments[i].end, i + 1 < starts.size() ? starts[i + 1] : sig.size());
        EXPECT_EQ(run.result.features[i].size(), kFeatureCount);
        // The first segment starts at the file's beginning and not at a peak, so its novelty is 0.
        EXPECT_EQ(run.result.novelty[i], i == 0 ? 0.0f : 1.0f);
        EXPECT_FLOAT_EQ(run.result.positions[i], static_cast<float>(starts[i]) / sig.size());
        // Every block sits at -12 dBFS RMS: unweighted levels near 0.25 * 10^(-0.691/20).
        EXPECT_NEAR(run.result.rms[i], 0.2311f, 0.01f) << i;
        for (float c : run.result.points[i]) EXPECT_TRUE(c >= -1.0f && c <= 1.0f);
    }
    expect_equal_lengths(run.result);
    // After 20 comes one step per segment, 20 + 70 * i / 9 cut to a whole number: 27.7 gives 27,
    // and the ninth gives 90.
    const std::vector<std::uint8_t> progress = {5, 15, 20, 27, 35, 43, 51, 58, 66, 74, 82, 90, 95, 100};
    EXPECT_EQ(run.progress, progress);
}

TEST(Pipeline, SteadySineHasOnlyTheStartUpSlice) {
    const auto sig = sine(96000, 1000, 48000, 0.5);
    const auto run = run_pipeline(sig, reference_params(), 48000.0f);
    // The same start-up boundary as in the reference signal, 17 hops in; nothing after it changes
    // enough to cut.
    EXPECT_EQ(run.result.segments, (std::vector<Segment>{{0, 4352}, {4352, 96000}}));
    EXPECT_EQ(run.result.novelty, (std::vector<float>{0.0f, 1.0f}));
    EXPECT_EQ(run.progress, (std::vector<std::uint8_t>{5, 15, 20, 55, 90, 95, 100}));
    const float level = 0.5f / std::sqrt(2.0f) * std::pow(10.0f, -0.691f / 20.0f);
    for (float r : run.result.rms) EXPECT_NEAR(r, level, 5e-3);
    EXPECT_NEAR(run.result.features[1][0], -9.024f, 0.05f); // K-weighted loudness of the long segment
    EXPECT_NEAR(run.result.features[1][1], -6.02f, 0.03f);  // true peak of a 0.5 sine, slight overshoot
}

TEST(Pipeline, FourSegmentsReportTruncatedSteps) {
    // 20 + 70 i / 4 truncated: 37.5, 55, 72.5 and 90.
    const auto run = run_pipeline(sine_noise_blocks(3), reference_params());
    ASSERT_EQ(run.result.segments.size(), 4u);
    EXPECT_EQ(run.progress, (std::vector<std::uint8_t>{5, 15, 20, 37, 55, 72, 90, 95, 100}));
}

TEST(Pipeline, ParallelWorkGivesTheSameResultAsOneThread) {
    const auto sig = sine_noise_blocks(4);
    const auto params = reference_params();
    PipelineRun single;
    // Compared in serialized form, which covers the whole result in one check. The second run uses
    // the default arena with its usual number of threads.
    tbb::task_arena(1).execute([&] { single = run_pipeline(sig, params); });
    const auto parallel = run_pipeline(sig, params);
    EXPECT_EQ(analysis_types::serialize(single.result), analysis_types::serialize(parallel.result));
    EXPECT_EQ(single.progress, parallel.progress);
}

// A corpus like the benchmark's: tones with a second harmonic, noise and
// near-silence in random lengths of 0.1 to 3 s, with four-sample clicks.
std::vector<float> corpus_mix(double seconds, std::uint64_t seed) {
    SplitMix64 rng(seed);
    // The same 53-bit scaling as bipolar, left in [0, 1). Every random choice comes from the one
    // generator, so adding, removing or reordering a draw changes all later samples and with them
    // the pinned hashes.
    auto uniform = [&] { return static_cast<double>(rng.next() >> 11) * (1.0 / 9007199254740992.0); };
    const auto total = static_cast<std::size_t>(seconds * 44100.0);
    std::vector<float> out;
    out.reserve(total);
    while (out.size() < total) {
        // The last stretch is cut to what is missing, so the signal ends at exactly `total`
        // samples.
        const auto len = std::min(total - out.size(), static_cast<std::size_t>((0.1 + 2.9 * uniform()) * 44100.0));
        const double kind = uniform(), freq = 80.0 + 900.0 * uniform(), amp = 0.05 + 0.4 * uniform();
        for (std::size_t i = 0; i < len; ++i) {
            const double ph = 2.0 * std::numbers::pi * freq * static_cast<double>(i) / 44100.0;
            // A draw below 0.45 gives a tone, one up to 0.85 noise and the rest near-silence at
            // 0.0001, far below the silence floor. The noise branches draw once per sample, the
            // tone branch not at all.
            const double v = kind < 0.45   ? amp * (std::sin(ph) + 0.3 * std::sin(2.0 * ph))
                             : kind < 0.85 ? amp * rng.bipolar()
                                           : 1e-4 * rng.bipolar();
            out.push_back(static_cast<float>(v));
        }
    }
    // One click per second on average, written over what is there. The position is scaled by total
    // - 4, so all four samples stay inside the signal.
    for (std::size_t k = 0; k < static_cast<std::size_t>(seconds); ++k) {
        const auto at = static_cast<std::size_t>(uniform() * static_cast<double>(total - 4));
        for (std::size_t i = 0; i < 4; ++i) out[at + i] = 0.9f;
    }
    return out;
}

// FNV-1a over every bit of a result: segment bounds, then each list of
// 32-bit floats in order.
std::uint64_t result_bits(const AnalysisResult& r) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto put = [&](std::uint64_t v, int bytes) {
        // Bytes are taken from the low end by shifting, so the hash does not depend on the byte
        // order of the machine.
        for (int i = 0; i < bytes; ++i) h = (h ^ ((v >> (8 * i)) & 0xff)) * 0x100000001b3ull;
    };
    auto floats = [&](const auto& list) {
        // The length goes in before the values, so moving a value from one list to the next
        // changes the hash.
        put(list.size(), 8);
        // The raw bits are hashed, which tells apart values that compare equal, such as 0.0 and
        // -0.0.
        for (float f : list) put(std::bit_cast<std::uint32_t>(f), 4);
    };
    put(r.segments.size(), 8);
    for (const auto& s : r.segments) put(s.start, 8), put(s.end, 8);
    for (const auto& f : r.features) floats(f);
    for (const auto& p : r.points) floats(p);
    floats(r.positions);
    floats(r.novelty);
    floats(r.rms);
    return h;
}

// Results pinned bit for bit to those of the serial analysis they were
// recorded from, on one worker and on several: novelty chunks that do not
// divide the frame count, a window shorter than the FFT, an odd hop, a
// single frame, a file shorter than a window, and loop-locked segments.
TEST(Pipeline, ResultsMatchTheRecordedOnesBitForBit) {
    auto params = [](std::uint64_t window, std::uint64_t hop, std::uint64_t fft, std::uint64_t kernel,
                     std::uint64_t filter, float threshold, std::uint64_t min_slice) {
        // Fields not set here keep the defaults of AnalysisParams.
        AnalysisParams p;
        p.window_size = window;
        p.hop_size = hop;
        p.fft_size = fft;
        p.novelty_kernel = kernel;
        p.novelty_filter = filter;
        p.novelty_threshold = threshold;
        p.min_slice_length = min_slice;
        return p;
    };
    const auto mix = corpus_mix(40.0, 0x5EED0004);
    // The cases hold views into mix, which has to stay alive and unchanged through the loop. With
    // hop 256, 200 samples give one frame and 700 give three.
    const auto tail = std::span<const float>(mix).subspan(0, 700);
    struct Case {
        const char* name;
        std::span<const float> samples;
        AnalysisParams params;
        bool loop_locked;
        std::uint64_t bits;
    };
    const std::vector<Case> cases = {
        {"reference", mix, reference_params(), false, 0x94f40f9f796bcd36},
        {"estimated", mix, params(1024, 512, 1024, 29, 3, 0.064f, 12), false, 0xb22bc98b30aa7e8f},
        {"odd hop, short window", mix, params(1000, 300, 1024, 9, 1, 0.05f, 1), false, 0x1db18c950c3a3987},
        {"loop-locked", mix, reference_params(), true, 0xb729100dd95a5d2a},
        {"one frame", tail.subspan(0, 200), reference_params(), false, 0xc9f30a6abaa48db7},
        {"shorter than a window", tail, reference_params(), false, 0xd37812bef58cfbf0},
    };
    for (const auto& c : cases) {
        // The run in a one-thread arena and the one outside it are both checked against the pinned
        // value, so a failure shows whether the algorithm or the splitting changed.
        std::uint64_t one = 0;
        tbb::task_arena(1).execute(
            [&] { one = result_bits(run_pipeline(c.samples, c.params, 44100.0f, c.loop_locked).result); });
        const std::uint64_t many = result_bits(run_pipeline(c.samples, c.params, 44100.0f, c.loop_locked).result);
        EXPECT_EQ(one, c.bits) << c.name;
        EXPECT_EQ(many, c.bits) << c.name;
    }
}

TEST(Pipeline, DegenerateInputs) {
    const auto empty = run_pipeline({}, reference_params());
    // An empty signal goes straight to 100, without the 5 that starts other runs.
    EXPECT_EQ(empty.progress, (std::vector<std::uint8_t>{100}));
    EXPECT_TRUE(empty.result.segments.empty() && empty.result.rms.empty() && empty.result.points.empty());

    const auto sig = sine(5000, 440, 44100, 0.5);
    // Settings that cannot be framed still give an answer: one segment over the whole signal with
    // zero features, a point at the origin and novelty 0. The level is measured all the same, and
    // progress goes from 5 to 100.
    auto single = [&](AnalysisParams p) {
        const auto run = run_pipeline(sig, p);
        EXPECT_EQ(run.progress, (std::vector<std::uint8_t>{5, 100}));
        EXPECT_EQ(run.result.segments, (std::vector<Segment>{{0, 5000}}));
        EXPECT_EQ(run.result.features, (std::vector<std::vector<float>>{std::vector<float>(18, 0.0f)}));
        EXPECT_EQ(run.result.points, (std::vector<Point>{{0.0f, 0.0f}}));
        EXPECT_EQ(run.result.positions, (std::vector<float>{0.0f}));
        EXPECT_EQ(run.result.novelty, (std::vector<float>{0.0f}));
        ASSERT_EQ(run.result.rms.size(), 1u);
        EXPECT_NEAR(run.result.rms[0], 0.5f / std::sqrt(2.0f) * std::pow(10.0f, -0.691f / 20.0f), 2e-3);
    };
    auto p = reference_params();
    p.hop_size = 0;
    single(p);
    p = reference_params();
    p.window_size = 0;
    single(p);
    p = reference_params();
    // Smaller than the window of 1024, so the transform cannot hold a frame.
    p.fft_size = 512;
    single(p);
}

TEST(Pipeline, SilentStretchesAreDroppedButOneSegmentSurvives) {
    auto sig = sine_noise_blocks(4);
    std::fill(sig.begin() + 44100, sig.begin() + 88200, 0.0f); // block 1 silent
    const auto run = run_pipeline(sig, reference_params());
    expect_equal_lengths(run.result);
    // The small addend keeps the logarithm finite for a level of 0, which would come out at -160
    // dB and fail the check clearly.
    for (float r : run.result.rms) EXPECT_GE(20.0f * std::log10(r + 1e-8f), -40.0f);
    // A segment may reach into the silent block, since boundaries come a little after the change.
    // One lying wholly inside it, past its first window of 1024 samples, has to be gone.
    for (const auto& s : run.result.segments) EXPECT_FALSE(s.start >= 44100 + 1024 && s.end <= 88200);

    const std::vector<float> silence(30000, 0.0f);
    const auto quiet = run_pipeline(silence, reference_params());
    // With everything below the floor one segment is still kept, so callers do not get an empty
    // corpus from a file that has samples.
    EXPECT_EQ(quiet.result.segments.size(), 1u);
    expect_equal_lengths(quiet.result);
}

TEST(Pipeline, ClicksInSilenceGiveContiguousSegments) {
    std::vector<float> sig(44100 * 3, 0.0f);
    // Six clicks of four samples, one every half second from 0.25 s on; the last begins at sample
    // 121275 of 132300.
    for (std::size_t k = 0; k < 6; ++k)
        for (std::size_t i = 0; i < 4; ++i) sig[11025 + 22050 * k + i] = 0.9f;
    const auto run = run_pipeline(sig, reference_params());
    expect_equal_lengths(run.result);
    ASSERT_FALSE(run.result.segments.empty());
    for (const auto& s : run.result.segments) EXPECT_LT(s.start, s.end);
    // Dropped silence may leave gaps between neighbours, so the check asks for order without
    // overlap and not for touching ends.
    for (std::size_t i = 1; i < run.result.segments.size(); ++i)
        EXPECT_LE(run.result.segments[i - 1].end, run.result.segments[i].start);
}

TEST(Pipeline, CancelledRunStopsReportingButFinishes) {
    const auto sig = sine_noise_blocks();
    std::vector<std::uint8_t> seen;
    const auto epoch = current_epoch();
    const auto result =
        analyze_corpus_with_progress_flucoma(sig, reference_params(), false, epoch, 44100.0f, [&](std::uint8_t p) {
            seen.push_back(p);
            // 27 is the step after the first of nine segments. Moving the epoch from inside the
            // callback makes the run stale at a known point, with no need for a second thread.
            if (p == 27) (void)next_epoch();
        });
    EXPECT_EQ(seen, (std::vector<std::uint8_t>{5, 15, 20, 27}));
    // Being stale silences the progress and nothing else: the result is complete, and refusing it
    // is left to the command around the pipeline.
    EXPECT_EQ(result.segments.size(), 9u);
    expect_equal_lengths(result);
}

TEST(Pipeline, LoopLockedRunsGiveZeroNovelty) {
    const auto sig = sine_noise_blocks(4);
    const auto run = run_pipeline(sig, reference_params(), 44100.0f, true);
    ASSERT_FALSE(run.result.segments.empty());
    EXPECT_EQ(run.result.novelty, std::vector<float>(run.result.segments.size(), 0.0f));
    expect_equal_lengths(run.result);
    // 20, then one step per segment up to 90, then 95 and 100.
    const std::size_t segments = run.result.segments.size();
    // Three opening values, one per segment and the closing 95 and 100. The 90 is the last
    // segment's own step, so it is not counted again.
    ASSERT_EQ(run.progress.size(), 3 + segments + 2);
    EXPECT_EQ(std::vector<std::uint8_t>(run.progress.begin(), run.progress.begin() + 3),
              (std::vector<std::uint8_t>{5, 15, 20}));
    EXPECT_EQ(std::vector<std::uint8_t>(run.progress.end() - 3, run.progress.end()),
              (std::vector<std::uint8_t>{90, 95, 100}));
    EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
}

// ------------------------------------------------------------ commands

class Commands : public ::testing::Test {
protected:
    static const globals::Services& services() { return globals::app_services(); }

    static void SetUpTestSuite() {
        // The global handle is set once per process and kept, so a repeated suite goes on using
        // the app and the recorder made the first time.
        if (globals::statics::APP_HANDLE.is_set()) return;
        app_ = std::make_shared<globals::AppHandle>();
        // The app state gets an empty audio sender and null pointers: the tests run without an
        // audio engine.
        app_->manage(
            std::make_shared<globals::Managed<globals::VqmAppState>>(globals::AudioSender{}, nullptr, nullptr));
        recorder_ = std::make_shared<Recorder>();
        // The recorder is attached before the handle becomes global, so no event can be sent ahead
        // of it.
        app_->add_sink(recorder_);
        globals::statics::APP_HANDLE.set(app_);
    }

    void SetUp() override {
        clear_runtime_caches({}, services());
        // Clearing the caches sends an event of its own, a progress of 0. It is drained here, or
        // it would be the first event each test sees.
        settle();
        wav_ = dir_.file("blocks.wav");
        const auto sig = sine_noise_blocks(2);
        const std::vector<double> samples(sig.begin(), sig.end());
        tests::support::write_file(wav_, tests::support::make_wav({44100, 1, 32, true}, samples));
    }

    // Waits for every forwarder and returns the events so far.
    std::vector<std::string> settle() {
        // The wait has to come before the take: an event still on its way would otherwise turn up
        // in the next check. Taking also empties the recorder, so two calls never return the same
        // event.
        app_->wait_for_tasks();
        return recorder_->take();
    }

    // The third value is the pre-normalise switch, left off here.
    AnalyzeAudioArgs args(bool loop_locked = false) const { return {wav_, reference_params(), false, loop_locked}; }

    // Static because the global handle outlives each test; the directory and the path below are
    // made anew for every test.
    static inline std::shared_ptr<globals::AppHandle> app_;
    static inline std::shared_ptr<Recorder> recorder_;
    tests::support::TempDir dir_;
    std::string wav_;
};

TEST_F(Commands, CacheKeyText) {
    AnalyzeAudioArgs a{"/a/b.wav", reference_params(), false, true};
    // The key holds the path, the parameters as JSON and the two switches, pre-normalise before
    // loop-locked. A change in field order or number format changes the key, and this text catches
    // it.
    EXPECT_EQ(analysis_cache_key(a),
              "/a/b.wav|{\"window_size\":1024,\"hop_size\":256,\"fft_size\":1024,\"novelty_kernel\":31,"
              "\"novelty_filter\":3,\"novelty_threshold\":0.1,\"min_slice_length\":2,"
              "\"max_simultaneous_grains\":128}|false|true");
    a.loop_locked = false;
    EXPECT_TRUE(analysis_cache_key(a).ends_with("|false|false"));
}

TEST_F(Commands, SecondIdenticalRequestAnswersFromTheCache) {
    const auto first = analyze_audio(args(), services());
    ASSERT_TRUE(first.ok()) << first.error();
    const auto events = settle();
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(events.front(), "analysis_progress 5");
    EXPECT_EQ(events.back(), "analysis_progress 100");

    const auto second = analyze_audio(args(), services());
    ASSERT_TRUE(second.ok());
    // An answer from the cache sends 100 and no steps before it, which is how the tests here tell
    // it from a fresh analysis.
    EXPECT_EQ(settle(), (std::vector<std::string>{"analysis_progress 100"}));
    EXPECT_EQ(analysis_types::serialize(first.value()), analysis_types::serialize(second.value()));

    // loopLocked is part of the key: a fresh analysis.
    ASSERT_TRUE(analyze_audio(args(true), services()).ok());
    EXPECT_GT(settle().size(), 1u);

    clear_runtime_caches({}, services());
    // Clearing reports 0, and the next identical request has to start from 5 again.
    EXPECT_EQ(settle(), (std::vector<std::string>{"analysis_progress 0"}));
    ASSERT_TRUE(analyze_audio(args(), services()).ok());
    EXPECT_EQ(settle().front(), "analysis_progress 5");
}

// A file written again under the same name is decoded again: its peak and
// its analysis are the new file's, never the first decode's or analysis's;
// an emptied file fails as it would have the first time.
TEST_F(Commands, AFileReplacedUnderItsNameIsDecodedAndAnalysedAgain) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::optional<float> peak; // none: every request fails
    };
    // The new peak is met exactly by a sample: at i = 1200 the phase is 330 * 1200 / 48000 = 8.25
    // cycles, the crest of the sine.
    const auto louder = sine(24000, 330.0, 48000.0, 0.875);
    const Case cases[] = {
        {"another rate and other samples",
         tests::support::make_wav({48000, 1, 32, true}, std::vector<double>(louder.begin(), louder.end())), 0.875f},
        {"emptied", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Run again for each case because the one before has replaced the file; this restores the
        // blocks and empties the caches.
        SetUp();
        const auto first_peak = get_audio_peak({wav_}, services());
        ASSERT_TRUE(first_peak.ok()) << first_peak.error();
        const auto first = analyze_audio(args(), services());
        ASSERT_TRUE(first.ok()) << first.error();
        // Drops the events of the first analysis, so that the front checked below belongs to the
        // second.
        settle();

        tests::support::write_file(wav_, c.bytes);
        const auto peak = get_audio_peak({wav_}, services());
        const auto again = analyze_audio(args(), services());
        const auto events = settle();
        if (!c.peak) {
            EXPECT_FALSE(peak.ok());
            EXPECT_FALSE(again.ok());
            continue;
        }
        ASSERT_TRUE(peak.ok() && again.ok());
        EXPECT_NEAR(peak.value(), *c.peak, 1e-4);
        EXPECT_NE(peak.value(), first_peak.value());
        EXPECT_EQ(events.front(), "analysis_progress 5"); // analysed, not taken from the cache
        EXPECT_NE(analysis_types::serialize(again.value()), analysis_types::serialize(first.value()));
        // The old file has 88200 samples and the new one 24000, so a segment ending later would
        // come from the old decode.
        EXPECT_LE(again.value().segments.back().end, 24000u);
    }
}

TEST_F(Commands, DecodeFailureKeepsTheDecoderTextAndMovesTheEpoch) {
    const auto before = current_epoch();
    AnalyzeAudioArgs a = args();
    a.path = dir_.file("missing.wav");
    const auto r = analyze_audio(a, services());
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
    // The epoch moves before the file is decoded, so even a request that fails makes an analysis
    // already running stale. No progress is sent for it.
    EXPECT_EQ(current_epoch(), before + 1);
    EXPECT_TRUE(settle().empty());
}

TEST_F(Commands, CancelWithNothingRunningOnlyEmitsZero) {
    cancel_analysis({}, services());
    EXPECT_EQ(settle(), (std::vector<std::string>{"analysis_progress 0"}));
}

// A pipeline that waits inside the job until the test lets it go.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    // Both flags are guarded by m and stay true once set, so it makes no difference whether a
    // thread starts to wait before or after the notify.
    bool entered = false, released = false;
    AnalysisPipeline pipeline() {
        // The function keeps a pointer to this Gate, which therefore has to outlive the run. The
        // tests declare the gate before the future: locals go in reverse order, and a future from
        // std::async waits for its task when destroyed.
        return [this](std::span<const float> s, const AnalysisParams& p, bool ll, std::uint64_t e, float sr,
                      const ProgressSink& progress) {
            {
                std::unique_lock lock(m);
                entered = true;
                cv.notify_all();
                cv.wait(lock, [&] { return released; });
            }
            // The real analysis runs after the wait with the epoch it was given, which by then may
            // be out of date.
            return analyze_corpus_with_progress_flucoma(s, p, ll, e, sr, progress);
        };
    }
    void wait_entered() {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return entered; });
    }
    void release() {
        std::lock_guard lock(m);
        released = true;
        cv.notify_all();
    }
};

TEST_F(Commands, CancelledRunAnswersCancelledAndIsNotCached) {
    Gate gate;
    auto pending =
        std::async(std::launch::async, [&] { return analyze_audio_with(args(), gate.pipeline(), services()); });
    // Waiting until the job is inside the pipeline means that its epoch is already taken. A cancel
    // sent earlier could come before the run and leave it current.
    gate.wait_entered();
    cancel_analysis({}, services());
    gate.release();
    const auto r = pending.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "analysis_cancelled");
    // The 0 comes from the cancel; the stale run adds no progress of its own, although it finishes
    // its work after the release.
    EXPECT_EQ(settle(), (std::vector<std::string>{"analysis_progress 0"}));
    // Not cached: the next request analyses.
    ASSERT_TRUE(analyze_audio(args(), services()).ok());
    EXPECT_EQ(settle().front(), "analysis_progress 5");
}

TEST_F(Commands, NewerAnalysisSupersedesTheRunningOne) {
    Gate gate;
    // Both requests use the same arguments and so the same cache key, which puts the late result
    // in a position to overwrite the newer one.
    auto older =
        std::async(std::launch::async, [&] { return analyze_audio_with(args(true), gate.pipeline(), services()); });
    gate.wait_entered();
    const auto newer = analyze_audio(args(true), services());
    ASSERT_TRUE(newer.ok());
    // Released after the newer request has finished, so the older run is sure to end last.
    gate.release();
    const auto r = older.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "analysis_cancelled");
    settle();
    ASSERT_TRUE(analyze_audio(args(true), services()).ok());
    // A single 100 means a cache hit: the newer result was stored, and the cancelled run did not
    // remove it.
    EXPECT_EQ(settle(), (std::vector<std::string>{"analysis_progress 100"}));
}

TEST_F(Commands, TheJobRunsOnTheCommandsOwnThread) {
    // The dispatcher already runs the command on the blocking pool; the
    // analysis must not hop to a second pool thread and wait for it.
    std::thread::id ran_on;
    const AnalysisPipeline spy = [&](std::span<const float> s, const AnalysisParams& p, bool ll, std::uint64_t e,
                                     float sr, const ProgressSink& progress) {
        // Written without a lock, since the pipeline is expected on this very thread, which
        // compares the id after the call returns.
        ran_on = std::this_thread::get_id();
        return analyze_corpus_with_progress_flucoma(s, p, ll, e, sr, progress);
    };
    ASSERT_TRUE(analyze_audio_with(args(), spy, services()).ok());
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    settle();
}

TEST_F(Commands, WithoutAGpuTheAnalysisStillMapsItsSegments) {
    // This style starts the test binary afresh for the child instead of only forking, so no GPU
    // state set up by earlier tests is carried into it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process in which no GPU device can be found: the map comes from
    // the CPU projection, so neither the first nor a later analysis fails.
    EXPECT_EXIT(
        {
            setenv("VK_ICD_FILENAMES", "/nonexistent", 1);
            for (bool loop_locked : {false, true}) {
                // Both settings run in the same child, so the second analysis also meets whatever
                // state the first failed device search left behind. The differing key keeps it
                // from being answered by the cache.
                const auto r = analyze_audio(args(loop_locked), services());
                if (!r.ok()) {
                    std::fprintf(stderr, "%s\n", r.error().c_str());
                    std::exit(1);
                }
                // Exit code 1 means that an analysis failed, 2 that the map is empty or does not
                // match the segments; the parent accepts 0 alone.
                if (r.value().points.size() != r.value().segments.size() || r.value().points.empty()) std::exit(2);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Commands, WireRequestsThroughTheDispatcher) {
    auto registry = std::make_shared<lib::Registry>();
    register_commands(*registry, services());
    lib::Dispatcher dispatcher(registry);
    // Turns the callback into a plain return value: the promise is filled by the reply and get
    // blocks until then, so the calls below run strictly one after another.
    auto call = [&](std::string name, std::string body) {
        std::promise<lib::CommandReply> reply;
        auto future = reply.get_future();
        EXPECT_TRUE(dispatcher.invoke({std::move(name), std::move(body)},
                                      [&](lib::CommandReply r) { reply.set_value(std::move(r)); }));
        return future.get();
    };
    // On the wire the parameters are a bare list in the order window, hop, FFT, kernel, filter,
    // threshold and minimum slice. The grain limit is left out and the request is still accepted.
    const auto ok = call("analyze_audio",
                         "{\"path\":\"" + wav_ + "\",\"params\":[1024,256,1024,31,3,0.1,2],\"preNormalize\":true}");
    ASSERT_TRUE(ok.ok) << ok.body;
    // Searching backwards from position 0 can match at the start alone, so this asks whether the
    // body begins with the text.
    EXPECT_EQ(ok.body.rfind("{\"segments\":[{\"start\":0,", 0), 0u) << ok.body.substr(0, 80);
    const auto missing = call("analyze_audio", "{\"path\":\"x.wav\"}");
    EXPECT_FALSE(missing.ok);
    // The refusal has to name the absent field, so a caller can tell what to add.
    EXPECT_NE(missing.body.find("params"), std::string::npos);
    // Commands without arguments take an empty list as well as an empty object, and answer null.
    EXPECT_EQ(call("cancel_analysis", "[]").body, "null");
    EXPECT_EQ(call("clear_runtime_caches", "{}").body, "null");
    // The recorder is shared by the suite, so the events of these calls are waited for and dropped
    // here.
    settle();
}

} // namespace
