// Checked wrappers: argument checks in order with their texts, caller errors
// that stop the program, and the results the analysis relies on.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "flucoma-bind/bufstats.hpp"
#include "flucoma-bind/loudness.hpp"
#include "flucoma-bind/matrix.hpp"
#include "flucoma-bind/mel_bands.hpp"
#include "flucoma-bind/novelty_seg.hpp"
#include "flucoma-bind/onset.hpp"
#include "flucoma-bind/onset_seg.hpp"
#include "flucoma-bind/pca.hpp"
#include "flucoma-bind/stft.hpp"

namespace flucoma_bind {
namespace {

// Comparisons with NaN are false, so a range check written as x < lo || x > hi would let it
// through. The rows that pass kNaN to a create call hold the checks to a form that refuses it.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Folds success and failure into one string, so a table row can expect either. "<ok>" differs from
// the error texts expected here, so an unexpected success shows up as a plain string mismatch.
template <class T>
std::string error_of(const Result<T>& r) {
    return r.ok() ? std::string("<ok>") : r.error();
}

// One row of a check table. The call is stored rather than its result, so nothing runs until
// expect_errors reaches the row.
struct ErrorCase {
    const char* what;
    // std::function lets captureless lambdas and ones that capture locals by reference share a
    // table. Rows of the second kind must run before the enclosing test's locals go out of scope,
    // which holds because expect_errors runs them at once.
    std::function<std::string()> run;
    std::string expected;
};

// Uses EXPECT rather than ASSERT, so one wrong text does not hide the rows after it. The row's
// label is printed on failure, since the macro's own line number is the same for all rows.
void expect_errors(const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
}

// Frequency is given as a fraction of the sample rate, so 1000.0 / 48000.0 is 1 kHz at 48 kHz. The
// phase starts at 0 and amp is the peak, not the RMS: the default 0.5 has a mean square of 0.5 *
// 0.5 / 2 = 0.125.
std::vector<double> sine(std::size_t n, double cycles_per_sample, double amp = 0.5) {
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = amp * std::sin(2.0 * M_PI * cycles_per_sample * double(i));
    return x;
}

} // namespace

// ------------------------------------------------------------------ Matrix

TEST(Matrix, FromVecChecksAndLayout) {
    // Rows with several bad arguments fix the order of the checks: 0 x 0 with no data must name
    // the rows, although the columns are wrong too. In the overflow row 2^63 * 4 is 2^65, beyond a
    // 64-bit size_t, and the answer is still the length error.
    expect_errors({
        {"rows 0",
         [] {
             return error_of(Matrix::from_vec({1, 2}, 0, 2));
         },
         "rows must be > 0"},
        {"cols 0",
         [] {
             return error_of(Matrix::from_vec({1, 2}, 2, 0));
         },
         "cols must be > 0"},
        {"both 0", [] { return error_of(Matrix::from_vec({}, 0, 0)); }, "rows must be > 0"},
        {"length",
         [] {
             return error_of(Matrix::from_vec({1, 2, 3}, 2, 2));
         },
         "data length does not match rows * cols"},
        {"overflow", [] { return error_of(Matrix::from_vec({1}, std::size_t(1) << 63, 4)); },
         "data length does not match rows * cols"},
    });
    // Six different values make the layout visible: storage is row by row, so row 1 of a 2 x 3
    // matrix starts at index 3 and holds 4, 5, 6. Column order would give 2, 4, 6 instead.
    auto m = Matrix::from_vec({1, 2, 3, 4, 5, 6}, 2, 3);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(std::vector<double>(m->row(1).begin(), m->row(1).end()), (std::vector<double>{4, 5, 6}));
    EXPECT_EQ(std::vector<double>(m->begin(), m->end()), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    // The sizing constructor takes no data and must fill with zeros. z is given up as an rvalue in
    // the next step and must not be read afterwards.
    Matrix z(2, 2);
    EXPECT_EQ(std::move(z).into_vec(), std::vector<double>(4, 0.0));
}

TEST(MatrixDeathTest, ZeroSizesAndRowBeyondTheEndStop) {
    // The threadsafe style starts the test binary again for each death check instead of only
    // forking, so the child does not inherit a process with threads in an unknown state. The child
    // repeats the test body up to the statement under check, which makes these tests slower.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A constructor cannot return a Result, so the sizes that from_vec reports as an error stop
    // the program here. The second argument is a pattern searched for in the child's stderr.
    EXPECT_DEATH(Matrix(0, 3), "rows must be > 0");
    EXPECT_DEATH(Matrix(3, 0), "cols must be > 0");
    // Two rows have indices 0 and 1, so 2 is the first one out of range.
    EXPECT_DEATH(Matrix(2, 2).row(2), "row index");
    // rows * cols wrapping to 0 would leave an empty buffer behind a 2^33-row matrix.
    EXPECT_DEATH(Matrix(std::size_t{1} << 33, std::size_t{1} << 31), "rows \\* cols");
}

// -------------------------------------------------------------------- STFT

TEST(Stft, ChecksInOrder) {
    // Each row repairs the argument named by the row before it, so the texts also prove the order:
    // window, transform size, hop. The last two rows pass these checks and fail only when the
    // instance is built, which must come back as an error and not as an exception or a crash.
    expect_errors({
        {"window 0", [] { return error_of(Stft::create(0, 0, 0)); }, "window_size must be > 0"},
        {"fft < window", [] { return error_of(Stft::create(1024, 512, 0)); }, "fft_size must be >= window_size"},
        {"hop 0", [] { return error_of(Stft::create(1024, 1024, 0)); }, "hop_size must be > 0"},
        {"window type", [] { return error_of(Stft::create(1024, 1024, 256, 5)); }, "failed to create STFT instance"},
        {"absurd fft", [] { return error_of(Stft::create(1024, std::size_t(1) << 50, 256)); },
         "failed to create STFT instance"},
    });
}

TEST(Stft, BinsAndMagnitudes) {
    auto stft = Stft::create(1024, 1024, 256, 0);
    ASSERT_TRUE(stft.ok());
    // A real signal of N points has N / 2 + 1 distinct bins: 1024 / 2 + 1 = 513, counting both DC
    // and the Nyquist bin.
    EXPECT_EQ(stft->bin_count(), 513u);
    // Exactly 16 periods fit the frame, so the energy is centred on bin 16. A fraction of a period
    // would spread it over the neighbours and lower the peak tested below.
    const auto x = sine(1024, 16.0 / 1024.0, 1.0);
    const ComplexSpectrum s = stft->process_frame(x);
    ASSERT_EQ(s.bins.size(), 513u);
    const auto mags = s.magnitudes();
    // A unit sine centred on a bin gives N / 2 times the window's mean: 1024 / 2 * 0.5 = 256. The
    // value therefore fixes both a window of mean one half and the absence of any scaling by the
    // transform size.
    EXPECT_NEAR(mags[16], 256.0, 1e-9);
    // Bins 0 and 512 are the two ends of the spectrum, 16 is the peak and 3 is almost empty. The
    // tolerance is relative above 1 and absolute below it, or the near-zero bins would have to
    // agree to an impossible precision.
    for (std::size_t k : {0u, 3u, 16u, 512u})
        EXPECT_NEAR(mags[k], std::hypot(s.bins[k].real(), s.bins[k].imag()), 1e-15 * std::max(1.0, mags[k]));
    // Window 1000 in a 1500-point transform: fft_size need not be a power of two.
    auto odd = Stft::create(1000, 1500, 500, 0);
    ASSERT_TRUE(odd.ok());
    // The bin count follows the transform and not the window: 1500 / 2 + 1 = 751, where the window
    // would give 501.
    EXPECT_EQ(odd->process_frame(std::vector<double>(1000, 1.0)).bins.size(), 751u);
}

// The forms that write into the caller's buffers give the allocating forms'
// numbers, also into buffers holding other values before.
TEST(Stft, SpectrumAndMagnitudesIntoBuffers) {
    auto stft = Stft::create(1000, 1024, 256, 0);
    ASSERT_TRUE(stft.ok());
    const auto x = sine(1000, 0.037, 0.7);
    // The old contents are deliberately not zero: code that added to the buffer, or skipped a bin,
    // would leave traces of 5 and -5 and break the exact comparison.
    std::vector<std::complex<double>> bins(513, {5.0, -5.0});
    stft->process_frame_into(x, bins);
    const ComplexSpectrum s = stft->process_frame(x);
    EXPECT_EQ(bins, s.bins);
    std::vector<double> mags(513, 9.0);
    // Reads the bins written by process_frame_into, so the two buffer forms are tested chained
    // together, as a caller would use them without allocating.
    magnitudes_into(bins, mags);
    EXPECT_EQ(mags, s.magnitudes());
}

TEST(StftDeathTest, WrongFrameLengthStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto stft = Stft::create(1024, 1024, 256, 0);
    ASSERT_TRUE(stft.ok());
    // One sample short, the smallest mistake that has to be caught.
    std::vector<double> frame(1023);
    EXPECT_DEATH(stft->process_frame(frame), "frame length \\(1023\\) must equal window_size \\(1024\\)");
    // Each call gets only one wrong length, so the message can have only one cause: the short
    // frame goes with the 513-bin buffer, and the 512-bin buffer goes with a full frame.
    std::vector<std::complex<double>> bins(512), enough(513);
    EXPECT_DEATH(stft->process_frame_into(frame, enough), "frame length \\(1023\\) must equal window_size \\(1024\\)");
    EXPECT_DEATH(stft->process_frame_into(std::vector<double>(1024), bins),
                 "output length \\(512\\) must equal bin_count \\(513\\)");
    std::vector<double> mags(511);
    // magnitudes_into is a free function and knows no transform, so the length it demands is that
    // of the bins passed in: 512 here, not the 513 of the instance above.
    EXPECT_DEATH(magnitudes_into(bins, mags), "output length \\(511\\) must equal the bin count \\(512\\)");
}

// ------------------------------------------------------------------- onset

TEST(Onset, ChecksAndRaisedFilterMaximum) {
    // Both wrappers share the texts of the size checks but name their own class when building the
    // instance fails, so a caller can tell which one refused.
    expect_errors({
        {"window 0", [] { return error_of(Onset::create(0, 1024, 5)); }, "window_size must be > 0"},
        {"fft < window", [] { return error_of(Onset::create(1024, 512, 5)); }, "fft_size must be >= window_size"},
        {"slice window 0", [] { return error_of(OnsetSlice::create(0, 0, 5)); }, "window_size must be > 0"},
        {"slice fft", [] { return error_of(OnsetSlice::create(1024, 1023, 5)); }, "fft_size must be >= window_size"},
        {"slice absurd", [] { return error_of(OnsetSlice::create(1024, std::size_t(1) << 50, 5)); },
         "failed to create OnsetSlice instance"},
        {"onset absurd", [] { return error_of(Onset::create(1024, std::size_t(1) << 50, 5)); },
         "failed to create OnsetDetectionFunctions instance"},
    });
    // A maximum of 1 is asked for and 3 is reported, so the wrapper raises small requests. Later
    // filter checks use the raised value, which is why 3 is accepted below although only 1 was
    // requested.
    auto onset = Onset::create(1024, 1024, 1);
    ASSERT_TRUE(onset.ok());
    EXPECT_EQ(onset->max_filter_size(), 3u);
    const auto x = sine(1024, 0.05);
    // Every filter size from 0 up to the maximum is allowed, even ones included. Unlike
    // NoveltySlice, there is no rule that it be odd.
    for (std::size_t filter : {0u, 1u, 2u, 3u}) EXPECT_TRUE(std::isfinite(onset->process_frame(x, 8, filter, 0)));
    // A request above 3 is kept as it is, so the raise is a lower limit and not a fixed size.
    auto wide = OnsetSlice::create(1024, 1024, 7);
    ASSERT_TRUE(wide.ok());
    EXPECT_EQ(wide->max_filter_size(), 7u);
}

TEST(OnsetSlice, ImpulseStartsOneSlice) {
    // The slicer is given no hop size. Stepping through the signal is the caller's job, so H
    // appears only in the loop below.
    const std::size_t W = 1024, H = 512;
    std::vector<double> x(44100, 0.0);
    x[22049] = 1.0;
    auto slicer = OnsetSlice::create(W, W, 5);
    ASSERT_TRUE(slicer.ok());
    std::vector<std::size_t> hops;
    // The bound that matters is the inner one, h * H + W <= x.size(). It stands first in the && so
    // that subspan is not evaluated beyond the end. With 44100 samples the last full frame is h =
    // 84, since 84 * 512 + 1024 = 44032.
    for (std::size_t h = 0; h + W <= x.size(); ++h)
        if (h * H + W <= x.size() &&
            slicer->process_frame(std::span<const double>(x).subspan(h * H, W), 8, 5, 0.5, 2, 0) > 0.5)
            hops.push_back(h);
    // ASSERT, because hops[0] is read next. One impulse lies in two overlapping frames, 42 and 43,
    // yet may be reported only once.
    ASSERT_EQ(hops.size(), 1u);
    // The centre of the allowed range is the frame that has the impulse in its middle, starting at
    // 22049 - 512 = 21537. One window either way admits hops 41 to 44, which leaves room for the
    // detector's delay.
    EXPECT_NEAR(double(hops[0] * H), 22049.0 - W / 2.0, double(W));
}

TEST(OnsetDeathTest, ShortInputAndOversizedFilterStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto onset = Onset::create(1024, 1024, 1);
    ASSERT_TRUE(onset.ok());
    // 1100 samples are enough for the window alone but not for the window plus a frame_delta of
    // 100, which needs 1124. One buffer thus serves the calls that must pass the length check and
    // the one that must fail it.
    std::vector<double> x(1100, 0.0);
    EXPECT_DEATH(onset->process_frame(std::span<const double>(x).first(1000), 8, 3, 0),
                 "input length \\(1000\\) must be >= window_size \\+ frame_delta \\(1024\\)");
    EXPECT_DEATH(onset->process_frame(x, 2, 3, 100),
                 "input length \\(1100\\) must be >= window_size \\+ frame_delta \\(1124\\)");
    // 4 is just above the maximum of 3 that create raised from the requested 1, so the message
    // must show the raised number.
    EXPECT_DEATH(onset->process_frame(x, 8, 4, 0), "filter_size \\(4\\) must be <= max_filter_size \\(3\\)");
    // Function numbers start at 0, so with ten of them 10 is the first one refused.
    EXPECT_DEATH(onset->process_frame(x, 10, 3, 0), "function \\(10\\) must be < 10");
    auto slicer = OnsetSlice::create(1024, 1024, 5);
    ASSERT_TRUE(slicer.ok());
    EXPECT_DEATH(slicer->process_frame(std::span<const double>(x).first(10), 8, 5, 0.5, 2, 0),
                 "input length \\(10\\) must be >= window_size \\+ frame_delta \\(1024\\)");
    // Here the maximum of 5 was requested directly. The input is long enough, so the filter size
    // is the only thing wrong.
    EXPECT_DEATH(slicer->process_frame(x, 8, 7, 0.5, 2, 0), "filter_size \\(7\\) must be <= max_filter_size \\(5\\)");
}

// ---------------------------------------------------------------- loudness

TEST(Loudness, ChecksInOrder) {
    // The first row has a bad size and a bad rate, and the size must be named. The NaN row needs a
    // check such as !(rate > 0), because rate <= 0 is false for NaN.
    expect_errors({
        {"size 0", [] { return error_of(Loudness::create(0, 0.0)); }, "frame_size must be > 0"},
        {"rate 0", [] { return error_of(Loudness::create(1024, 0.0)); }, "sample_rate must be > 0"},
        {"rate < 0", [] { return error_of(Loudness::create(1024, -48000.0)); }, "sample_rate must be > 0"},
        {"rate NaN", [] { return error_of(Loudness::create(1024, kNaN)); }, "sample_rate must be > 0"},
    });
}

TEST(Loudness, WholeSignalAsOneFrameInFloatOrDouble) {
    // A 1 kHz sine at half scale: -0.691 + 10 log10(0.125) + 0.698 dB of
    // K-weighting gain, true peak about -6 dB.
    const auto x = sine(48000, 1000.0 / 48000.0);
    // The doubles are made from the floats and not taken from x, so both overloads see the same
    // values. Fed with x itself, the double run would differ by the rounding to float and the
    // exact comparisons below would not hold.
    const std::vector<float> xf(x.begin(), x.end());
    const std::vector<double> xd(xf.begin(), xf.end());
    // Two instances, so that neither result can depend on a frame processed before it.
    auto a = Loudness::create(x.size(), 48000.0);
    auto b = Loudness::create(x.size(), 48000.0);
    ASSERT_TRUE(a.ok() && b.ok());
    const LoudnessFrame fd = a->process_frame(std::span<const double>(xd), true, true);
    const LoudnessFrame ff = b->process_frame(std::span<const float>(xf), true, true);
    EXPECT_EQ(fd.loudness_db, ff.loudness_db);
    EXPECT_EQ(fd.peak_db, ff.peak_db);
    // The terms add up to -0.691 - 9.031 + 0.698 = -9.024 dB. 0.125 is the mean square of a sine
    // with peak 0.5, and the signal holds 1000 whole periods, so no partial period shifts that
    // mean.
    EXPECT_NEAR(fd.loudness_db, -0.691 + 10 * std::log10(0.125) + 0.698, 0.01);
    EXPECT_NEAR(fd.peak_db, 20 * std::log10(0.5), 0.01);

    auto plain = Loudness::create(x.size(), 48000.0);
    ASSERT_TRUE(plain.ok());
    // With both flags off the weighting gain of 0.698 dB drops out, leaving about -9.722 dB. No
    // filter response is involved any more, so the tolerance can tighten from 0.01 to 1e-6.
    const LoudnessFrame p = plain->process_frame(std::span<const double>(xd), false, false);
    EXPECT_NEAR(p.loudness_db, -0.691 + 10 * std::log10(0.125), 1e-6);
}

TEST(Loudness, MemoryDoesNotGrowWithTheFrameSize) {
    // Sixty minutes at 192 kHz as one frame: nothing is sized by the frame.
    auto l = Loudness::create(std::size_t(60) * 60 * 192000, 192000.0);
    ASSERT_TRUE(l.ok());
    // 60 * 60 * 192000 = 691200000 samples. A buffer of doubles that long would take about 5.5 GB,
    // so create succeeding quickly is the real check here. process_frame is not called, as it
    // would need such an input.
    EXPECT_EQ(l->frame_size(), 691200000u);
}

TEST(LoudnessDeathTest, WrongLengthStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto l = Loudness::create(1024, 44100.0);
    ASSERT_TRUE(l.ok());
    std::vector<double> x(10);
    EXPECT_DEATH(l->process_frame(std::span<const double>(x), true, true),
                 "input length \\(10\\) must equal frame_size \\(1024\\)");
}

// --------------------------------------------------------------- mel bands

TEST(MelBands, ChecksInOrder) {
    // The order is bands, bins, frequency range, sample rate, window size, which is not the order
    // of the parameters: window_size is the third argument but is checked last. The NaN row needs
    // the range check written as !(lo < hi), since lo >= hi is false for NaN.
    expect_errors({
        {"bands 1", [] { return error_of(MelBands::create(1, 0, 0, 9, 1, 0)); }, "n_bands must be >= 2"},
        {"bins 0", [] { return error_of(MelBands::create(16, 0, 0, 9, 1, 0)); }, "n_bins must be > 0"},
        {"lo = hi", [] { return error_of(MelBands::create(16, 513, 0, 80, 80, 0)); }, "lo_hz must be < hi_hz"},
        {"lo > hi", [] { return error_of(MelBands::create(16, 513, 0, 80, 50, 0)); }, "lo_hz must be < hi_hz"},
        {"lo NaN", [] { return error_of(MelBands::create(16, 513, 0, kNaN, 50, 0)); }, "lo_hz must be < hi_hz"},
        {"rate 0", [] { return error_of(MelBands::create(16, 513, 0, 80, 8000, 0)); }, "sample_rate must be > 0"},
        {"window 0", [] { return error_of(MelBands::create(16, 513, 0, 80, 8000, 44100)); }, "window_size must be > 0"},
        {"absurd",
         [] { return error_of(MelBands::create(std::size_t(1) << 30, std::size_t(1) << 30, 1024, 80, 8000, 44100)); },
         "failed to create MelBands instance"},
    });
}

TEST(MelBands, SixteenBandsOverFiveHundredThirteenBins) {
    auto mel = MelBands::create(16, 513, 1024, 80.0, 8000.0, 44100.0);
    ASSERT_TRUE(mel.ok());
    // A flat spectrum of ones removes the influence of the input, so the numbers below depend on
    // the filter weights alone.
    const std::vector<double> ones(513, 1.0);
    const auto bands = mel->process_frame(ones, false, false, false);
    ASSERT_EQ(bands.size(), 16u);
    EXPECT_NEAR(bands[0], 2.938532, 1e-6);
    // The top band is far larger than the bottom one because mel-spaced bands widen with
    // frequency, so the last filter gathers many more bins.
    EXPECT_NEAR(bands[15], 24.956970, 1e-6);
    // The smallest sizes that pass the checks, 2 bands over 1 bin, must still build and run. Only
    // the output length is tested, as a single bin leaves nothing useful to say about the values.
    auto tiny = MelBands::create(2, 1, 1, 0.0, 1.0, 2.0);
    ASSERT_TRUE(tiny.ok());
    EXPECT_EQ(tiny->process_frame(std::vector<double>{1.0}, false, false, false).size(), 2u);
}

TEST(MelBands, BandsIntoABufferMatchTheReturnedOnes) {
    auto mel = MelBands::create(16, 513, 1024, 80.0, 8000.0, 44100.0);
    ASSERT_TRUE(mel.ok());
    std::vector<double> mags(513);
    // Runs through 1.0 to 2.5 in steps of 0.25 and repeats every 7 bins, so neighbouring bins
    // differ and a shifted or swapped band would show.
    for (std::size_t k = 0; k < mags.size(); ++k) mags[k] = 1.0 + static_cast<double>(k % 7) * 0.25;
    for (bool flag : {false, true}) {
        // Filled with -1 so that a band left unwritten stands out. The buffer is new for each flag
        // value, while the same instance serves both: the flags belong to the call and not to
        // create.
        std::vector<double> bands(16, -1.0);
        mel->process_frame_into(mags, bands, flag, flag, flag);
        EXPECT_EQ(bands, mel->process_frame(mags, flag, flag, flag)) << flag;
    }
}

TEST(MelBandsDeathTest, WrongLengthStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto mel = MelBands::create(16, 513, 1024, 80.0, 8000.0, 44100.0);
    ASSERT_TRUE(mel.ok());
    std::vector<double> mags(512);
    EXPECT_DEATH(mel->process_frame(mags, false, false, false),
                 "magnitudes length \\(512\\) must equal n_bins \\(513\\)");
    // One band short of 16. The magnitudes passed with it have the right length, so only the
    // output can be at fault.
    std::vector<double> bands(15);
    EXPECT_DEATH(mel->process_frame_into(std::vector<double>(513), bands, false, false, false),
                 "output length \\(15\\) must equal n_bands \\(16\\)");
}

// ----------------------------------------------------------------- novelty

TEST(NoveltySlice, ChecksInOrder) {
    // The order is kernel, dimensions, filter. In the absurd row 2^32 + 1 is odd on purpose: an
    // even size would be stopped by the parity check and would not reach the building of the
    // instance.
    expect_errors({
        {"kernel 0", [] { return error_of(NoveltySlice::create(0, 0, 0)); }, "kernel_size must be odd and > 0"},
        {"kernel even", [] { return error_of(NoveltySlice::create(4, 16, 1)); }, "kernel_size must be odd and > 0"},
        {"dims 0", [] { return error_of(NoveltySlice::create(3, 0, 0)); }, "n_dims must be > 0"},
        {"filter 0", [] { return error_of(NoveltySlice::create(3, 16, 0)); }, "filter_size must be odd and > 0"},
        {"filter even", [] { return error_of(NoveltySlice::create(3, 16, 2)); }, "filter_size must be odd and > 0"},
        {"absurd", [] { return error_of(NoveltySlice::create((std::size_t(1) << 32) + 1, 16, 1)); },
         "failed to create NoveltySlice instance"},
    });
}

TEST(NoveltySlice, StepChangeIsOneSlice) {
    // The smallest kernel with two sides, 3, and a filter of 1, which smooths nothing, keep the
    // delay between change and detection short.
    auto nov = NoveltySlice::create(3, 2, 1);
    ASSERT_TRUE(nov.ok());
    std::vector<std::size_t> slices;
    for (std::size_t i = 0; i < 40; ++i) {
        // The two feature vectors are at right angles, so the frames before and after the step
        // have nothing in common, while frames within each half are identical and give no novelty.
        const std::vector<double> f = i < 20 ? std::vector<double>{1.0, 0.0} : std::vector<double>{0.0, 1.0};
        if (nov->process_frame(f, 2, 0.1) > 0.5) slices.push_back(i);
    }
    // The change at frame 20 shows two frames later (kernel half and peak delay).
    ASSERT_FALSE(slices.empty());
    // Comparing the last entry also proves that none of the 17 constant frames from 23 to 39
    // starts another slice.
    EXPECT_EQ(slices.back(), 22u);
}

TEST(NoveltySliceDeathTest, WrongLengthStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto nov = NoveltySlice::create(3, 16, 1);
    ASSERT_TRUE(nov.ok());
    std::vector<double> frame(15);
    EXPECT_DEATH(nov->process_frame(frame, 2, 0.5), "input length \\(15\\) must equal n_dims \\(16\\)");
}

// ---------------------------------------------------------------- BufStats

TEST(BufStats, ConfigChecksInOrder) {
    // Applies one edit to a default config, so each row shows only what it breaks. This relies on
    // the defaults being valid, which the last row proves with an empty edit.
    auto make = [](auto edit) {
        BufStatsConfig c;
        edit(c);
        return error_of(BufStats::create(c));
    };
    expect_errors({
        {"derivs",
         [&] {
             // Two fields are wrong here and in the next two rows, and the text must name the one
             // that comes first in the order.
             return make([](auto& c) {
                 c.num_derivatives = 3;
                 c.low_percentile = -1;
             });
         },
         "num_derivatives must be in [0, 2]"},
        {"low",
         [&] {
             return make([](auto& c) {
                 c.low_percentile = -1;
                 c.middle_percentile = 101;
             });
         },
         "low_percentile must be in [0, 100]"},
        {"middle",
         [&] {
             return make([](auto& c) {
                 c.middle_percentile = 101;
                 c.high_percentile = kNaN;
             });
         },
         "middle_percentile must be in [0, 100]"},
        {"high NaN", [&] { return make([](auto& c) { c.high_percentile = kNaN; }); },
         "high_percentile must be in [0, 100]"},
        {"low > middle",
         [&] {
             // Both ordering rules are broken, since the default middle lies between 40 and 60.
             // The low against middle rule must be reported first. The row after this one leaves
             // low alone and so reaches the second rule.
             return make([](auto& c) {
                 c.low_percentile = 60;
                 c.high_percentile = 40;
             });
         },
         "low_percentile must be <= middle_percentile"},
        {"middle > high", [&] { return make([](auto& c) { c.high_percentile = 40; }); },
         "middle_percentile must be <= high_percentile"},
        {"valid", [&] { return make([](auto&) {}); }, "<ok>"},
    });
}

TEST(BufStats, ProcessChecksInOrder) {
    const std::vector<double> src(12, 1.0); // 4 frames x 3 channels
    // Takes a config edit and the arguments of process, which default to the true shape of src. A
    // row can therefore break the config, the shape or the weights while the rest stays right.
    auto run = [&](auto edit, std::size_t frames = 4, std::size_t channels = 3,
                   std::optional<std::vector<double>> weights = std::nullopt) {
        BufStatsConfig c;
        edit(c);
        auto stats = BufStats::create(c);
        // A config refused by create returns its own text, so a row whose edit is already invalid
        // shows up as a mismatch instead of dereferencing an empty result.
        if (!stats) return stats.error();
        // process takes an optional view and not a vector. The span points into the weights
        // parameter, which lives until run returns, so it stays valid for the whole call.
        std::optional<std::span<const double>> w;
        if (weights) w = std::span<const double>(*weights);
        return error_of(stats->process(src, frames, channels, w));
    };
    auto none = [](auto&) {};
    expect_errors({
        {"frames 0", [&] { return run(none, 0, 0); }, "source_num_frames must be > 0"},
        {"channels 0", [&] { return run(none, 4, 0); }, "source_num_channels must be > 0"},
        {"length", [&] { return run(none, 5, 3); },
         "source length does not match source_num_frames * source_num_channels"},
        {"start frame", [&] { return run([](auto& c) { c.start_frame = 4; }); }, "start_frame out of range"},
        {"span 0",
         [&] {
             // start_channel 9 is out of range too, which fixes that the frame selection is
             // checked completely before the channels.
             return run([](auto& c) {
                 c.num_frames = 0;
                 c.start_channel = 9;
             });
         },
         "selected frame span must be > 0"},
        {"span past end",
         [&] {
             // 1 + 4 = 5 goes beyond the 4 frames, although each value on its own would be
             // acceptable.
             return run([](auto& c) {
                 c.start_frame = 1;
                 c.num_frames = 4;
             });
         },
         "start_frame + num_frames out of range"},
        {"span vs derivs",
         [&] {
             // With num_frames unset the selection runs to the end, here frames 2 and 3. Each
             // derivative shortens the series by one value, so 2 frames would leave nothing after
             // the second difference, and the span must be strictly larger than the number of
             // derivatives.
             return run([](auto& c) {
                 c.start_frame = 2;
                 c.num_derivatives = 2;
             });
         },
         "selected frame span must be > num_derivatives"},
        {"start channel", [&] { return run([](auto& c) { c.start_channel = 3; }); }, "start_channel out of range"},
        {"channels 0 sel", [&] { return run([](auto& c) { c.num_channels = 0; }); },
         "selected channel count must be > 0"},
        {"channels past end",
         [&] {
             return run([](auto& c) {
                 c.start_channel = 1;
                 c.num_channels = 3;
             });
         },
         "start_channel + num_channels out of range"},
        {"weights",
         [&] {
             // Weights count frames and not samples: 3 matches the number of channels but the span
             // has 4 frames.
             return run(none, 4, 3, std::vector<double>{1, 1, 1});
         },
         "weights length must match selected frame span"},
        {"valid",
         [&] {
             return run(none, 4, 3, std::vector<double>{1, 1, 1, 1});
         },
         "<ok>"},
    });
}

TEST(BufStats, SelectsAPlanarBlock) {
    // 3 channels x 6 frames; channel c frame t = 10c + t^2.
    std::vector<double> src;
    // The source holds one whole channel after the other, so channel c at frame t sits at c * 6 +
    // t. Interleaved reading would mix channels and change every number tested below.
    for (int c = 0; c < 3; ++c)
        for (int t = 0; t < 6; ++t) src.push_back(10.0 * c + t * t);
    BufStatsConfig config;
    config.start_frame = 1;
    config.num_frames = 4;
    config.start_channel = 1;
    config.num_derivatives = 1;
    auto stats = BufStats::create(config);
    ASSERT_TRUE(stats.ok());
    auto out = stats->process(src, 6, 3);
    ASSERT_TRUE(out.ok());
    // num_channels is unset, so the selection runs from channel 1 to the last. Results are
    // numbered from the start of the selection: out[0] is source channel 1 and out[1] is channel
    // 2.
    ASSERT_EQ(out->size(), 2u);
    // Channel 1, frames 1..4: 11, 14, 19, 26 -> mean 17.5, min 11, lrint median index 2 -> 19.
    EXPECT_DOUBLE_EQ((*out)[0].stats[0], 17.5);
    EXPECT_DOUBLE_EQ((*out)[0].stats[4], 11.0);
    // The median is one of the values and not an average of the middle two. The index 0.5 * 3 =
    // 1.5 rounds to 2, which picks 19 from 11, 14, 19, 26, where averaging would give 16.5.
    EXPECT_DOUBLE_EQ((*out)[0].stats[5], 19.0);
    // The maximum of source channel 2 is at frame 4: 10 * 2 + 4 * 4 = 36. Frame 5 would give 45,
    // so the value also proves that the selection ends where it should.
    EXPECT_DOUBLE_EQ((*out)[1].stats[6], 36.0);
    ASSERT_TRUE((*out)[0].first_derivative.has_value());
    // Four frames give only three differences, and their mean is (3 + 5 + 7) / 3 = 5. They are
    // taken inside the selection, so the step from frame 0 to frame 1 does not count.
    EXPECT_DOUBLE_EQ((*(*out)[0].first_derivative)[0], 5.0); // differences 3, 5, 7
    EXPECT_FALSE((*out)[0].second_derivative.has_value());
}

TEST(BufStats, OutlierCutoffAsParameterEstimationUsesIt) {
    const std::vector<double> x = {1, 2, 3, 4, 5, 6, 7, 8, 9, 100};
    BufStatsConfig config;
    config.num_channels = 1;
    config.outlier_cutoff = 1.75;
    config.low_percentile = 10;
    config.middle_percentile = 50;
    config.high_percentile = 90;
    auto stats = BufStats::create(config);
    ASSERT_TRUE(stats.ok());
    auto out = stats->process(x, 10, 1);
    ASSERT_TRUE(out.ok());
    // These are the statistics of 1 to 9, with 100 cut as an outlier. The mean is 5, the deviation
    // is sqrt(60 / 9) with division by n, the skew is 0 by symmetry and the kurtosis is 1.77
    // without subtracting 3. The percentiles round to an index among the nine values: 0.1 * 8 =
    // 0.8 gives index 1, value 2, and 0.9 * 8 = 7.2 gives index 7, value 8.
    const std::array<double, 7> expected = {5, 2.581988897, 0, 1.77, 2, 5, 8};
    for (int i = 0; i < 7; ++i) EXPECT_NEAR((*out)[0].stats[i], expected[i], 1e-9) << i;
}

TEST(BufStats, NoPositiveWeightGivesZeroStats) {
    const std::vector<double> src = {1, 2, 3, 4, 5, 6, 7, 8}; // 4 frames x 2 channels
    // The third set does hold a positive weight, but 2 - 3 = -1 leaves a total below zero, and
    // that must give zeros as well. The second mixes negative weights with NaN. Dividing by such
    // totals would produce NaN or statistics with the wrong sign.
    for (const std::vector<double>& w :
         {std::vector<double>{0, 0, 0, 0}, std::vector<double>{-1, 0, kNaN, -2}, std::vector<double>{2, -3, 0, 0}}) {
        BufStatsConfig config;
        config.num_derivatives = 2;
        auto stats = BufStats::create(config);
        ASSERT_TRUE(stats.ok());
        auto out = stats->process(src, 4, 2, std::span<const double>(w));
        ASSERT_TRUE(out.ok());
        ASSERT_EQ(out->size(), 2u);
        for (const ChannelStats& c : *out) {
            EXPECT_EQ(c.stats, StatsBlock{});
            // The derivative blocks must be present and zero, not absent: a caller who asked for
            // two derivatives can read both without a special case for useless weights. ASSERT
            // guards the dereferences that follow.
            ASSERT_TRUE(c.first_derivative && c.second_derivative);
            EXPECT_EQ(*c.first_derivative, StatsBlock{});
            EXPECT_EQ(*c.second_derivative, StatsBlock{});
        }
    }
}

// --------------------------------------------------------------------- PCA

namespace {
// Points along a line through the origin with a deviation of at most 1 from the sine term, so
// there is one strong axis but the other columns are not exact multiples of it. The numbers are
// the same on each run. The result is unwrapped without a check, so rows and cols must both be
// above 0.
Matrix line_points(std::size_t rows, std::size_t cols) {
    std::vector<double> v;
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t c = 0; c < cols; ++c) v.push_back(double(i) * double(c + 1) + std::sin(double(i * cols + c)));
    return std::move(Matrix::from_vec(std::move(v), rows, cols)).value();
}
PcaConfig robust() { return PcaConfig{PcaScaler{PcaScaler::RobustScale{25, 75}}, false}; }
} // namespace

TEST(Pca, ConfigChecks) {
    // Only the scaler varies, and the checks run in create, so no data is needed to have a bad
    // scaler refused.
    auto make = [](PcaScaler s) { return error_of(Pca::create(PcaConfig{s, false})); };
    expect_errors({
        {"min = max",
         [&] {
             return make({PcaScaler::Normalize{1, 1}});
         },
         "Normalize scaler requires min != max"},
        {"min > max",
         [&] {
             // A reversed range is accepted, and only equal ends are refused: 1 to 0 still has a
             // width to scale onto, while 1 to 1 would flatten every feature to a single value.
             return make({PcaScaler::Normalize{1, 0}});
         },
         "<ok>"},
        {"low",
         [&] {
             // Both percentiles are out of range and the low one is named. The next row repairs it
             // to reach the check of the high one.
             return make({PcaScaler::RobustScale{-1, 101}});
         },
         "RobustScale low_percentile must be in [0, 100]"},
        {"high",
         [&] {
             return make({PcaScaler::RobustScale{0, 101}});
         },
         "RobustScale high_percentile must be in [0, 100]"},
        {"high NaN",
         [&] {
             return make({PcaScaler::RobustScale{0, kNaN}});
         },
         "RobustScale high_percentile must be in [0, 100]"},
        {"low > high",
         [&] {
             return make({PcaScaler::RobustScale{75, 25}});
         },
         "RobustScale low_percentile must be <= high_percentile"},
        {"none", [&] { return make({PcaScaler::None{}}); }, "<ok>"},
        {"standardize", [&] { return make({PcaScaler::Standardize{}}); }, "<ok>"},
    });
}

TEST(Pca, TransformChecksInOrder) {
    auto unfitted = Pca::create(robust());
    ASSERT_TRUE(unfitted.ok());
    const Matrix m18 = line_points(10, 18);
    // Using an instance before it is fitted is reported as an error and does not stop the program,
    // unlike a wrong frame length in the wrappers above.
    EXPECT_EQ(error_of(unfitted->transform(m18, 2)), "PCA is not fitted");

    auto pca = Pca::create(robust());
    ASSERT_TRUE(pca.ok());
    ASSERT_TRUE(pca->fit(m18).ok());
    EXPECT_EQ(pca->feature_count(), 18u);
    EXPECT_EQ(error_of(pca->transform(line_points(10, 17), 2)), "cols must match fitted feature dimension");
    EXPECT_EQ(error_of(pca->transform(m18, 0)), "target_dims must be > 0");

    auto two = Pca::create(robust());
    ASSERT_TRUE(two.ok());
    const Matrix m2 = line_points(10, 2);
    // The upper limit for target_dims is the number of columns, 2 here, so 3 is the first value
    // refused.
    EXPECT_EQ(error_of(two->fit_transform(m2, 3)), "target_dims must be <= input cols");
    // No further fit is made: this works because the failed fit_transform above had already fitted
    // before target_dims was refused. An error from fit_transform therefore does not mean that the
    // instance is still unfitted.
    auto ok = two->transform(m2, 2);
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->points.rows(), 10u);
    EXPECT_EQ(ok->points.cols(), 2u);
}

