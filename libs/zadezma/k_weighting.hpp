#pragma once
// K-weighting pre-filter (high shelf and high-pass folded into one
// 4th-order direct-form-I section) for any sample rate.
#include <array>

#include "zadezma/common.hpp"

namespace zadezma {

struct Biquad {
    std::array<double, 3> b;
    std::array<double, 3> a; // a[0] = 1
};

class KWeightingFilter {
public:
    static Biquad shelf(double sampleRate);
    static Biquad highPass(double sampleRate);

    // Sets the coefficients for sampleRate and clears the history.
    void init(double sampleRate);
    void reset();

    double process(double x) {
        // Accumulation order kept: feedback terms first, then feed-forward.
        double y = 0.0;
        y -= mA[1] * mY[0];
        y -= mA[2] * mY[1];
        y -= mA[3] * mY[2];
        y -= mA[4] * mY[3];
        y += mB[0] * x;
        y += mB[1] * mX[0];
        y += mB[2] * mX[1];
        y += mB[3] * mX[2];
        y += mB[4] * mX[3];
        mX[3] = mX[2];
        mX[2] = mX[1];
        mX[1] = mX[0];
        mX[0] = x;
        mY[3] = mY[2];
        mY[2] = mY[1];
        mY[1] = mY[0];
        mY[0] = y;
        return y;
    }

    const std::array<double, 5>& b() const { return mB; }
    const std::array<double, 5>& a() const { return mA; }

private:
    std::array<double, 5> mB{};
    std::array<double, 5> mA{};
    std::array<double, 4> mX{}; // x[n-1..n-4]
    std::array<double, 4> mY{}; // y[n-1..n-4]
};

} // namespace zadezma
