#pragma once
// Stereo-linked look-ahead limiter with a ceiling of 1.0. The look-ahead is
// the attack time: the gain needed for each sample is known `attack` seconds
// before that sample leaves, and the gain curve is a moving average over that
// window of the running minimum, so it ramps down in time and never lets a
// sample through above the ceiling. Release is a one-pole rise with time
// constant `release`. Latency: latency() frames on both channels.
#include "dsp/graph/unit.hpp"

#include <vector>

namespace dsp::graph {

class StereoLimiter final : public Unit {
public:
    StereoLimiter(float attack_seconds, float release_seconds, double sample_rate = 44100.0);

    std::size_t inputs() const override { return 2; }
    std::size_t outputs() const override { return 2; }
    std::uint64_t id() const override { return 0x1171; }

    void set_sample_rate(double rate) override;
    void reset() override;

    StereoFrame process_frame(float left, float right);
    std::size_t latency() const { return window_ - 1; }
    float gain() const { return gain_; }

    void tick(const float* input, float* output) override;
    void process(std::size_t frames, const float* const* input, float* const* output) override;

private:
    float attack_;
    float release_;
    std::size_t window_ = 1;
    float release_coef_ = 0.0f;
    float gain_ = 1.0f;
    std::size_t pos_ = 0;
    std::uint64_t frame_ = 0;
    std::vector<float> delay_l_, delay_r_;
    std::vector<float> held_; // running minimum per frame, for the average
    double held_sum_ = 0.0;
    // Monotonic queue of (frame, required gain) for the running minimum.
    std::vector<std::uint64_t> min_frame_;
    std::vector<float> min_value_;
    std::size_t min_head_ = 0;
    std::size_t min_size_ = 0;
};

} // namespace dsp::graph
