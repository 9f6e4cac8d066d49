#pragma once
// Inter-sample peak by 49-tap windowed-sinc polyphase oversampling: x4 below
// 88.2 kHz, x2 below 176.4 kHz, the plain sample peak from there up. The
// history carries over between blocks, so a long signal can be fed in pieces.
#include <algorithm>
#include <array>
#include <cmath>

#include "zadezma/common.hpp"

namespace zadezma {

class TruePeak {
public:
    static constexpr int kTaps = 49;

    // Sets the factor for sampleRate and clears the history.
    void init(double sampleRate);
    void reset();

    int factor() const { return mFactor; }

    // Largest |interpolated value| over the outputs of these samples (the
    // interpolator lags 24 / factor samples and is never flushed).
    template <class T>
    double process(const T* x, index n) {
        double peak = 0.0;
        if (mFactor == 1) {
            for (index i = 0; i < n; ++i) peak = std::max(peak, std::abs(static_cast<double>(x[i])));
            return peak;
        }
        for (index i = 0; i < n; ++i) peak = std::max(peak, push(static_cast<double>(x[i])));
        return peak;
    }

private:
    double push(double x);
    template <int Factor, int Count>
    double pushFixed(double x);
    void store(double x);

    int mFactor = 4;
    int mFastPath = 0; // factor with the interleaved layout, or 0
    int mRingLength = 13;
    int mWrite = 0;
    // Per phase p (0..factor-1): the kept taps in increasing delay; they
    // always cover consecutive delays first .. first + count - 1.
    std::array<int, 4> mTapCount{};
    std::array<int, 4> mFirstDelay{};
    std::array<std::array<double, kTaps>, 4> mTapValue{};
    // The same taps interleaved by delay, [t][p], for phases 1..3 that share
    // their first delay (lane 0 unused), so the phases run side by side.
    alignas(32) std::array<std::array<double, 4>, kTaps> mInterleaved{};
    std::array<double, 2 * 32> mRing{}; // doubled so reads never wrap
};

} // namespace zadezma
