/*
 * Removes a constant offset from one channel, sample by sample. tick and process both run through
 * process_sample and share its state, the previous input and output, so samples must arrive in
 * stream order.
 */
#pragma once
// First-order DC blocker: y[k] = x[k] - x[k-1] + R y[k-1],
// R = 1 - 2 pi fc / fs. One channel.
#include "dsp/graph/unit.hpp"

#include <numbers>

namespace dsp::graph {

class DcBlocker final : public Unit {
public:
    explicit DcBlocker(float cutoff_hz = 10.0f, double sample_rate = 44100.0) : cutoff_(cutoff_hz) {
        set_sample_rate(sample_rate);
    }

    std::size_t inputs() const override { return 1; }
    std::size_t outputs() const override { return 1; }

    void set_sample_rate(double rate) override {
        // 10 Hz at 44100 Hz gives about 0.99858. A rate that is not positive counts as 1, which
        // avoids dividing by zero.
        r_ = static_cast<float>(1.0 - 2.0 * std::numbers::pi * cutoff_ / (rate > 0.0 ? rate : 1.0));
    }
    void reset() override { x1_ = y1_ = 0.0f; }

    float process_sample(float x) {
        // A constant input of 1 after a reset gives 1, r_, r_ squared and so on, fading to 0 while
        // r_ lies between 0 and 1.
        const float y = x - x1_ + r_ * y1_;
        x1_ = x;
        y1_ = y;
        return y;
    }
    float coefficient() const { return r_; }

    void tick(const float* input, float* output) override { output[0] = process_sample(input[0]); }
    void process(std::size_t frames, const float* const* input, float* const* output) override {
        for (std::size_t k = 0; k < frames; ++k) output[0][k] = process_sample(input[0][k]);
    }

private:
    float cutoff_;
    float r_ = 1.0f;
    float x1_ = 0.0f;
    float y1_ = 0.0f;
};

} // namespace dsp::graph
