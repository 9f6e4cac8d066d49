/*
 * Turns successive audio frames into one onset value each by comparing spectra. For each frame,
 * processFrame windows and transforms the samples, evaluates the chosen function against earlier
 * spectra, subtracts a running median if asked, and rotates the spectrum pointers so that the
 * current frame becomes history. Phases are computed only when a function needs them and stay with
 * their spectrum as it ages. Frames must arrive in order, and init clears the history.
 */
#include "zadezma/onset_detection.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

#include "zadezma/stft.hpp"
#include "zadezma/windows.hpp"

namespace zadezma {

double phaseProxy(std::complex<double> z) {
    // Re(atan z) = atan2(2x, 1 - x^2 - y^2) / 2, with the denominator formed
    // as the C library's complex arctangent forms it, so results agree to
    // the bit. Near the unit circle the library takes extra care; defer to
    // it there and for very large or non-finite input.
    const double x = z.real(), y = z.imag();
    double ax = std::abs(x), ay = std::abs(y);
    constexpr double kHuge = 16.0 / kEpsilon;
    // Written as a negation so that NaN, which fails every comparison, also takes the library
    // path.
    if (!(ax < kHuge && ay < kHuge)) return std::atan(z).real();
    // Only the magnitudes are swapped, to put the larger in ax; the numerator below still needs
    // the signed real part.
    if (ax < ay) std::swap(ax, ay);
    double den;
    if (ay < kEpsilon / 2) {
        den = (1.0 - ax) * (1.0 + ax);
        // Turns a negative zero into a positive one, since atan2(0, -0) is pi but atan2(0, 0) is
        // 0.
        if (den == 0.0) den = 0.0;
    } else if (ax >= 1.0) {
        den = (1.0 - ax) * (1.0 + ax) - ay * ay;
    } else if (ax >= 0.75 || ay >= 0.5) {
        return std::atan(z).real();
    } else {
        den = (1.0 - ax) * (1.0 + ax) - ay * ay;
    }
    // For z = 0.5, den is 0.75 and half of atan2(1, 0.75) is 0.4636, which is atan(0.5).
    return 0.5 * std::atan2(2.0 * x, den);
}

double wrapPhase(double p) {
    if (p > kPi) return p;
    // Adds the whole number of turns that lifts p into range: -4 gains one turn and becomes 2.28,
    // -10 gains two and becomes 2.57, and 0 gains none.
    return p + kTwoPi * (1.0 + std::floor((-kPi - p) / kTwoPi));
}

OnsetDetectionFunctions::OnsetDetectionFunctions(index maxSize, index maxFilterSize)
    : mMaxSize(std::max<index>(maxSize, 1)),
      mMaxFilterSize(std::max<index>(maxFilterSize, 3)),
      mFft(mMaxSize),
      mMedian(mMaxFilterSize),
      mWindow(static_cast<size_t>(mMaxSize), 0.0),
      mFrame(static_cast<size_t>(mMaxSize), 0.0),
      mHfcWeight(static_cast<size_t>(mMaxSize / 2 + 1), 0.0) {
    // Every slot gets room for the largest half spectrum, so init and the pointer rotation can
    // reuse them at any smaller size.
    const size_t bins = static_cast<size_t>(mMaxSize / 2 + 1);
    for (Spectrum& s : mSlots) {
        s.bins.assign(bins, Complex{});
        s.mag.assign(bins, 0.0);
        s.phase.assign(bins, 0.0);
    }
    init(mMaxSize, mMaxSize, 3);
}

void OnsetDetectionFunctions::init(index windowSize, index fftSize, index filterSize) {
    assert(windowSize <= mMaxSize && fftSize <= mMaxSize && windowSize <= fftSize);
    mWindowSize = std::clamp<index>(windowSize, 1, mMaxSize);
    std::fill(mWindow.begin(), mWindow.end(), 0.0);
    fillWindow(0, mWindowSize, mWindow.data());
    // The transform is kept at least as long as the window, even where the assert is compiled out.
    mFft.resize(std::clamp<index>(fftSize, mWindowSize, mMaxSize));
    mBins = mFft.bins();
    // LinSpaced(K, 0, K): k * K / (K - 1), exactly K at the end.
    const double K = static_cast<double>(mBins);
    const double step = mBins > 1 ? K / (K - 1.0) : 0.0;
    // Five bins give a step of 1.25 and weights 0, 1.25, 2.5, 3.75 and 5.
    for (index k = 0; k < mBins; ++k) mHfcWeight[k] = static_cast<double>(k) * step;
    if (mBins > 1) mHfcWeight[mBins - 1] = K;
    // The other two slots need no clearing because analyse fills them before they are read. Zero
    // phases match zero bins, so hasPhase can be set.
    for (Spectrum* s : {mPrev, mPrevPrev}) {
        std::fill(s->bins.begin(), s->bins.end(), Complex{});
        std::fill(s->mag.begin(), s->mag.end(), 0.0);
        std::fill(s->phase.begin(), s->phase.end(), 0.0);
        s->hasPhase = true;
    }
    mMedian.init(std::max<index>(filterSize, 3));
}

void OnsetDetectionFunctions::analyse(const double* x, Spectrum& out) {
    for (index i = 0; i < mWindowSize; ++i) mFrame[i] = x[i] * mWindow[i];
    mFft.forward(mFrame.data(), mWindowSize, out.bins.data());
    Stft::magnitude(out.bins.data(), mBins, out.mag.data());
    // The slot is reused, so its phases still belong to an older frame until ensurePhase
    // recomputes them.
    out.hasPhase = false;
}

void OnsetDetectionFunctions::ensurePhase(Spectrum& s) const {
    if (s.hasPhase) return;
    for (index k = 0; k < mBins; ++k) s.phase[k] = phaseProxy(s.bins[k]);
    s.hasPhase = true;
}

double OnsetDetectionFunctions::evaluate(int function, Spectrum& cur, Spectrum& prev, Spectrum& prevPrev) const {
    const index K = mBins;
    const double* X = cur.mag.data();
    const double* P = prev.mag.data();
    // The floor keeps the ratios and logarithms below finite for silent bins.
    auto floored = [](double m) { return std::max(m, kEpsilon); };
    double sum = 0.0;
    switch (static_cast<OnsetFunction>(function)) {
        case OnsetFunction::Energy:
            for (index k = 0; k < K; ++k) sum += X[k] * X[k];
            break;
        case OnsetFunction::HighFrequencyContent:
            for (index k = 0; k < K; ++k) sum += mHfcWeight[k] * (X[k] * X[k]);
            break;
        case OnsetFunction::SpectralFlux:
            // Only bins that grew count; falling energy adds nothing.
            for (index k = 0; k < K; ++k) sum += std::max(X[k] - P[k], 0.0);
            break;
        case OnsetFunction::ModifiedKullbackLeibler:
            for (index k = 0; k < K; ++k) sum += std::log(std::max(floored(X[k]) / floored(P[k]), kEpsilon));
            break;
        case OnsetFunction::ItakuraSaito:
            for (index k = 0; k < K; ++k) {
                const double q = floored(X[k]) / floored(P[k]);
                const double r = std::max(q * q, kEpsilon);
                // Zero when the power ratio is 1 and positive otherwise; a doubled magnitude gives
                // r = 4 and adds about 1.61.
                sum += r - std::log(r) - 1.0;
            }
            break;
        case OnsetFunction::Cosine: {
            double dot = 0.0, nx = 0.0, np = 0.0;
            for (index k = 0; k < K; ++k) {
                const double a = floored(X[k]), b = floored(P[k]);
                dot += a * b;
                nx += a * a;
                np += b * b;
            }
            // Already normalised by both lengths, so it skips the division by the bin count;
            // spectra of equal shape give about 0.
            return 1.0 - dot / (std::sqrt(nx) * std::sqrt(np));
        }
        case OnsetFunction::PhaseDeviation:
        case OnsetFunction::WeightedPhaseDeviation: {
            ensurePhase(cur);
            ensurePhase(prev);
            ensurePhase(prevPrev);
            const bool weighted = function == static_cast<int>(OnsetFunction::WeightedPhaseDeviation);
            for (index k = 0; k < K; ++k) {
                // Second difference of phase: a steady advance such as 0.1, 0.3, 0.5 gives about
                // 0.
                double d = (cur.phase[k] - prev.phase[k]) - (prev.phase[k] - prevPrev.phase[k]);
                if (weighted) d = floored(X[k]) * d; // weighted before wrapping
                sum += wrapPhase(d);
            }
            break;
        }
        case OnsetFunction::ComplexDeviation:
        case OnsetFunction::RectifiedComplexDeviation:
            // The "rectified" variant rectifies a magnitude, so it equals 8.
            ensurePhase(prev);
            ensurePhase(prevPrev);
            for (index k = 0; k < K; ++k) {
                const double mp = floored(P[k]);
                // Extrapolates the last phase step and keeps the previous magnitude; the sum then
                // measures how far the actual bin lies from that prediction. The current phase is
                // not needed.
                const double predicted = wrapPhase(prev.phase[k] + (prev.phase[k] - prevPrev.phase[k]));
                const double dr = mp * std::cos(predicted) - cur.bins[k].real();
                const double di = mp * std::sin(predicted) - cur.bins[k].imag();
                sum += std::sqrt(dr * dr + di * di);
            }
            break;
        default: return 0.0;
    }
    return sum / static_cast<double>(K);
}

double OnsetDetectionFunctions::processFrame(const double* x, int function, index filterSize, index frameDelta) {
    if (filterSize >= 3 && filterSize <= mMaxFilterSize && mMedian.size() != filterSize) mMedian.init(filterSize);
    analyse(x, *mCur);
    double v;
    // Only functions 2 to 4 can compare two frames cut from the same input, as they read nothing
    // but magnitudes of one earlier spectrum; the others ignore frameDelta.
    const bool delayed = function >= 2 && function <= 4 && frameDelta != 0;
    if (delayed) {
        analyse(x + frameDelta, *mDelayed);
        // The current frame plays the previous one here; the last argument only fills the
        // parameter, as these functions never read it.
        v = evaluate(function, *mDelayed, *mCur, *mCur);
    } else {
        v = evaluate(function, *mCur, *mPrev, *mPrevPrev);
    }
    const double result = filterSize >= 3 ? v - mMedian.process(v) : v;
    // The undelayed spectrum becomes the previous one.
    Spectrum* oldPrevPrev = mPrevPrev;
    // Only pointers move, and the oldest slot becomes the next one to overwrite. mDelayed stays
    // out of the rotation, so a delayed spectrum never enters the history.
    mPrevPrev = mPrev;
    mPrev = mCur;
    mCur = oldPrevPrev;
    return result;
}

} // namespace zadezma
