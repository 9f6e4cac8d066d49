/*
 * Derives two biquads from a sample rate, prewarping each corner frequency with a tangent, and
 * multiplies their polynomials into the five-coefficient arrays that process() runs on. init has
 * to come before process(), since those arrays start as zeros and would give silence.
 */
#include "zadezma/k_weighting.hpp"

#include <cmath>

namespace zadezma {
namespace {
constexpr double kShelfF0 = 1681.974450955533;
constexpr double kShelfGain = 3.999843853973347;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kHighPassF0 = 38.13547087602444;
constexpr double kHighPassQ = 0.5003270373238773;
} // namespace

Biquad KWeightingFilter::shelf(double sampleRate) {
    const double K = std::tan(kPi * kShelfF0 / sampleRate);
    const double Vh = std::pow(10.0, kShelfGain / 20.0);
    const double Vb = std::pow(Vh, 0.4996667741545416);
    const double a0 = 1.0 + K / kShelfQ + K * K;
    Biquad f;
    f.b = {(Vh + Vb * K / kShelfQ + K * K) / a0, 2.0 * (K * K - Vh) / a0, (Vh - Vb * K / kShelfQ + K * K) / a0};
    // Dividing by a0 makes the leading coefficient 1, which process() assumes: it never reads
    // mA[0].
    f.a = {1.0, 2.0 * (K * K - 1.0) / a0, (1.0 - K / kShelfQ + K * K) / a0};
    return f;
}

Biquad KWeightingFilter::highPass(double sampleRate) {
    const double K = std::tan(kPi * kHighPassF0 / sampleRate);
    const double d = 1.0 + K / kHighPassQ + K * K;
    Biquad f;
    // The double zero at DC blocks constant input. These are not divided by d, so the gain at
    // Nyquist is d, not 1.
    f.b = {1.0, -2.0, 1.0};
    f.a = {1.0, 2.0 * (K * K - 1.0) / d, (1.0 - K / kHighPassQ + K * K) / d};
    return f;
}

void KWeightingFilter::init(double sampleRate) {
    const Biquad s = shelf(sampleRate), h = highPass(sampleRate);
    auto convolve = [](const std::array<double, 3>& p, const std::array<double, 3>& q) {
        std::array<double, 5> r{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) r[i + j] += p[i] * q[j];
        return r;
    };
    mB = convolve(s.b, h.b);
    mA = convolve(s.a, h.a);
    // Old samples must not feed the new coefficients.
    reset();
}

void KWeightingFilter::reset() {
    mX.fill(0.0);
    mY.fill(0.0);
}

} // namespace zadezma
