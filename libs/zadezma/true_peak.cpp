#include "zadezma/true_peak.hpp"

#include <algorithm>
#include <cmath>

namespace zadezma {

void TruePeak::init(double sampleRate) {
    mFactor = sampleRate >= 176400.0 ? 1 : sampleRate >= 88200.0 ? 2 : 4;
    mTapCount.fill(0);
    if (mFactor > 1) {
        const double f = static_cast<double>(mFactor);
        for (int i = 0; i < kTaps; ++i) {
            const double m = static_cast<double>(i - kTaps / 2);
            double c = 1.0;
            if (std::abs(m) > 1e-6) c = std::sin(m * kPi / f) / (m * kPi / f);
            c *= 0.5 * (1.0 - std::cos(kTwoPi * static_cast<double>(i) / static_cast<double>(kTaps - 1)));
            if (std::abs(c) > 1e-6) {
                const int p = i % mFactor;
                const int k = mTapCount[p]++;
                mTapValue[p][k] = c;
                mTapDelay[p][k] = i / mFactor;
            }
        }
        mRingLength = (kTaps + mFactor - 1) / mFactor;
    }
    reset();
}

void TruePeak::reset() {
    mRing.fill(0.0);
    mWrite = 0;
}

double TruePeak::push(double x) {
    // The newest sample is stored twice, at w and w + L, so x[n - q] is
    // always mRing[w + L - q] without a modulo.
    const int L = mRingLength;
    mWrite = mWrite + 1 == L ? 0 : mWrite + 1;
    mRing[mWrite] = x;
    mRing[mWrite + L] = x;
    const double* newest = mRing.data() + mWrite + L;
    double peak = 0.0;
    for (int p = 0; p < mFactor; ++p) {
        double y = 0.0;
        const int count = mTapCount[p];
        for (int t = 0; t < count; ++t) y += mTapValue[p][t] * newest[-mTapDelay[p][t]];
        peak = std::max(peak, std::abs(y));
    }
    return peak;
}

} // namespace zadezma