TEST(Pca, FailedFitKeepsThePreviousFit) {
    auto pca = Pca::create(PcaConfig{PcaScaler{PcaScaler::Standardize{}}, false});
    ASSERT_TRUE(pca.ok());
    const Matrix good = line_points(8, 3);
    ASSERT_TRUE(pca->fit(good).ok());
    const auto before = pca->transform(good, 2);
    ASSERT_TRUE(before.ok());

    std::vector<double> bad(good.begin(), good.end());
    // Index 4 is row 1, column 1. A single NaN among 24 values must be enough to make the fit
    // fail.
    bad[4] = kNaN;
    const auto bad_matrix = Matrix::from_vec(bad, 8, 3);
    // The text is the one for an instance that was not fitted, although the earlier fit is still
    // in force. It describes the attempt and not the state of the object, as the transform below
    // shows.
    EXPECT_EQ(error_of(pca->fit(*bad_matrix)), "PCA is not fitted");
    const auto after = pca->transform(good, 2);
    ASSERT_TRUE(after.ok());
    // Exact equality and not a tolerance: the failed fit may not have touched the scaler or the
    // axes. A fit that overwrote the scaler first and only then failed would shift these numbers.
    EXPECT_EQ(after->points.data(), before->points.data());

    // A later fit on other data replaces the fit, feature count included.
    ASSERT_TRUE(pca->fit(line_points(6, 5)).ok());
    EXPECT_EQ(pca->feature_count(), 5u);
    EXPECT_EQ(error_of(pca->transform(good, 2)), "cols must match fitted feature dimension");
}

