#pragma once
// Stereo feedback delay whose read tap follows a changing delay time in
// strides: the requested delay is smoothed, and each move of half a sample
// or more starts a crossfade from the current effective delay to the
// smoothed one, read along a Catmull-Rom curve through four taps spaced by
// the stride. A one-pole low-pass in the feedback path darkens each repeat.
#include "dsp/graph/shared.hpp"
#include "dsp/graph/unit.hpp"

#include <vector>

namespace audio_engine::stride_delay {

class StrideInterpolatedDelayStereo final : public dsp::graph::Unit {
public:
    StrideInterpolatedDelayStereo(double sample_rate, float min_delay, float max_delay, float smoothing,
                                  dsp::graph::Shared delay_time, dsp::graph::Shared tone, dsp::graph::Shared feedback,
                                  dsp::graph::Shared mix);

    std::size_t inputs() const override { return 2; }
    std::size_t outputs() const override { return 2; }

    void set_sample_rate(double rate) override;
    // Empty lines and no tone state; the delay set at once to the requested
    // time. Keeps the memory.
    void reset() override;
    void tick(const float* input, float* output) override;
    void process(std::size_t frames, const float* const* input, float* const* output) override;

    dsp::graph::StereoFrame process_sample(float in_l, float in_r);

    // One sample of `line` read from delay a towards delay b at position t.
    static float read_stride(const std::vector<float>& line, std::size_t write_pos, float a, float b, float t);
    static float tap(const std::vector<float>& line, std::size_t write_pos, float d);

    std::size_t line_length() const { return buf_l_.size(); }
    std::size_t write_pos() const { return write_pos_; }
    float to_delay() const { return to_delay_; }
    float from_delay() const { return from_delay_; }
    float smoothed_delay() const { return smoothed_delay_; }
    bool crossfading() const { return crossfading_; }
    double sample_rate() const { return sample_rate_; }
    const std::vector<float>& left_line() const { return buf_l_; }

private:
    std::size_t length_for_rate() const;
    void set_delays_at_once();

    std::vector<float> buf_l_, buf_r_;
    dsp::graph::Shared delay_time_, tone_, feedback_, mix_;
    double sample_rate_;
    std::size_t write_pos_ = 0;
    float min_delay_, max_delay_;
    float smoothing_;
    float tone_l_ = 0.0f, tone_r_ = 0.0f;
    float from_delay_ = 0.0f, to_delay_ = 0.0f, smoothed_delay_ = 0.0f;
    float xfade_pos_ = 1.0f;
    bool crossfading_ = false;
};

} // namespace audio_engine::stride_delay
