#pragma once
// Ungated mean-square loudness (optionally K-weighted) and peak (optionally
// true peak) of a frame, in dB. Filter and interpolator histories carry over
// from frame to frame until init. A frame may be fed in blocks of any size
// (begin, add..., finish), which gives the same numbers as one call and
// needs no memory proportional to the frame.
#include "zadezma/common.hpp"
#include "zadezma/k_weighting.hpp"
#include "zadezma/true_peak.hpp"

namespace zadezma {

class Loudness {
public:
    static constexpr double kOffsetDb = -0.691;

    // Clears both histories.
    void init(index frameSize, double sampleRate);

    index frameSize() const { return mFrameSize; }
    int truePeakFactor() const { return mTruePeak.factor(); }

    // out[0] = loudness, out[1] = peak, for frameSize() samples.
    template <class T>
    void processFrame(const T* frame, double* out, bool weighting, bool truePeak) {
        begin(weighting, truePeak);
        add(frame, mFrameSize);
        finish(out);
    }

    void begin(bool weighting, bool truePeak);
    template <class T>
    void add(const T* x, index n) {
        if (mTruePeakOn) {
            mPeak = std::max(mPeak, mTruePeak.process(x, n));
        } else {
            for (index i = 0; i < n; ++i) mPeak = std::max(mPeak, std::abs(static_cast<double>(x[i])));
        }
        double sum = mSumSquares;
        if (mWeightingOn) {
            for (index i = 0; i < n; ++i) {
                const double y = mFilter.process(static_cast<double>(x[i]));
                sum += y * y;
            }
        } else {
            for (index i = 0; i < n; ++i) {
                const double v = static_cast<double>(x[i]);
                sum += v * v;
            }
        }
        mSumSquares = sum;
        mCount += n;
    }
    // The mean square is taken over the samples added since begin().
    void finish(double* out) const;

private:
    index mFrameSize = 0;
    KWeightingFilter mFilter;
    TruePeak mTruePeak;
    bool mWeightingOn = true;
    bool mTruePeakOn = true;
    double mSumSquares = 0.0;
    double mPeak = 0.0;
    index mCount = 0;
};

} // namespace zadezma
