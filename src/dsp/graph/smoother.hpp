#pragma once
// One-pole smoother whose step response reaches halfway after `halfway`
// seconds. Starts from 0, so a smoothed gain fades in from silence.
#include "dsp/graph/unit.hpp"

#include <cmath>

namespace dsp::graph {

class Smoother final : public Unit {
public:
    explicit Smoother(float halfway_seconds, double sample_rate = 44100.0) : halfway_(halfway_seconds) {
        set_sample_rate(sample_rate);
    }

    std::size_t inputs() const override { return 1; }
    std::size_t outputs() const override { return 1; }

    void set_sample_rate(double rate) override {
        const double frames = static_cast<double>(halfway_) * (rate > 0.0 ? rate : 1.0);
        a_ = frames > 0.0 ? static_cast<float>(std::pow(0.5, 1.0 / frames)) : 0.0f;
    }
    void reset() override { state_ = 0.0f; }
    // Jumps to `x`, as if it had been the input for ever.
    void settle_at(float x) { state_ = x; }

    float process_sample(float x) {
        state_ = x + a_ * (state_ - x);
        return state_;
    }
    float value() const { return state_; }

    void tick(const float* input, float* output) override { output[0] = process_sample(input[0]); }
    void process(std::size_t frames, const float* const* input, float* const* output) override {
        for (std::size_t k = 0; k < frames; ++k) output[0][k] = process_sample(input[0][k]);
    }

private:
    float halfway_;
    float a_ = 0.0f;
    float state_ = 0.0f;
};

} // namespace dsp::graph
