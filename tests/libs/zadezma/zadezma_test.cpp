// Analysis algorithms: analytic checks and reference values (golden.json,
// tolerances: slice lists exact, values 1e-9 relative unless stated).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>
#include <complex>
#include <fstream>
#include <limits>
#include <numeric>
#include <vector>

#include "signals.hpp"
#include "zadezma/fft.hpp"
#include "zadezma/k_weighting.hpp"
#include "zadezma/loudness.hpp"
#include "zadezma/median_filter.hpp"
#include "zadezma/mel_bands.hpp"
#include "zadezma/multi_stats.hpp"
#include "zadezma/normalization.hpp"
#include "zadezma/novelty_segmentation.hpp"
#include "zadezma/onset_detection.hpp"
#include "zadezma/onset_segmentation.hpp"
#include "zadezma/pca.hpp"
#include "zadezma/robust_scaling.hpp"
#include "zadezma/standardization.hpp"
#include "zadezma/stft.hpp"
#include "zadezma/true_peak.hpp"
#include "zadezma/windows.hpp"

namespace zadezma {
using Complex = std::complex<double>;
using nlohmann::json;

namespace {

// The file is parsed once, on the first call, and later calls share the same object. A missing or
// malformed file makes json::parse throw, so the test that asked first fails and the next call
// tries again. The object is const, so operator[] does not insert a missing key but has undefined
// behaviour; a key used below must exist in the file.
const json& golden() {
    static const json data = [] {
        std::ifstream in(ZADEZMA_GOLDEN);
        return json::parse(in);
    }();
    return data;
}

// Built on first use and kept for the whole run, so the tests may hold references to it and pay
// for the synthesis once.
const std::vector<double>& sig1() {
    static const auto s = zadezma_test::sineNoise44k();
    return s;
}
const std::vector<double>& sig3() {
    static const auto s = zadezma_test::sine1k48k();
    return s;
}

// |a - b| <= rel * max(|b|, floor)
::testing::AssertionResult near(double a, double b, double rel = 1e-9, double floor = 1e-3) {
    // When |b| is below the floor the tolerance turns absolute: with the defaults it is 1e-9 *
    // 1e-3 = 1e-12, so a reference of exactly 0 can still be matched. A NaN on either side makes
    // the comparison false and therefore fails.
    if (std::abs(a - b) <= rel * std::max(std::abs(b), floor)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << " vs " << b << " (diff " << a - b << ")";
}

std::vector<double> fromJson(const json& j) { return j.get<std::vector<double>>(); }

// STFT magnitudes (1024/1024/256 Hann, centred) and 16 mel bands 80..8000 Hz.
struct MelAnalysis {
    // Number of rows in both arrays below; frame f starts at f * 513 in mags and at f * 16 in mel.
    index frames = 0;
    std::vector<double> mags; // frames x 513
    std::vector<double> mel;  // frames x 16
};

// Runs the same STFT and mel chain for the filterbank and the novelty tests, so both see identical
// band values. Normalisation, power and log are all off, which leaves plain weighted sums of
// magnitudes.
MelAnalysis melAnalysis(const std::vector<double>& x, double sr) {
    MelAnalysis a;
    Stft stft(1024, 1024, 256, 0);
    a.mags = stft.magnitudes(x.data(), static_cast<index>(x.size()));
    // A 1024-point real transform has 1024 / 2 + 1 = 513 bins, so the division recovers the frame
    // count from the flat array.
    a.frames = static_cast<index>(a.mags.size() / 513);
    MelBands mel(16, 1024);
    // The upper edge is held at or below half the sample rate. At 44.1 and 48 kHz the 8000 Hz
    // limit is the smaller one and applies.
    mel.init(80.0, std::min(sr / 2.0, 8000.0), 16, 513, sr, 1024);
    a.mel.resize(static_cast<size_t>(a.frames * 16));
    for (index f = 0; f < a.frames; ++f)
        mel.processFrame(a.mags.data() + f * 513, a.mel.data() + f * 16, false, false, false);
    return a;
}

// Direct evaluation of the DFT sum for bins 0 to n / 2, slow but independent of the code under
// test. The inner loop stops at x.size(), which equals padding x with zeros up to n. Taking k * t
// modulo n keeps the angle within one turn and so preserves precision: with n = 12, k = 3 and t =
// 5, 15 becomes 3, the same point on the circle.
std::vector<double> dft(const std::vector<double>& x, index n) {
    std::vector<double> mags;
    for (index k = 0; k <= n / 2; ++k) {
        Complex acc;
        for (index t = 0; t < static_cast<index>(x.size()); ++t)
            acc += x[t] * std::polar(1.0, -kTwoPi * static_cast<double>(k * t % n) / static_cast<double>(n));
        mags.push_back(std::abs(acc));
    }
    return mags;
}

} // namespace

// ---------------------------------------------------------------- FFT / STFT

TEST(Fft, HannConstantGivesHalfWindowAtDcAndRealEdgeBins) {
    // A periodic Hann window of 1024 points sums to 1024 / 2 = 512, which is what bin 0 of a
    // constant 1 must show. Bins 0 and 512 of a real signal have no imaginary part, and the test
    // demands exact zeros there, not small residues.
    Stft stft(1024, 1024, 512, 0);
    std::vector<double> ones(1024, 1.0);
    std::vector<Complex> out(513);
    stft.processFrame(ones.data(), out.data());
    EXPECT_NEAR(std::abs(out[0]), 512.0, 1e-9);
    EXPECT_EQ(out[0].imag(), 0.0);
    EXPECT_EQ(out[512].imag(), 0.0);
}

// A unit sine that fits the frame exactly puts half the window sum, 512 / 2 = 256, into its bin.
// The periodic Hann window spreads it into the two neighbouring bins and no further, so bin 40
// must be zero up to rounding.
TEST(Fft, SineOnBinSixteenHasQuarterWindowMagnitude) {
    Stft stft(1024, 1024, 512, 0);
    std::vector<double> x(1024);
    for (int n = 0; n < 1024; ++n) x[n] = std::sin(kTwoPi * 16.0 * n / 1024.0);
    std::vector<Complex> out(513);
    stft.processFrame(x.data(), out.data());
    EXPECT_NEAR(std::abs(out[16]), 256.0, 1e-9);
    EXPECT_NEAR(std::abs(out[40]), 0.0, 1e-9);
}

TEST(Fft, ZeroPadsShortInputAndHandlesAnySize) {
    // Window 1950 padded to 2048, and a 1000-point transform (not a power of
    // two): both must be the plain DFT.
    for (auto [len, n] : {std::pair<index, index>{1950, 2048}, {1000, 1000}, {7, 12}}) {
        std::vector<double> x(static_cast<size_t>(len));
        // Seeding with n makes the noise repeatable and different for the three sizes.
        zadezma_test::SplitMix64 rng(static_cast<std::uint64_t>(n));
        for (double& v : x) v = rng.bipolar();
        Fft fft(n);
        std::vector<Complex> out(static_cast<size_t>(n / 2 + 1));
        fft.forward(x.data(), len, out.data());
        const auto expected = dft(x, n);
        // Comparing about 64 bins is enough for the large sizes: the stride is 32 for n = 2048, 15
        // for n = 1000 and 1 for n = 12. The allowed error grows with n because more terms are
        // summed.
        for (index k = 0; k <= n / 2; k += std::max<index>(1, n / 64))
            EXPECT_NEAR(std::abs(out[k]), expected[k], 1e-9 * static_cast<double>(n)) << "n " << n << " bin " << k;
    }
}

TEST(Fft, PlansForNewSizesMayBeMadeFromManyThreadsAtOnce) {
    // Failures are tallied in an atomic counter and judged once after the joins. The lambda takes
    // t by value because the loop changes it, and wrong by reference, which is valid because the
    // threads are joined before it goes out of scope.
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &wrong] {
            for (index n : {96, 160, 224, 288, 352, 416}) {
                // The base sizes lie 64 apart and t is at most 7, so the 48 sizes are all
                // different and no thread can profit from another's plan. Odd sizes such as 97
                // occur too; their periodic Hann window still sums to half the size, so the check
                // below holds for them.
                const index size = n + t; // each thread also brings sizes of its own
                Stft stft(size, size, size, 0);
                std::vector<double> ones(static_cast<size_t>(size), 1.0);
                std::vector<Complex> out(static_cast<size_t>(size / 2 + 1));
                stft.processFrame(ones.data(), out.data());
                if (std::abs(std::abs(out[0]) - static_cast<double>(size) / 2.0) > 1e-9) ++wrong;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The count is the whole number of hops plus one: 1000 / 256 gives 3, hence 4 frames, and 96000 /
// 256 is exactly 375, hence 376. The frame at position 0 accounts for the extra one.
TEST(Stft, CentredFramingCountsFrames) {
    EXPECT_EQ(Stft::frameCount(1000, 256), 4);
    EXPECT_EQ(Stft::frameCount(352800, 256), 1379);
    EXPECT_EQ(Stft::frameCount(96000, 256), 376);
}

TEST(Stft, GoldenMagnitudes) {
    for (const char* name : {"sig1", "sig3"}) {
        const auto& g = golden()[name];
        const auto& x = std::string(name) == "sig1" ? sig1() : sig3();
        Stft stft(1024, 1024, 256, 0);
        const auto mags = stft.magnitudes(x.data(), static_cast<index>(x.size()));
        // ASSERT and not EXPECT, because a wrong frame count would make the indexing below
        // meaningless. With the floor of 1e-2, magnitudes under 0.01 are compared to within 1e-11.
        ASSERT_EQ(static_cast<index>(mags.size() / 513), g["stft_num_frames"].get<index>());
        for (index f = 0; f < 8; ++f)
            for (index b = 0; b < 16; ++b)
                EXPECT_TRUE(near(mags[f * 513 + b], g["magnitudes_frames0to7_bins0to15"][f][b], 1e-9, 1e-2))
                    << name << " frame " << f << " bin " << b;
    }
}

// ------------------------------------------------------------------ windows

TEST(Windows, PeriodicValues) {
    // Window type number, length and the values fillWindow must write for them.
    struct Case {
        int type;
        index n;
        std::vector<double> expected;
    };
    const double g = std::exp(-0.5);
    // Expected values are written as formulas where possible. Type 0 is 0.5 - 0.5 cos(2 pi i / n)
    // and type 1 is its derivative, (pi / n) sin(2 pi i / n), so at n = 4 it peaks at pi / 4. Type
    // 3 at n = 4 follows 0.35875 - 0.33533 cos(2 pi i / 4).
    const std::vector<Case> cases = {
        {0, 4, {0.0, 0.5, 1.0, 0.5}},
        {2, 4, {0.08, 0.54, 1.0, 0.54}},
        {1, 4, {0.0, M_PI / 4, 0.0, -M_PI / 4}},
        {3, 4, {0.35875 - 0.33533, 0.35875, 0.35875 + 0.33533, 0.35875}},
        {4, 3, {g, 1.0, g}},
        {4, 5, {std::exp(-2.0), g, 1.0, g, std::exp(-2.0)}}, // sigma floor(5/3) = 1
    };
    for (const auto& c : cases) {
        // The buffer starts at -1, a value that appears in none of the cases, so an element that
        // fillWindow skips is noticed.
        std::vector<double> w(static_cast<size_t>(c.n), -1.0);
        fillWindow(c.type, c.n, w.data());
        for (index i = 0; i < c.n; ++i) EXPECT_NEAR(w[i], c.expected[i], 1e-12) << "type " << c.type << " i " << i;
    }
    EXPECT_EQ(std::exp(-0.5), 0.6065306597126334);
}

// With 4 points the Gaussian is centred on index 1 and covers indices 0 to 2 symmetrically, and
// the leftover last value is 0. An unknown type overwrites the buffer with zeros; it does not
// leave the old contents behind. Callers that want to reject such types ask isValidWindowType
// first.
TEST(Windows, EvenGaussianLeavesLastValueZeroAndUnknownTypeIsZero) {
    std::vector<double> w(4, -1.0);
    fillWindow(4, 4, w.data());
    EXPECT_EQ(w[3], 0.0);
    EXPECT_EQ(w[1], 1.0);
    fillWindow(7, 4, w.data());
    EXPECT_EQ(w, std::vector<double>(4, 0.0));
    EXPECT_FALSE(isValidWindowType(5));
    EXPECT_FALSE(isValidWindowType(-1));
}

// ---------------------------------------------------------------- mel bands

TEST(MelBands, AllOnesFrameBandSums) {
    // With every magnitude 1, a band's output is the sum of its weights. Bins are 44100 / 1024 =
    // 43.07 Hz apart, so the lower edge of 80 Hz lies at bin 1.86 and band 0 starts at bin 2. Its
    // upper edge, 335.9 Hz, lies at bin 7.80, so bin 7 is the last one inside and endBin, which is
    // exclusive, gives 8.
    MelBands mel(16, 1024);
    mel.init(80.0, 8000.0, 16, 513, 44100.0, 1024);
    std::vector<double> ones(513, 1.0), out(16);
    mel.processFrame(ones.data(), out.data(), false, false, false);
    EXPECT_NEAR(out[0], 2.938532, 1e-6);
    EXPECT_NEAR(out[1], 3.447974, 1e-6);
    EXPECT_NEAR(out[2], 3.929553, 1e-6);
    EXPECT_NEAR(out[15], 24.956970, 1e-6);
    EXPECT_EQ(mel.firstBin(0), 2);
    EXPECT_EQ(mel.endBin(0), 8);
    EXPECT_EQ(mel.firstBin(15), 136);
    EXPECT_EQ(mel.endBin(15), 186);
}

TEST(MelBands, TrianglesPeakOnTheirCentreEdges) {
    // Edge 2 of 16 bands over 80..8000 Hz is 335.9076 Hz: band 1 peaks there.
    // With one bin per Hz the weight there is 1 and zero at edges 1 and 3.
    MelBands mel(16, 2 * 22050);
    // 22051 bins up to 22050 Hz give the spacing of 1 Hz, although the last argument stays at
    // 1024.
    mel.init(80.0, 8000.0, 16, 22051, 44100.0, 1024);
    const double e1 = 198.8926, e2 = 335.9076, e3 = 493.8073;
    // Reads band 1 at a fractional frequency by linear interpolation between the two nearest bins.
    // Interpolating across the tip of a triangle loses a little height: at 335.9076 Hz the result
    // is about 0.0011 short of 1, which is why the tolerance is 2e-3 and not tighter.
    auto w = [&](double hz) {
        const index k = static_cast<index>(std::floor(hz));
        const double t = hz - static_cast<double>(k);
        return (1 - t) * mel.weight(1, k) + t * mel.weight(1, k + 1);
    };
    EXPECT_NEAR(w(e2), 1.0, 2e-3);
    EXPECT_NEAR(w(e1), 0.0, 2e-3);
    EXPECT_NEAR(w(e3), 0.0, 2e-3);
}

TEST(MelBands, GoldenFilterbankAndFrames) {
    for (const char* name : {"sig1", "sig3"}) {
        const auto& g = golden()[name];
        const double sr = std::string(name) == "sig1" ? 44100.0 : 48000.0;
        MelBands mel(16, 1024);
        mel.init(80.0, 8000.0, 16, 513, sr, 1024);
        for (const auto& band : g["mel_filterbank_sparse"]) {
            // The file stores the last bin inclusively while endBin is one past it, hence the + 1
            // below. The stored weights start at first_bin, so bin k is found at k - first.
            const index b = band["band"], first = band["first_bin"], last = band["last_bin"];
            EXPECT_EQ(mel.firstBin(b), first) << name << " band " << b;
            EXPECT_EQ(mel.endBin(b), last + 1) << name << " band " << b;
            for (index k = first; k <= last; ++k)
                EXPECT_TRUE(near(mel.weight(b, k), band["weights"][k - first], 1e-12, 1.0));
        }
        const auto a = melAnalysis(std::string(name) == "sig1" ? sig1() : sig3(), sr);
        for (index f = 0; f < 8; ++f)
            for (index b = 0; b < 16; ++b) EXPECT_TRUE(near(a.mel[f * 16 + b], g["mel_frames0to7"][f][b], 1e-9, 1e-2));
    }
}

// The three flags of processFrame are, in order, normalise, power and log. The magnitudes are
// passed to four calls in a row, so a call that squared or scaled them in place would spoil the
// next one; the copy detects that. The log uses 20 log10 even on power bands.
TEST(MelBands, SwitchesLeaveTheInputAloneAndUseTwentyLog) {
    MelBands mel(4, 64);
    mel.init(100.0, 4000.0, 4, 33, 16000.0, 64);
    std::vector<double> mags(33);
    for (int k = 0; k < 33; ++k) mags[k] = 1.0 + k;
    const auto copy = mags;
    std::vector<double> lin(4), pow(4), powLog(4), norm(4);
    mel.processFrame(mags.data(), lin.data(), false, false, false);
    mel.processFrame(mags.data(), pow.data(), false, true, false);
    mel.processFrame(mags.data(), powLog.data(), false, true, true);
    mel.processFrame(mags.data(), norm.data(), true, false, false);
    EXPECT_EQ(mags, copy);
    for (int b = 0; b < 4; ++b) EXPECT_NEAR(powLog[b], 20.0 * std::log10(pow[b]), 1e-9);
    // Normalisation rescales the bands to the frame's energy.
    const double energy = std::accumulate(copy.begin(), copy.end(), 0.0) / 16.0 / (2.0 * 64.0 / 64.0);
    // The magnitudes 1 to 33 sum to 561, and 561 / 16 / 2 = 17.53125 is what the four normalised
    // bands must add up to.
    EXPECT_NEAR(std::accumulate(norm.begin(), norm.end(), 0.0), energy, 1e-9);
}

// ---------------------------------------------------------------- loudness

TEST(KWeighting, CoefficientsMatchTheStandardTables) {
    // Shelf numerator, then the two feedback coefficients a1 and a2 of the shelf and of the
    // high-pass; a0 is not listed.
    struct Case {
        double sr;
        std::array<double, 3> shelfB;
        std::array<double, 2> shelfA, hpA;
    };
    const std::vector<Case> cases = {
        {48000,
         {1.53512485958697, -2.69169618940638, 1.19839281085285},
         {-1.69065929318241, 0.73248077421585},
         {-1.99004745483398, 0.99007225036621}},
        {44100,
         {1.53084123005035, -2.65097999515473, 1.16907907992159},
         {-1.66365511325602, 0.71259542807323},
         {-1.98916967362980, 0.98919903578704}},
    };
    for (const auto& c : cases) {
        const Biquad s = KWeightingFilter::shelf(c.sr), h = KWeightingFilter::highPass(c.sr);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.b[i], c.shelfB[i], 1e-13) << c.sr;
        EXPECT_NEAR(s.a[1], c.shelfA[0], 1e-13);
        EXPECT_NEAR(s.a[2], c.shelfA[1], 1e-13);
        EXPECT_NEAR(h.a[1], c.hpA[0], 1e-13);
        EXPECT_NEAR(h.a[2], c.hpA[1], 1e-13);
    }
    // The filter runs both sections as one fourth-order stage, so its coefficients are the
    // products of the two polynomials. For example a1 is -1.690659 - 1.990047 = -3.680707, and
    // with a high-pass numerator of 1, -2, 1 the second b is -2.691696 - 2 * 1.535125 = -5.761946.
    // The tables here carry 12 decimals, hence the wider tolerance.
    KWeightingFilter k;
    k.init(48000);
    const std::array<double, 5> B = {1.535124859587, -5.761945908580, 8.116910049253, -5.088481811112, 1.198392810853};
    const std::array<double, 5> A = {1, -3.680706748016, 5.087045247971, -3.131546351447, 0.725208888478};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(k.b()[i], B[i], 1e-11);
        EXPECT_NEAR(k.a()[i], A[i], 1e-11);
    }
}

TEST(KWeighting, GainNearOneKilohertzOffsetsTheMinusPointSixNineOne) {
    // |H(e^jw)| at the 997 Hz reference tone is +0.691 dB, which the -0.691
    // offset cancels (at exactly 1 kHz the shelf has risen to 0.698 dB).
    KWeightingFilter k;
    k.init(48000);
    const Complex z = std::polar(1.0, -kTwoPi * 997.0 / 48000.0);
    // The numerator and denominator are evaluated at z = e^-jw with a running power zi that starts
    // at 1 for the constant term and is multiplied by z after both sums have used it.
    Complex num, den, zi = 1.0;
    for (int i = 0; i < 5; ++i, zi *= z) {
        num += k.b()[i] * zi;
        den += k.a()[i] * zi;
    }
    EXPECT_NEAR(20.0 * std::log10(std::abs(num / den)), 0.691, 0.001);
}

// A full-scale sine has a mean square of 0.5, or -3.0103 dB, and the filter gain at 997 Hz cancels
// the offset, so the result stays close to that. One second holds exactly 997 cycles.
TEST(Loudness, SineAndSilence) {
    struct Case {
        double sr;
        double expected;
    };
    for (const Case c : {Case{48000, -3.0104}, Case{44100, -3.0076}}) {
        const index n = static_cast<index>(c.sr);
        std::vector<double> x(static_cast<size_t>(n));
        for (index i = 0; i < n; ++i) x[i] = std::sin(kTwoPi * 997.0 * static_cast<double>(i) / c.sr);
        Loudness l;
        l.init(n, c.sr);
        double out[2];
        l.processFrame(x.data(), out, true, true);
        EXPECT_NEAR(out[0], c.expected, 1e-4) << c.sr;
        EXPECT_NEAR(out[1], 0.0, 0.05);
    }
    // Silence must give finite numbers, not minus infinity. The expected values correspond to a
    // floor of 2.22e-16, the double epsilon: 10 log10 of it is -156.5356, and the -0.691 offset
    // makes -157.2266; as a peak, 20 log10 gives -313.0712.
    std::vector<double> silence(1024, 0.0);
    Loudness l;
    l.init(1024, 44100);
    double out[2];
    l.processFrame(silence.data(), out, true, true);
    EXPECT_NEAR(out[0], -157.226598, 1e-6);
    EXPECT_NEAR(out[1], -313.071195, 1e-6);
}

TEST(TruePeak, ReferenceCases) {
    // A new TruePeak for each signal gives each case a zero filter history.
    auto peakOf = [](const std::vector<double>& x, double sr) {
        TruePeak tp;
        tp.init(sr);
        return tp.process(x.data(), static_cast<index>(x.size()));
    };
    // A one-sample frame meets only the outermost taps: -55.75 dB.
    EXPECT_NEAR(20.0 * std::log10(peakOf({1.0}, 44100)), -55.75, 0.01);
    EXPECT_EQ(peakOf({1.0}, 176400), 1.0); // no oversampling from 176.4 kHz
    // The impulse sits far enough from the end for the centre tap, which is 1, to reach it: at
    // factor 4 it comes out 6 samples later and at factor 2 after 12. An impulse near the end of
    // the frame would leave before its peak was seen.
    std::vector<double> impulse(64, 0.0);
    impulse[20] = 1.0;
    EXPECT_EQ(peakOf(impulse, 44100), 1.0);
    EXPECT_EQ(peakOf(impulse, 96000), 1.0);
    std::vector<double> quarter(400);
    // At a quarter of the sample rate and 45 degrees of phase, every sample is +-0.7071 although
    // the wave itself reaches 1. The interpolated peak must recover that height; the small excess
    // over 1 belongs to the short filter and the abrupt start.
    for (int n = 0; n < 400; ++n) quarter[n] = std::sin(kTwoPi * n / 4.0 + M_PI / 4.0);
    EXPECT_NEAR(peakOf(quarter, 44100), 1.01199, 1e-5);

    // One object is initialised three times, so init must replace the factor that the earlier rate
    // had set.
    TruePeak tp;
    tp.init(44100);
    EXPECT_EQ(tp.factor(), 4);
    tp.init(88200);
    EXPECT_EQ(tp.factor(), 2);
    tp.init(176400);
    EXPECT_EQ(tp.factor(), 1);
}

TEST(TruePeak, MatchesThePolyphaseDefinitionBitForBit) {
    // y_p[n] = sum_q h[p + f q] x[n - q] over the 49 Hann-windowed sinc
    // taps with |h| > 1e-6, zero history, peak = max |y| over all outputs.
    zadezma_test::SplitMix64 rng(3);
    std::vector<double> x(5000);
    for (double& v : x) v = rng.bipolar();
    for (double sr : {44100.0, 96000.0}) {
        // Both rates oversample, by 4 and by 2, so the two filter layouts are covered.
        const int f = sr < 88200 ? 4 : 2;
        std::vector<double> h(49);
        for (int i = 0; i < 49; ++i) {
            const double m = i - 24;
            // The centre tap has m = 0, where the quotient would be 0 / 0, so its limit of 1 is
            // used.
            double c = std::abs(m) > 1e-6 ? std::sin(m * kPi / f) / (m * kPi / f) : 1.0;
            c *= 0.5 * (1.0 - std::cos(kTwoPi * i / 48.0));
            // This drops the window's zero ends and the sinc's zero crossings, which rounding
            // leaves slightly off zero. For phase 0 just the centre tap survives, so that phase
            // passes the input samples through unchanged and only delayed.
            h[i] = std::abs(c) > 1e-6 ? c : 0.0;
        }
        double expected = 0.0;
        for (index n = 0; n < static_cast<index>(x.size()); ++n)
            for (int p = 0; p < f; ++p) {
                double y = 0.0;
                // Stepping i by f picks the taps of phase p, and i / f is then the delay q: at f =
                // 4 and p = 1, i = 9 means q = 2. Taps that reach before the first sample are
                // skipped, which is the zero history. The taps are added in ascending order
                // because the comparison is exact and floating-point sums depend on their order.
                for (int i = p; i < 49; i += f)
                    if (h[i] != 0.0 && n - i / f >= 0) y += h[i] * x[n - i / f];
                expected = std::max(expected, std::abs(y));
            }
        TruePeak tp;
        tp.init(sr);
        EXPECT_EQ(tp.process(x.data(), static_cast<index>(x.size())), expected) << sr;
    }
}

TEST(Loudness, BlocksGiveExactlyTheOneFrameValues) {
    // A long frame fed in uneven blocks (float samples, as a decoder gives
    // them) equals the single call on the same values, bit for bit.
    zadezma_test::SplitMix64 rng(7);
    std::vector<float> x(100003);
    for (float& v : x) v = static_cast<float>(0.5 * rng.bipolar());
    // Widening a float to double is exact, so the whole-frame run and the block run see the same
    // values.
    const std::vector<double> xd(x.begin(), x.end());
    for (double sr : {44100.0, 96000.0, 192000.0}) {
        Loudness whole;
        whole.init(static_cast<index>(xd.size()), sr);
        double expected[2];
        whole.processFrame(xd.data(), expected, true, true);

        Loudness blocks;
        blocks.init(static_cast<index>(x.size()), sr);
        // The block form needs begin, then the add calls in signal order, then finish, which
        // delivers both results.
        blocks.begin(true, true);
        // The advance uses the old step before a new one is computed. The steps run 1, 4, 13, 40,
        // 121, 364, 1093, 3280, 1647 and so on, never above 4097, so the block borders fall at
        // irregular places. The last block is cut to what remains.
        for (size_t at = 0, step = 1; at < x.size(); at += step, step = step * 3 % 4097 + 1)
            blocks.add(x.data() + at, static_cast<index>(std::min(step, x.size() - at)));
        double got[2];
        blocks.finish(got);
        EXPECT_EQ(got[0], expected[0]) << sr;
        EXPECT_EQ(got[1], expected[1]) << sr;
    }
}

TEST(Loudness, GoldenFramesFreshAndCarriedAndWholeFile) {
    for (const char* name : {"sig1", "sig3"}) {
        const auto& g = golden()[name];
        const auto& x = std::string(name) == "sig1" ? sig1() : sig3();
        const double sr = std::string(name) == "sig1" ? 44100.0 : 48000.0;
        const auto freshL = fromJson(g["loudness_fresh_all"]), freshP = fromJson(g["truepeak_fresh_all"]);
        const index frames = static_cast<index>(freshL.size());
        ASSERT_EQ(frames, (static_cast<index>(x.size()) - 1024) / 512 + 1);
        // This object keeps its filter history from frame to frame, while a new one is made for
        // each fresh frame in the loop. Their results differ, so the file stores both series.
        Loudness carried;
        carried.init(1024, sr);
        for (index j = 0; j < frames; ++j) {
            Loudness fresh;
            fresh.init(1024, sr);
            double out[2];
            fresh.processFrame(x.data() + j * 512, out, true, true);
            EXPECT_TRUE(near(out[0], freshL[j], 1e-9, 1.0)) << name << " frame " << j;
            EXPECT_TRUE(near(out[1], freshP[j], 1e-9, 1.0)) << name << " frame " << j;
            if (j < 16) {
                carried.processFrame(x.data() + j * 512, out, true, true);
                EXPECT_TRUE(near(out[0], g["loudness_carried_first16"][j][0], 1e-9, 1.0));
                EXPECT_TRUE(near(out[1], g["loudness_carried_first16"][j][1], 1e-9, 1.0));
            }
        }
        Loudness whole;
        whole.init(static_cast<index>(x.size()), sr);
        double out[2];
        whole.processFrame(x.data(), out, true, true);
        EXPECT_TRUE(near(out[0], g["loudness_whole_kweighted_truepeak"][0], 1e-9, 1.0));
        EXPECT_TRUE(near(out[1], g["loudness_whole_kweighted_truepeak"][1], 1e-9, 1.0));
        // The same object is used again with both switches off: first the plain loudness without
        // weighting, then the highest sample in place of the true peak.
        whole.processFrame(x.data(), out, false, false);
        EXPECT_TRUE(near(out[0], g["loudness_whole_unweighted_samplepeak"][0], 1e-9, 1.0));
        EXPECT_TRUE(near(out[1], g["loudness_whole_unweighted_samplepeak"][1], 1e-9, 1.0));
    }
}

// ------------------------------------------------------------------- onsets

TEST(OnsetDetection, PhaseProxyIsRealPartOfComplexArctangent) {
    // The value is not the usual phase angle: for -1 the argument would be pi, but the real part
    // of atan is -pi / 4. On the imaginary axis above i the sign of a zero real part decides
    // between pi / 2 and -pi / 2, so the sign of zero must survive any rewriting.
    EXPECT_DOUBLE_EQ(phaseProxy({-1.0, 0.0}), -M_PI / 4);
    EXPECT_DOUBLE_EQ(phaseProxy({3.0, 4.0}), 1.4483069952314644);
    EXPECT_DOUBLE_EQ(phaseProxy({0.5, 0.5}), 0.5535743588970452);
    EXPECT_DOUBLE_EQ(phaseProxy({0.0, 2.0}), M_PI / 2);
    EXPECT_DOUBLE_EQ(phaseProxy({-0.0, 2.0}), -M_PI / 2);
}

TEST(OnsetDetection, PhaseProxyEqualsTheComplexArctangentBitForBit) {
    zadezma_test::SplitMix64 rng(11);
    for (int i = 0; i < 200000; ++i) {
        // Magnitudes are spread over many decades, and every fifth point is pushed almost onto the
        // real axis. ASSERT stops at the first mismatch, which avoids up to 200000 messages.
        const double scale = std::pow(10.0, 12.0 * rng.uniform() - 6.0);
        const Complex z(scale * rng.bipolar(), scale * rng.bipolar() * (i % 5 == 0 ? 1e-17 : 1.0));
        ASSERT_EQ(phaseProxy(z), std::atan(z).real()) << z;
    }
    // Points where a faster formula is likely to part from the library: signed zeros, the singular
    // point i, and operands whose squares overflow or underflow a double.
    for (Complex z : {Complex(0.0, 0.0), Complex(-0.0, 0.0), Complex(1.0, 0.0), Complex(-1.0, 0.0), Complex(0.0, 1.0),
                      Complex(0.8, 0.1), Complex(0.3, 0.6), Complex(1e300, 1.0), Complex(1.0, 1e-300)})
        EXPECT_EQ(phaseProxy(z), std::atan(z).real()) << z;
}

TEST(OnsetDetection, WrapLeavesValuesAbovePiAlone) {
    // Whole turns are added to values at or below -pi, but nothing is subtracted above pi. So 4.0
    // stays as it is, -pi becomes pi, and -10 needs two turns: -3.717 after the first, 2.566 after
    // the second.
    EXPECT_DOUBLE_EQ(wrapPhase(4.0), 4.0);
    EXPECT_NEAR(wrapPhase(-4.0), -4.0 + kTwoPi, 1e-15);
    EXPECT_NEAR(wrapPhase(1.0), 1.0, 1e-15);
    EXPECT_NEAR(wrapPhase(-M_PI), M_PI, 1e-15);
    EXPECT_NEAR(wrapPhase(-10.0), -10.0 + 2 * kTwoPi, 1e-14);
}

TEST(MedianFilter, ZeroHistoryAndUpperMedian) {
    MedianFilter m(5);
    m.init(5);
    EXPECT_EQ(m.process(3.0), 0.0); // {0,0,0,0,3}
    EXPECT_EQ(m.process(4.0), 0.0);
    EXPECT_EQ(m.process(5.0), 3.0);
    EXPECT_EQ(m.process(1.0), 3.0);
    EXPECT_EQ(m.process(2.0), 3.0); // {3,4,5,1,2}
    EXPECT_EQ(m.process(9.0), 4.0); // {4,5,1,2,9}
    // A second init changes the length and clears the history. Three calls then replace three of
    // the four zeros, and the fourth completes the window. For an even length the element at size
    // / 2 is taken, with no averaging.
    m.init(4);
    for (double v : {1.0, 2.0, 3.0}) m.process(v);
    EXPECT_EQ(m.process(4.0), 3.0); // {1,2,3,4}: upper middle
}

// A NaN compares false with everything, so a sorted order kept between calls could lose its place
// and stay wrong after the NaN has gone. The results while it is inside the window are not
// checked; the two medians after it has left must be those of {2, 3, 4} and {3, 4, 5}.
TEST(MedianFilter, NaNDoesNotCorruptLaterMedians) {
    MedianFilter m(3);
    m.init(3);
    m.process(1.0);
    m.process(std::nan(""));
    m.process(2.0);
    m.process(3.0);
    EXPECT_EQ(m.process(4.0), 3.0); // NaN has left the window
    EXPECT_EQ(m.process(5.0), 4.0);
}

TEST(OnsetSegmentation, SingleImpulseGivesOneSliceForEveryFunction) {
    // Harness: signal at offset W in a zero buffer of 2W + n, frame i at iH,
    // a detection reported at max(0, iH - H).
    const index W = 1024, H = 512, n = 44100;
    std::vector<double> buffer(static_cast<size_t>(2 * W + n), 0.0);
    // With the offset W this is buffer index 23073. Frame 44, samples 22528 to 23551, is the first
    // to contain it, and 44 * 512 - 512 = 22016 lies exactly 34 from 22050. Frame 45 would be
    // reported at 22528, so the tolerance below accepts frame 44 alone.
    buffer[W + 22049] = 1.0;
    for (int function : {0, 1, 2, 3, 4, 8, 9}) {
        OnsetSegmentation seg(1024, 5);
        seg.init(W, W, 5);
        std::vector<index> slices;
        for (index i = 0; i < (W + n) / H; ++i)
            if (seg.processFrame(buffer.data() + i * H, function, 5, 0.5, 2, 0) > 0.5) {
                const index at = std::max<index>(0, i * H - H);
                // Frames 0 and 1 both map to position 0 after the clipping, so an equal position
                // is stored once.
                if (slices.empty() || slices.back() != at) slices.push_back(at);
            }
        ASSERT_EQ(slices.size(), 1u) << "function " << function;
        EXPECT_NEAR(static_cast<double>(slices[0]), 22050.0, 34.0) << "function " << function;
    }
}

TEST(OnsetSegmentation, ImpulseTrainWithRectifiedComplexDeviation) {
    const index W = 512, H = 64, n = 44100;
    std::vector<double> buffer(static_cast<size_t>(2 * W + n), 0.0);
    const std::vector<index> at = {1000, 12025, 23051, 34076};
    for (index p : at) buffer[W + p] = 1.0;
    OnsetSegmentation seg(W, 5);
    seg.init(W, W, 5);
    std::vector<index> slices;
    for (index i = 0; i < (W + n) / H; ++i)
        if (seg.processFrame(buffer.data() + i * H, 9, 5, 0.1, 2, 0) > 0.5) {
            const index pos = std::max<index>(0, i * H - H);
            if (slices.empty() || slices.back() != pos) slices.push_back(pos);
        }
    ASSERT_EQ(slices.size(), at.size());
    // One hop of tolerance. The impulse at 1000 first enters the frame at 16 * 64 = 1024, which is
    // reported at 960, an error of 40.
    for (size_t i = 0; i < at.size(); ++i) EXPECT_NEAR(double(slices[i]), double(at[i]), 64.0);
}

TEST(OnsetSegmentation, RuleNeedsAnUpwardCrossingAndDebounce) {
    OnsetSegmentation seg(64, 3);
    // With threshold 0.5 and debounce 2, 0.6 fires as it crosses upwards, and 0.7 does not because
    // the value was already above. 0.9 fires three frames after the first detection. 0.8 also
    // crosses, but only two frames after 0.9, and is suppressed.
    const std::vector<double> values = {0.1, 0.6, 0.7, 0.2, 0.9, 0.1, 0.8};
    const std::vector<double> expected = {0, 1, 0, 0, 1, 0, 0};
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(seg.decide(values[i], 0.5, 2), expected[i]) << i;
    // A NaN neither fires nor counts as being below the threshold. A finite low value, here 0.1,
    // has to come first before the next crossing is accepted.
    OnsetSegmentation nan(64, 3);
    EXPECT_EQ(nan.decide(std::nan(""), 0.5, 0), 0.0);
    EXPECT_EQ(nan.decide(0.9, 0.5, 0), 0.0); // previous value NaN is not below the threshold
    EXPECT_EQ(nan.decide(0.1, 0.5, 0), 0.0);
    EXPECT_EQ(nan.decide(0.9, 0.5, 0), 1.0);
}

TEST(OnsetSegmentation, GoldenComplexDeviationSlicesAndCurve) {
    for (const char* name : {"sig1", "sig3"}) {
        const auto& g = golden()[name];
        const auto& x = std::string(name) == "sig1" ? sig1() : sig3();
        // The frames start at the first sample without padding, and slices are recorded as frame
        // indices, not as sample positions.
        const index frames = (static_cast<index>(x.size()) - 1024) / 512 + 1;
        ASSERT_EQ(frames, g["onset_num_frames"].get<index>());
        const auto odf = fromJson(g["onset_odf_all"]);
        OnsetSegmentation seg(1024, 5);
        seg.init(1024, 1024, 5);
        // A second object computes the curve because both carry state from earlier frames; feeding
        // one object twice per frame would compare the frame with itself.
        OnsetDetectionFunctions curve(1024, 5);
        curve.init(1024, 1024, 5);
        // The wrap at +-pi is discontinuous, so the last bit of a phase can
        // flip a bin's term; a few frames of a pure tone may differ slightly.
        std::vector<index> slices;
        int off = 0;
        for (index h = 0; h < frames; ++h) {
            if (seg.processFrame(x.data() + h * 512, 8, 5, 0.35, 2, 0) > 0.5) slices.push_back(h);
            const double v = curve.processFrame(x.data() + h * 512, 8, 5, 0);
            if (!near(v, odf[h], 1e-9, 1.0)) {
                ++off;
                EXPECT_NEAR(v, odf[h], 1e-2) << name << " frame " << h;
            }
        }
        // At most two frames may miss the strict tolerance, and those must still lie within 1e-2.
        // The slice list below gets no such allowance.
        EXPECT_LE(off, 2) << name;
        EXPECT_EQ(slices, g["onset_slice_frames"].get<std::vector<index>>()) << name;
    }
}

TEST(OnsetDetection, DeltaFramesAndMedianResize) {
    // Flux with a frame delta compares the frame with its delayed copy: a
    // steady sine gives 0 before detrending.
    const index W = 256;
    // The extra 64 samples leave room for the delayed copy, which needs W + 32. Eight cycles in
    // 256 samples make a period of 32, so a delta of 32 is exactly one period and both copies hold
    // the same values.
    std::vector<double> x(W + 64);
    for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(kTwoPi * 8.0 * double(i) / double(W));
    OnsetDetectionFunctions odf(W, 7);
    odf.init(W, W, 1);
    EXPECT_NEAR(odf.processFrame(x.data(), 2, 1, 32), 0.0, 1e-9);
    // Energy of a frame undetrended (filter 1), then with a filter of 7 whose
    // zero history gives a median of 0.
    const double energy = odf.processFrame(x.data(), 0, 1, 0);
    EXPECT_GT(energy, 0.0);
    // The filter length changes from 1 to 7 between two calls on one object, without another init.
    // The same frame must give the same energy, which shows that the older value is not left in
    // the median history.
    EXPECT_NEAR(odf.processFrame(x.data(), 0, 7, 0), energy, 1e-9);
}

// ------------------------------------------------------------------ novelty

TEST(Novelty, KernelNormaliserTable) {
    const std::vector<std::pair<index, double>> cases = {{3, 3.01285889763},  {5, 3.14136687969},
                                                         {7, 12.2791295797},  {21, 143.769572249},
                                                         {31, 296.662723596}, {101, 3216.09412171}};
    for (auto [k, z] : cases) {
        // The constructor takes kernel, dims, filter, but init takes kernel, filter, dims. All are
        // integers, so the compiler does not notice a swap.
        NoveltySegmentation n(k, 4, 1);
        n.init(k, 1, 4);
        EXPECT_NEAR(n.kernelNorm(), z, 1e-9 * z) << k;
        // The kernel is positive where both frames lie on the same side of the boundary and
        // negative where they lie on different sides. For k = 3 the centre h is 1, so (1, 1) and
        // (0, 0) are positive and (0, 1) is negative.
        const index h = (k - 1) / 2;
        EXPECT_GT(n.kernel(h, h), 0.0); // centre belongs to the future block
        EXPECT_LT(n.kernel(h - 1, h), 0.0);
        EXPECT_GT(n.kernel(0, 0), 0.0);
    }
}

namespace {
// Parameters of one run. The tests fill it by position, so the field order must match the order of
// the values in their lists.
struct NoveltyCase {
    const char* name;
    index window, fft, hop;
    double threshold;
    index minSlice, kernel, filter;
    std::vector<double> signal;
};

std::vector<index> noveltyOnMagnitudes(const NoveltyCase& c) {
    const index W = c.window, H = c.hop, n = static_cast<index>(c.signal.size());
    // The filter length is rounded up to an even number, so lengths 1 and 2 both count as one hop
    // of delay below.
    const index fe = c.filter % 2 == 0 ? c.filter : c.filter + 1;
    // Total delay of the detector in samples: half the kernel plus half the filter. With a hop of
    // 256, kernel 3 and filter 1 this is 256 * (2 + 1) = 768. The buffer is lengthened by it so
    // that changes near the end still come out.
    const index P = H * ((c.kernel + 1) / 2 + fe / 2);
    std::vector<double> buffer(static_cast<size_t>(2 * W + P + n), 0.0);
    std::copy(c.signal.begin(), c.signal.end(), buffer.begin() + W);
    Stft stft(W, c.fft, H, 0);
    const index bins = c.fft / 2 + 1;
    std::vector<Complex> spectrum(static_cast<size_t>(bins));
    std::vector<double> mags(static_cast<size_t>(bins));
    NoveltySegmentation nov(c.kernel, bins, c.filter);
    nov.init(c.kernel, c.filter, bins);
    std::vector<index> slices;
    for (index i = 0; i < (W + P + n) / H; ++i) {
        stft.processFrame(buffer.data() + i * H, spectrum.data());
        Stft::magnitude(spectrum.data(), bins, mags.data());
        if (nov.processFrame(mags.data(), c.threshold, c.minSlice) > 0.5) {
            // The delay and one more hop are taken off: a detection in frame 6 at hop 256 becomes
            // 1536 - 768 - 256 = 512. Detections in the first hops are clipped to 0 and may
            // coincide, hence the check for duplicates.
            const index at = std::max<index>(0, i * H - P - H);
            if (slices.empty() || slices.back() != at) slices.push_back(at);
        }
    }
    return slices;
}
} // namespace

TEST(Novelty, SyntheticReferenceSignals) {
    std::vector<double> sharp(44100), smooth(44100), impulses(44100, 0.0);
    for (unsigned i = 0; i < 44100; ++i) {
        // A sine under a falling sawtooth, silent for the first 1000 samples. The remainder jumps
        // from 0 to nearly 1 at 11025, 22050 and 33075, and the expected slices lie one hop or
        // less before these jumps.
        sharp[i] = i < 1000 ? 0.0 : std::sin(kTwoPi * i * 640.0 / 44099.0) * (double((44099u - i) % 11025u) / 11025.0);
        // The level falls to zero at the start and at 22050 and rises smoothly after both, which
        // gives the two slices expected below.
        smooth[i] = std::sin(kTwoPi * 320.0 * i / 44100.0) * std::abs(std::sin(kTwoPi * i / 44100.0));
    }
    for (index p : {1000, 12025, 23051, 34076}) impulses[p] = 1.0;
    EXPECT_EQ(noveltyOnMagnitudes({"sharp", 512, 1024, 256, 0.38, 4, 3, 1, sharp}),
              (std::vector<index>{512, 11008, 22016, 33024}));
    EXPECT_EQ(noveltyOnMagnitudes({"smooth", 512, 1024, 256, 0.34, 30, 3, 1, smooth}), (std::vector<index>{0, 22016}));
    const auto found = noveltyOnMagnitudes({"impulses", 128, 128, 64, 0.5, 2, 3, 1, impulses});
    const std::vector<index> at = {1000, 12025, 23051, 34076};
    ASSERT_EQ(found.size(), at.size());
    // The tolerance of 128 is two hops of 64.
    for (size_t i = 0; i < at.size(); ++i) EXPECT_NEAR(double(found[i]), double(at[i]), 128.0);
}

TEST(Novelty, GoldenMelNoveltySlicesAndCurves) {
    for (const char* name : {"sig1", "sig3"}) {
        const auto& g = golden()[name];
        const double sr = std::string(name) == "sig1" ? 44100.0 : 48000.0;
        const auto a = melAnalysis(std::string(name) == "sig1" ? sig1() : sig3(), sr);
        const auto filtered = fromJson(g["novelty_filtered_all"]);
        ASSERT_EQ(static_cast<index>(filtered.size()), a.frames);
        // Two detectors see the same bands: seg smooths over 3 frames and supplies the slices, raw
        // has a filter of 1 and exposes the unsmoothed curve. The frame indices are stored as they
        // fire, with the detector's delay still in them.
        NoveltySegmentation seg(31, 16, 3), raw(31, 16, 1);
        seg.init(31, 3, 16);
        raw.init(31, 1, 16);
        std::vector<index> slices;
        for (index i = 0; i < a.frames; ++i) {
            if (seg.processFrame(a.mel.data() + i * 16, 0.1, 2) > 0.5) slices.push_back(i);
            raw.processFrame(a.mel.data() + i * 16, 0.1, 2);
            EXPECT_TRUE(near(seg.smoothed(), filtered[i], 1e-9, 1e-3)) << name << " frame " << i;
            if (i < 64) {
                EXPECT_TRUE(near(raw.novelty(), g["novelty_unfiltered_first64"][i], 1e-9, 1e-3));
            }
        }
        EXPECT_EQ(slices, g["novelty_slice_frames"].get<std::vector<index>>()) << name;
    }
}

TEST(Novelty, FlatTopNeverFiresAndSilenceIsDissimilar) {
    NoveltySegmentation n(3, 2, 1);
    n.init(3, 1, 2);
    const double zero[2] = {0.0, 0.0};
    for (int i = 0; i < 5; ++i) {
        // A threshold of -1 lets every value through and a minimum slice of 0 removes the
        // debounce, so the peak test alone keeps the flat curve from firing.
        EXPECT_EQ(n.processFrame(zero, -1.0, 0), 0.0);
        EXPECT_EQ(n.novelty(), 0.0); // similarity of silent frames is 0, not 1
    }
}

// --------------------------------------------------------------- statistics

TEST(Stats, PercentileIndexRoundsHalfToEven) {
    // Sequence length and the expected sorted position for each of the five percentiles.
    struct Case {
        index n;
        std::array<index, 5> at; // 10, 25, 50, 75, 90 %
    };
    // The position is p * (n - 1), rounded to the nearest integer and to the even one on a tie.
    // For n = 3 the 25 % point, 0.5, goes to 0 and the 75 % point, 1.5, goes to 2. For n = 6 the
    // median position 2.5 goes to 2.
    const std::vector<Case> cases = {{3, {0, 0, 1, 2, 2}}, {4, {0, 1, 2, 2, 3}}, {5, {0, 1, 2, 3, 4}},
                                     {6, {0, 1, 2, 4, 4}}, {8, {1, 2, 4, 5, 6}}, {10, {1, 2, 4, 7, 8}}};
    for (const auto& c : cases) {
        const double p[5] = {0.1, 0.25, 0.5, 0.75, 0.9};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(percentileIndex(p[i], c.n), c.at[i]) << c.n << " " << p[i];
    }
    // Fractions outside 0 to 1 are clamped to the last or first element, and NaN gives the first,
    // so the result can index a non-empty array.
    EXPECT_EQ(percentileIndex(1.5, 10), 9);
    EXPECT_EQ(percentileIndex(-0.5, 10), 0);
    EXPECT_EQ(percentileIndex(std::nan(""), 10), 0);
    EXPECT_EQ(percentileIndex(0.5, 1), 0);
}

TEST(Stats, OutlierCutoffExample) {
    std::vector<double> x = {1, 2, 3, 4, 5, 6, 7, 8, 9, 100};
    MultiStats s;
    s.init(0, 10, 50, 90);
    std::vector<double> out(7);
    s.process(x.data(), 1, 10, out.data(), 1.75);
    // The seven columns are mean, standard deviation, skewness, kurtosis and the low, middle and
    // high percentiles. By the usual quartile rule the quartiles are 3 and 8, so the upper limit
    // is 8 + 1.75 * 5 = 16.75 and 100 is dropped. The values 1 to 9 then have mean 5 and deviation
    // sqrt(60 / 9) = 2.582. The percentiles also come from these nine.
    const std::vector<double> cut = {5, 2.581988897, 0, 1.77, 2, 5, 8};
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(out[i], cut[i], 1e-9) << i;
    // A negative cutoff keeps all the values, so 100 enters the moments and the mean rises to 145
    // / 10 = 14.5.
    s.process(x.data(), 1, 10, out.data(), -1);
    const std::vector<double> all = {14.5, 28.60506948, 2.630083824, 7.997552567, 2, 5, 9};
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(out[i], all[i], 1e-8) << i;
}

TEST(Stats, GoldenMultiStats) {
    const auto& g = golden()["multistats"];
    // The channels are laid one after another, 20 values each, which is the layout process reads.
    // The output has the same order, with outputColumns() values per channel.
    std::vector<double> in;
    for (const auto& ch : g["input"])
        for (double v : ch) in.push_back(v);
    for (const auto& run : g["runs"]) {
        MultiStats s;
        s.init(run["num_derivatives"], 10, 50, 90);
        std::vector<double> out(static_cast<size_t>(3 * s.outputColumns()), -1.0);
        s.process(in.data(), 3, 20, out.data(), run["outlier_cutoff"]);
        for (index c = 0; c < 3; ++c)
            for (index i = 0; i < s.outputColumns(); ++i)
                EXPECT_TRUE(near(out[c * s.outputColumns() + i], run["out_per_channel"][c][i], 1e-9, 1e-3))
                    << "derivs " << run["num_derivatives"] << " cutoff " << run["outlier_cutoff"] << " ch " << c
                    << " value " << i;
    }
}

TEST(Stats, ConstantDataAndZeroDifferences) {
    std::vector<double> x(6, 2.5);
    MultiStats s;
    s.init(2, 0, 50, 100);
    // Two derivatives give three blocks of seven: the values, their differences and the
    // differences of those. With zero deviation, skewness and kurtosis would be 0 / 0, and zeros
    // are required instead.
    std::vector<double> out(21, -1.0);
    s.process(x.data(), 1, 6, out.data(), 1.5);
    const std::vector<double> expected = {2.5, 0, 0, 0, 2.5, 2.5, 2.5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(out, expected); // kurtosis of constant data is 0, not excess
}

TEST(Stats, WeightsAndEarlyReturnsLeaveZeros) {
    std::vector<double> x = {1, 2, 3, 4};
    MultiStats s;
    s.init(1, 0, 50, 100);
    std::vector<double> out(14, -1.0);
    // The weights cancel, so there is nothing to divide by. The output was filled with -1, so the
    // comparison proves that the early return has written zeros and not left the buffer untouched.
    const std::vector<double> mixed = {1.0, -1.0, 0.5, -0.5}; // raw sum 0
    s.process(x.data(), 1, 4, out.data(), -1, mixed.data());
    EXPECT_EQ(out, std::vector<double>(14, 0.0));

    const std::vector<double> w = {0.0, 1.0, 1.0, 0.0};
    s.process(x.data(), 1, 4, out.data(), -1, w.data());
    EXPECT_DOUBLE_EQ(out[0], 2.5); // weighted mean of 2 and 3
    EXPECT_DOUBLE_EQ(out[1], 0.5);
}

TEST(Stats, NaNInputDoesNotCrashSorting) {
    // NaNs sort after every number: the percentiles are read from the numbers
    // in ascending order followed by the NaNs, for the values and for both
    // differences, and the NaNs stop the outlier walk from the top.
    const double nan = std::nan("");
    std::vector<double> x(200);
    // 29 of the 200 values are NaN. The 10 % and 50 % positions, 20 and 100, fall among the 171
    // numbers, while the 90 % position, 179, falls among the NaNs. A NaN spoils two first
    // differences and three second differences, so the later blocks hold more of them.
    for (size_t i = 0; i < x.size(); ++i) x[i] = i % 7 == 0 ? nan : double(i % 13);
    std::vector<double> d1, d2;
    for (size_t i = 0; i + 1 < x.size(); ++i) d1.push_back(x[i + 1] - x[i]);
    for (size_t i = 0; i + 1 < d1.size(); ++i) d2.push_back(d1[i + 1] - d1[i]);
    // Builds the expected order independently: sort the numbers alone, then refill to the original
    // length with NaNs. Sorting with NaNs inside would break the ordering that std::sort requires.
    const auto numbers_then_nans = [nan](const std::vector<double>& v) {
        std::vector<double> out;
        for (double d : v)
            if (!std::isnan(d)) out.push_back(d);
        std::sort(out.begin(), out.end());
        out.resize(v.size(), nan);
        return out;
    };
    // NaN is unequal to itself, so two NaNs have to be accepted explicitly.
    const auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    MultiStats s;
    s.init(2, 10, 50, 90);
    // The expected values are the same with and without the outlier cutoff, because the NaNs at
    // the top stop the trimming.
    for (double cutoff : {1.5, -1.0}) {
        std::vector<double> out(21, -1.0);
        s.process(x.data(), 1, 200, out.data(), cutoff);
        const std::vector<double>* blocks[] = {&x, &d1, &d2};
        for (size_t b = 0; b < 3; ++b) {
            const std::vector<double> sorted = numbers_then_nans(*blocks[b]);
            const double n1 = static_cast<double>(sorted.size() - 1);
            const double expected[] = {sorted[static_cast<size_t>(std::lrint(0.1 * n1))],
                                       sorted[static_cast<size_t>(std::lrint(0.5 * n1))],
                                       sorted[static_cast<size_t>(std::lrint(0.9 * n1))]};
            EXPECT_TRUE(std::isnan(out[7 * b])) << "the mean of block " << b;
            for (size_t k = 0; k < 3; ++k)
                EXPECT_TRUE(same(out[7 * b + 4 + k], expected[k]))
                    << "cutoff " << cutoff << " block " << b << " percentile " << k << ": " << out[7 * b + 4 + k]
                    << " instead of " << expected[k];
        }
    }
}

// ------------------------------------------------------------------ scalers

TEST(Scalers, RobustScalingExamples) {
    // The expected median is a member of the column, not an average, and the expected range is the
    // divisor in use after the zero guard.
    struct Case {
        std::vector<double> column;
        double median, range;
    };
    // For {1, 2, 3, 4} the median position 1.5 rounds to 2, which is the value 3, and the
    // quartiles are 2 and 3, so the range is 1. For {4, 4, 4} the range would be 0 and becomes 1,
    // which keeps the division defined.
    for (const auto& c : {Case{{1, 2, 3, 4, 100}, 3, 2}, Case{{1, 2, 3, 4}, 3, 1}, Case{{4, 4, 4}, 4, 1}}) {
        RobustScaling r;
        r.fit(c.column.data(), static_cast<index>(c.column.size()), 1, 25, 75);
        EXPECT_EQ(r.median()[0], c.median);
        EXPECT_EQ(r.range()[0], c.range);
        std::vector<double> out(c.column.size()), back(c.column.size());
        r.process(c.column.data(), static_cast<index>(c.column.size()), out.data());
        r.process(out.data(), static_cast<index>(c.column.size()), back.data(), true);
        // Exact equality is possible because the divisors are 1 and 2, which lose no bits: 100
        // becomes 48.5 and returns as 100.
        EXPECT_EQ(back, c.column);
    }
}

TEST(Scalers, ZeroRangeGuard) {
    // Column 0 constant; Normalize onto (1, 0) collapses the target to [1, 2].
    const std::vector<double> data = {5, 1, 5, 2, 5, 3};
    std::vector<double> out(6);
    Normalization n;
    n.fit(data.data(), 3, 2, 0, 1);
    n.process(data.data(), 3, out.data());
    EXPECT_EQ(out, (std::vector<double>{0, 0, 0, 0.5, 0, 1}));
    n.fit(data.data(), 3, 2, 1, 0);
    n.process(data.data(), 3, out.data());
    EXPECT_EQ(out, (std::vector<double>{1, 1, 1, 1.5, 1, 2}));

    Standardization s;
    s.fit(data.data(), 3, 2);
    s.process(data.data(), 3, out.data());
    EXPECT_EQ(out[0], 0.0);
    // The deviation divides by n: for 1, 2, 3 it is sqrt(2 / 3), so the last value becomes 1 /
    // 0.8165 = 1.2247.
    EXPECT_NEAR(out[5], 1.0 / std::sqrt(2.0 / 3.0), 1e-12);
    std::vector<double> back(6);
    s.process(out.data(), 3, back.data(), true);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(back[i], data[i], 1e-12);

    RobustScaling r;
    r.fit(data.data(), 3, 2, 25, 75);
    r.process(data.data(), 3, out.data());
    EXPECT_EQ(out[0], 0.0); // x - median
}

TEST(Scalers, GoldenRobustScaling) {
    const auto& g = golden()["robust_pca"];
    std::vector<double> X;
    for (const auto& row : g["input"])
        for (double v : row) X.push_back(v);
    RobustScaling r;
    r.fit(X.data(), 50, 18, 25, 75);
    for (index c = 0; c < 18; ++c) {
        // The median is picked from the data and not computed, so it must match exactly; the range
        // comes from a subtraction and gets a small tolerance.
        EXPECT_EQ(r.median()[c], g["median"][c].get<double>());
        EXPECT_TRUE(near(r.range()[c], g["range"][c], 1e-12, 1.0));
    }
    std::vector<double> Xs(X.size());
    r.process(X.data(), 50, Xs.data());
    for (index i = 0; i < 8; ++i)
        for (index c = 0; c < 18; ++c) EXPECT_TRUE(near(Xs[i * 18 + c], g["scaled_rows0to7"][i][c], 1e-9, 1.0));
}

// --------------------------------------------------------------------- PCA

TEST(Pca, GoldenProjectionUpToSign) {
    const auto& g = golden()["robust_pca"];
    std::vector<double> X;
    for (const auto& row : g["input"])
        for (double v : row) X.push_back(v);
    RobustScaling r;
    r.fit(X.data(), 50, 18, 25, 75);
    std::vector<double> Xs(X.size());
    r.process(X.data(), 50, Xs.data());
    Pca pca;
    ASSERT_TRUE(pca.fit(Xs.data(), 50, 18));
    for (index i = 0; i < 18; ++i) EXPECT_TRUE(near(pca.singularValues()(i), g["singular_values"][i], 1e-9, 1.0));
    // Whitening rescales the projected axes but leaves the explained variance alone, so the same
    // ratio is expected both times.
    for (bool whiten : {false, true}) {
        std::vector<double> Y(100);
        const double ratio = pca.transform(Xs.data(), 50, Y.data(), 2, whiten);
        EXPECT_TRUE(near(ratio, g["ratio"], 1e-9));
        const auto& expected = g[whiten ? "projected_whitened" : "projected"];
        for (index axis = 0; axis < 2; ++axis) {
            // The direction of a principal axis is arbitrary. The first row decides the sign for
            // the whole axis, and all 50 rows must then agree with it, so a sign that changed
            // between rows would still fail.
            const double sign = (Y[axis] * expected[0][axis].get<double>()) < 0 ? -1.0 : 1.0;
            for (index i = 0; i < 50; ++i)
                EXPECT_TRUE(near(sign * Y[i * 2 + axis], expected[i][axis], 1e-9, 1.0)) << i << " " << axis;
        }
    }
}

TEST(Pca, SingleRowWritesNothingAndLineIsOneAxis) {
    // One row minus its own mean is zero, so there is no variance to explain: fit succeeds, but
    // the ratio is 0.
    Pca one;
    std::vector<double> row(18, 1.0);
    ASSERT_TRUE(one.fit(row.data(), 1, 18));
    std::vector<double> out(2, 0.0);
    EXPECT_EQ(one.transform(row.data(), 1, out.data(), 2, false), 0.0);
    EXPECT_EQ(out, (std::vector<double>{0.0, 0.0}));

    // After centring, every row is a multiple of (1, 2, ..., 18), with factors -2 to 2. One axis
    // explains everything, so the ratio is 1 and the second coordinate is 0.
    std::vector<double> line(5 * 18);
    for (int i = 0; i < 5; ++i)
        for (int c = 0; c < 18; ++c) line[i * 18 + c] = (i - 2) * (c + 1) + 3.0 * c;
    Pca pca;
    ASSERT_TRUE(pca.fit(line.data(), 5, 18));
    std::vector<double> Y(10);
    EXPECT_NEAR(pca.transform(line.data(), 5, Y.data(), 2, false), 1.0, 1e-12);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(Y[i * 2 + 1], 0.0, 1e-9);
}

// A failed fit returns false and must leave the object usable. Infinity and NaN are tried in turn
// on the same object, and it must still report itself initialised with the 2 dimensions of the
// good fit.
TEST(Pca, NonFiniteInputKeepsThePreviousFit) {
    std::vector<double> good = {0, 0, 1, 1, 2, 0, 3, 1};
    Pca pca;
    ASSERT_TRUE(pca.fit(good.data(), 4, 2));
    std::vector<double> bad = good;
    bad[3] = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(pca.fit(bad.data(), 4, 2));
    bad[3] = std::nan("");
    EXPECT_FALSE(pca.fit(bad.data(), 4, 2));
    EXPECT_TRUE(pca.initialized());
    EXPECT_EQ(pca.dims(), 2);
}

// The three-step form over a whole sequence gives processFrame's raw novelty,
// smoothed value and slice points bit for bit, whatever the chunking, also
// for sequences shorter than the kernel and with silent (zero) frames.
TEST(NoveltySegmentation, StepsOverASequenceMatchFrameByFrame) {
    // The chunk is the number of frames handled per round in the stepwise form.
    struct Case {
        index kernel, filter, frames, chunk;
    };
    // The first case has 2 frames for a kernel of 3, the third a chunk longer than the sequence,
    // and the last a chunk of 37 that is shorter than the kernel of 101.
    for (const Case c : {Case{3, 1, 2, 1}, Case{29, 3, 700, 128}, Case{31, 5, 500, 1000}, Case{101, 31, 400, 37}}) {
        const index dims = 7;
        std::vector<std::vector<double>> frames(static_cast<size_t>(c.frames), std::vector<double>(dims));
        std::uint64_t state = 12345;
        for (index f = 0; f < c.frames; ++f)
            for (index d = 0; d < dims; ++d) {
                // A fixed-seed linear congruential generator; unsigned overflow wraps by
                // definition, so the data is the same everywhere. The low bits of such a generator
                // repeat quickly, so the value is taken from bit 33 upwards.
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                // Blocks of a few timbres, and a silent stretch.
                const double v = static_cast<double>((state >> 33) % 1000) / 1000.0;
                // The scale of each dimension shifts every 25 frames, which creates changes to
                // detect. Frames 120 to 159, and the same stretch of every further 200, are zero.
                frames[f][d] = (f / 40) % 5 == 3 ? 0.0 : v * (1.0 + static_cast<double>((f / 25 + d) % 3));
            }
        NoveltySegmentation byFrame(c.kernel, dims, c.filter), bySteps(c.kernel, dims, c.filter);
        byFrame.init(c.kernel, c.filter, dims);
        bySteps.init(c.kernel, c.filter, dims);
        // These pointers refer into frames, which must not be resized while they are in use.
        std::vector<const double*> rows;
        for (const auto& f : frames) rows.push_back(f.data());
        std::vector<double> novelty(static_cast<size_t>(c.frames));
        for (index begin = 0; begin < c.frames; begin += c.chunk) {
            const index end = std::min(c.frames, begin + c.chunk);
            // The novelty of a frame uses similarities of up to kernel - 1 earlier frames, so each
            // chunk reaches back by that much. With kernel 29 and begin 128 the rows start at
            // frame 100; at the start of the sequence they are cut at 0.
            const index first = std::max<index>(begin - c.kernel + 1, 0);
            std::vector<double> sims(static_cast<size_t>((end - first) * c.kernel));
            for (index b = first; b < end; ++b)
                bySteps.similaritiesAt(rows.data(), b, sims.data() + (b - first) * c.kernel);
            // Runs after all rows of the chunk are filled. The index first tells noveltyAt which
            // frame row 0 of sims belongs to.
            for (index f = begin; f < end; ++f) novelty[f] = bySteps.noveltyAt(sims.data(), first, f);
        }
        index differences = 0, slices = 0;
        for (index f = 0; f < c.frames; ++f) {
            const double a = byFrame.processFrame(frames[f].data(), 0.05, 3);
            // Peak picking carries smoothing and debounce state, so it must run in frame order.
            // The novelty values it reads do not depend on how they were chunked, which is why
            // this pass can wait until all chunks are done.
            const double b = bySteps.pickPeak(novelty[f], 0.05, 3);
            differences += a != b || byFrame.novelty() != bySteps.novelty() || byFrame.smoothed() != bySteps.smoothed();
            slices += a > 0.5;
        }
        EXPECT_EQ(differences, 0) << "kernel " << c.kernel;
        // Without a detected slice the comparison would say little about the peak picking. The
        // two-frame case is exempt because it is too short to expect one.
        if (c.frames > 100) {
            EXPECT_GT(slices, 0) << "kernel " << c.kernel;
        }
    }
}

} // namespace zadezma
