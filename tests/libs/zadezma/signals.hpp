#pragma once
// Test signals of the reference values in golden.json, rebuilt sample for
// sample (IEEE double maths, rounded to float32 as the reference files were).
#include <cmath>
#include <cstdint>
#include <vector>

namespace zadezma_test {

class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        state_ += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    double bipolar() { return 2.0 * uniform() - 1.0; }

private:
    std::uint64_t state_;
};

inline double asFloat(double v) { return static_cast<double>(static_cast<float>(v)); }

// 8 s at 44.1 kHz: even seconds a 220 Hz sine, odd seconds white noise,
// both at -12 dBFS RMS.
inline std::vector<double> sineNoise44k() {
    const int sr = 44100;
    const double rms = std::pow(10.0, -12.0 / 20.0);
    const double aSine = rms * std::sqrt(2.0), aNoise = rms * std::sqrt(3.0);
    SplitMix64 rng(0x5EED0001);
    std::vector<double> out;
    out.reserve(8 * sr);
    for (int k = 0; k < 8; ++k)
        for (int n = k * sr; n < (k + 1) * sr; ++n) {
            if (k % 2 == 0)
                out.push_back(asFloat(aSine * std::sin(2.0 * M_PI * 220.0 * static_cast<double>(n) / sr)));
            else
                out.push_back(asFloat(aNoise * rng.bipolar()));
        }
    return out;
}

// 2 s at 48 kHz: 0.5 sin(2 pi 1000 n / 48000).
inline std::vector<double> sine1k48k() {
    std::vector<double> out(96000);
    for (int n = 0; n < 96000; ++n)
        out[n] = asFloat(0.5 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(n) / 48000));
    return out;
}

} // namespace zadezma_test
