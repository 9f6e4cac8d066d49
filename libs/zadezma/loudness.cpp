/*
 * Resets and closes the running totals that add() accumulates; begin leaves the filter histories
 * alone, so frames join without a break.
 */
#include "zadezma/loudness.hpp"

#include <cmath>

namespace zadezma {

void Loudness::init(index frameSize, double sampleRate) {
    mFrameSize = frameSize;
    mFilter.init(sampleRate);
    mTruePeak.init(sampleRate);
}

void Loudness::begin(bool weighting, bool truePeak) {
    mWeightingOn = weighting;
    mTruePeakOn = truePeak;
    mSumSquares = 0.0;
    mPeak = 0.0;
    mCount = 0;
}

void Loudness::finish(double* out) const {
    const double meanSquare = mCount > 0 ? mSumSquares / static_cast<double>(mCount) : 0.0;
    // kEpsilon keeps silence finite: about -157.2 dB here, -313.1 dB for the peak.
    out[0] = kOffsetDb + 10.0 * std::log10(meanSquare + kEpsilon);
    out[1] = 20.0 * std::log10(mPeak + kEpsilon);
}

} // namespace zadezma