TEST(Pca, RobustScaledProjectionMatchesTheReference) {
    // The map projection's set-up: robust scaling 25/75, two axes, no
    // whitening. Axes compared up to sign; 1e-9 relative.
    std::ifstream in(ZADEZMA_GOLDEN);
    // The parser throws on a missing or malformed file, which the test framework reports as a
    // failure, so a wrong path cannot pass unnoticed.
    const auto g = nlohmann::json::parse(in)["robust_pca"];
    std::vector<double> values;
    for (const auto& row : g["input"])
        for (double v : row) values.push_back(v);
    auto m = Matrix::from_vec(values, 50, 18);
    ASSERT_TRUE(m.ok());
    auto pca = Pca::create(robust());
    ASSERT_TRUE(pca.ok());
    auto out = pca->fit_transform(*m, 2);
    ASSERT_TRUE(out.ok());
    EXPECT_NEAR(out->explained_ratio, g["ratio"].get<double>(), 1e-9);
    for (std::size_t axis = 0; axis < 2; ++axis) {
        // The direction of a principal axis is arbitrary, so a whole axis may come out mirrored.
        // Row 0 decides the sign for each axis: 2.0 against a reference of -2.0 gives a negative
        // product and the sign -1. Using that one sign for all 50 rows keeps a flip of single
        // points visible as an error.
        const double first = g["projected"][0][axis];
        const double sign = out->points.row(0)[axis] * first < 0 ? -1.0 : 1.0;
        for (std::size_t i = 0; i < 50; ++i) {
            const double expected = g["projected"][i][axis];
            // Relative for values beyond 1 and absolute below, so a coordinate near zero does not
            // demand more precision than the computation has.
            EXPECT_NEAR(sign * out->points.row(i)[axis], expected, 1e-9 * std::max(1.0, std::abs(expected)));
        }
    }
}

