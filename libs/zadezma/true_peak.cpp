/*
 * Estimates peaks between samples by running each input sample through a few short filters, one
 * per output phase. Initialisation builds the taps, picks a code path that suits their layout and
 * clears the history. Each push then stores one sample in the doubled ring and returns the largest
 * absolute phase output.
 */
#include "zadezma/true_peak.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace zadezma {

void TruePeak::init(double sampleRate) {
    mFactor = sampleRate >= 176400.0 ? 1 : sampleRate >= 88200.0 ? 2 : 4;
    mTapCount.fill(0);
    mFirstDelay.fill(0);
    if (mFactor > 1) {
        const double f = static_cast<double>(mFactor);
        std::array<int, 4> lastDelay{};
        for (int i = 0; i < kTaps; ++i) {
            const double m = static_cast<double>(i - kTaps / 2);
            double c = 1.0;
            if (std::abs(m) > 1e-6) c = std::sin(m * kPi / f) / (m * kPi / f);
            c *= 0.5 * (1.0 - std::cos(kTwoPi * static_cast<double>(i) / static_cast<double>(kTaps - 1)));
            // Taps a multiple of the factor away from the centre are zeros of the sinc, but
            // rounding leaves tiny values there. Dropping them leaves phase 0 with the centre tap
            // alone: for factor 4, i = 24 gives phase 0, delay 6.
            if (std::abs(c) > 1e-6) {
                const int p = i % mFactor, q = i / mFactor;
                const int k = mTapCount[p]++;
                if (k == 0) mFirstDelay[p] = q;
                assert(k == 0 || q == lastDelay[p] + 1); // only the outermost taps vanish
                lastDelay[p] = q;
                mTapValue[p][k] = c;
            }
        }
        // Enough for the longest delay: 13 for factor 4 and 25 for factor 2, so the doubled ring
        // needs at most 50 of its 64 places.
        mRingLength = (kTaps + mFactor - 1) / mFactor;
        // Clears lanes left by an earlier init, since pushFixed always sums all four, even for
        // factor 2.
        for (auto& row : mInterleaved) row.fill(0.0);
        for (int p = 1; p < mFactor; ++p)
            for (int t = 0; t < mTapCount[p]; ++t) mInterleaved[t][p] = mTapValue[p][t];
    }
    // The fixed loops read from delay 0 with a set tap count, so any other layout must take the
    // general loop in push.
    const bool sharedStart = mFirstDelay[1] == 0 && mFirstDelay[2] == 0 && mFirstDelay[3] == 0;
    mFastPath = 0;
    if (mFactor == 4 && sharedStart && mTapCount[0] == 1 && mTapCount[1] == 12 && mTapCount[2] == 12 &&
        mTapCount[3] == 12)
        mFastPath = 4;
    if (mFactor == 2 && mFirstDelay[1] == 0 && mTapCount[0] == 1 && mTapCount[1] == 24) mFastPath = 2;
    reset();
}

void TruePeak::reset() {
    mRing.fill(0.0);
    mWrite = 0;
}

// The newest sample is stored twice, at w and w + L, so x[n - q] is always
// mRing[w + L - q] without a modulo.
void TruePeak::store(double x) {
    // With L = 13 and w = 2, the newest sample is read at 15 and the one 12 steps older at 3.
    const int L = mRingLength;
    mWrite = mWrite + 1 == L ? 0 : mWrite + 1;
    mRing[mWrite] = x;
    mRing[mWrite + L] = x;
}

template <int Factor, int Count>
double TruePeak::pushFixed(double x) {
    store(x);
    const double* newest = mRing.data() + mWrite + mRingLength;
    // Phase 0 is the centre tap alone; the others have Count taps each, all
    // from delay 0, accumulated side by side (each in increasing delay).
    double peak = std::abs(mTapValue[0][0] * newest[-mFirstDelay[0]]);
    alignas(32) double y[4] = {0.0, 0.0, 0.0, 0.0};
    for (int t = 0; t < Count; ++t) {
        const double v = newest[-t];
        for (int p = 0; p < 4; ++p) y[p] += mInterleaved[t][p] * v;
    }
    for (int p = 1; p < Factor; ++p) peak = std::max(peak, std::abs(y[p]));
    return peak;
}

double TruePeak::push(double x) {
    if (mFastPath == 4) return pushFixed<4, 12>(x);
    if (mFastPath == 2) return pushFixed<2, 24>(x);
    store(x);
    const double* newest = mRing.data() + mWrite + mRingLength;
    double peak = 0.0;
    for (int p = 0; p < mFactor; ++p) {
        const double* at = newest - mFirstDelay[p];
        double y = 0.0;
        for (int t = 0; t < mTapCount[p]; ++t) y += mTapValue[p][t] * at[-t];
        peak = std::max(peak, std::abs(y));
    }
    return peak;
}

} // namespace zadezma