TEST(Pca, SingleRowProjectsToZeros) {
    auto pca = Pca::create(robust());
    ASSERT_TRUE(pca.ok());
    // With one row each feature equals its own median and has no spread, so scaling and centring
    // leave only zeros and there is no variance to share out.
    auto row = Matrix::from_vec(std::vector<double>(18, 3.0), 1, 18);
    auto out = pca->fit_transform(*row, 2);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->points.data(), (std::vector<double>{0.0, 0.0}));
    // The share of a total variance of 0 would be 0 / 0. It must come back as 0.0, because a NaN
    // here would spread into whatever the caller computes from it.
    EXPECT_EQ(out->explained_ratio, 0.0);
}

TEST(Pca, ScalersChangeTheProjection) {
    // Normalising onto [0, 1] or standardising puts a tiny-range feature on
    // equal footing with a large one: the first axis then weighs both.
    std::vector<double> v;
    // The two features swing by 1000 and by 0.001, with different periods so that they are only
    // weakly related. A strong correlation would let one axis explain both even after scaling.
    for (int i = 0; i < 20; ++i) {
        v.push_back(1000.0 * std::sin(i * 0.7));
        v.push_back(0.001 * std::cos(i * 1.3));
    }
    const auto m = Matrix::from_vec(v, 20, 2);
    for (PcaScaler s : {PcaScaler{PcaScaler::None{}}, PcaScaler{PcaScaler::Normalize{0, 1}},
                        PcaScaler{PcaScaler::Standardize{}}, PcaScaler{PcaScaler::RobustScale{25, 75}}}) {
        auto pca = Pca::create(PcaConfig{s, false});
        ASSERT_TRUE(pca.ok());
        // With one target dimension the explained ratio is the share of the first axis alone,
        // which is what the limits below compare.
        auto out = pca->fit_transform(*m, 1);
        ASSERT_TRUE(out.ok());
        // Unscaled, the variances differ by a factor of about 10^12, so the first axis is
        // practically the large feature. After scaling the two are of similar spread, where an
        // even split would be 0.5, so the first axis must stay below 0.9.
        if (std::holds_alternative<PcaScaler::None>(s.kind))
            EXPECT_GT(out->explained_ratio, 0.999999);
        else
            EXPECT_LT(out->explained_ratio, 0.9);
    }
}

TEST(Scalers, ProcessBeforeFitAndWrongWidth) {
    const Matrix m = line_points(4, 3);
    auto n = Normalize::create();
    auto s = Standardize::create();
    auto r = RobustScale::create();
    ASSERT_TRUE(n.ok() && s.ok() && r.ok());
    // Each scaler reports a missing fit in its own words, so the text tells which of them was used
    // too early.
    EXPECT_EQ(error_of(n->process_internal(m)), "normalizer is not fitted");
    EXPECT_EQ(error_of(s->process_internal(m)), "standardizer is not fitted");
    EXPECT_EQ(error_of(r->process_internal(m)), "robust scaler is not fitted");
    // The percentiles are given to fit and not to create, so the same scaler could be fitted again
    // with others.
    r->fit(m, 25, 75);
    EXPECT_EQ(r->feature_count(), 3u);
    EXPECT_EQ(error_of(r->process_internal(line_points(4, 2))), "cols must match fitted feature dimension");
    EXPECT_TRUE(r->process_internal(m).ok());
}

// ------------------------------------------------- damaged input from files

TEST(NonFiniteInput, EveryWrapperRunsToTheEnd) {
    // NaN and infinite samples (a damaged float file) give NaN or infinite
    // values where they reach, never a crash or a stuck state.
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> x = sine(8192, 0.01);
    // Damages nine samples, from 100 to 7916, alternating between infinity when i / 977 is even
    // and NaN when it is odd. The step of 977 is shorter than the window of 1024, so each frame in
    // the loop below contains at least one bad sample.
    for (std::size_t i = 100; i < x.size(); i += 977) x[i] = (i / 977) % 2 ? kNaN : inf;

    auto stft = std::move(Stft::create(1024, 1024, 512)).value();
    auto mel = std::move(MelBands::create(16, 513, 1024, 80, 8000, 44100)).value();
    auto nov = std::move(NoveltySlice::create(5, 16, 3)).value();
    auto onset = std::move(OnsetSlice::create(1024, 1024, 5)).value();
    for (std::size_t h = 0; h + 1024 <= x.size(); h += 512) {
        const auto frame = std::span<const double>(x).subspan(h, 1024);
        // Runs the chain from spectrum to magnitudes to bands to novelty, so each stage receives
        // what the damage has become in the stage before. The 16 bands must match the dimension
        // given to NoveltySlice, or the length check would stop the program.
        const auto bands = mel.process_frame(stft.process_frame(frame).magnitudes(), true, true, true);
        nov.process_frame(bands, 2, 0.1);
        onset.process_frame(frame, 8, 5, 0.3, 2, 0);
    }
    // The median filter and novelty recover once the damaged frames pass.
    const auto clean = sine(1024, 0.01);
    // The same instance goes on without being built anew, and even the first of the twelve results
    // must be finite, though its history still holds damaged frames.
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(std::isfinite(nov.process_frame(std::vector<double>(16, 1.0), 2, 0.1)));
    auto odf = std::move(Onset::create(1024, 1024, 5)).value();
    // One damaged frame, with infinity at sample 100, followed by eight clean ones. That is more
    // than the filter length of 5, so the bad value has left the filter's history before the
    // result is tested.
    odf.process_frame(std::span<const double>(x).subspan(0, 1024), 8, 5, 0);
    for (int i = 0; i < 8; ++i) odf.process_frame(clean, 8, 5, 0);
    EXPECT_TRUE(std::isfinite(odf.process_frame(clean, 8, 5, 0)));

    auto meter = std::move(Loudness::create(x.size(), 44100)).value();
    const LoudnessFrame l = meter.process_frame(std::span<const double>(x), true, true);
    // The level is an average over the whole frame, so a single bad sample spoils it. NaN is the
    // wanted answer: a finite number would pass for a real measurement.
    EXPECT_TRUE(std::isnan(l.loudness_db));

    BufStatsConfig config;
    // The cutoff and percentiles depend on ordering the values, and NaN has no place in an order.
    // Only the completion of the call is tested, not the numbers.
    config.outlier_cutoff = 1.5;
    config.num_derivatives = 2;
    auto stats = std::move(BufStats::create(config)).value();
    EXPECT_TRUE(stats.process(x, x.size(), 1).ok());

    auto pca = std::move(Pca::create(robust())).value();
    // 455 * 18 = 8190, so the last two of the 8192 samples are left out to fill whole rows.
    auto m = Matrix::from_vec(std::vector<double>(x.begin(), x.begin() + 8190), 455, 18);
    // PCA is the exception among the wrappers here: it refuses the data with an error instead of
    // passing NaN on, since axes computed from such values would make each later projection
    // useless.
    EXPECT_EQ(error_of(pca.fit_transform(*m, 2)), "PCA is not fitted");
}

} // namespace flucoma_bind
