/*
 * Runs one sample at a time through process_sample, which both tick and process call. Each call
 * smooths the delay, reads the echo, filters it, writes filtered echo plus input back to the
 * lines, and mixes echo with dry input. Delay times arrive in seconds but are kept in samples, so
 * they must be worked out again when the rate changes. Both channels share one write position and
 * one crossfade.
 */
#include "audio_engine/stride_delay/stride_delay.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace audio_engine::stride_delay {

StrideInterpolatedDelayStereo::StrideInterpolatedDelayStereo(double sample_rate, float min_delay, float max_delay,
                                                             float smoothing, dsp::graph::Shared delay_time,
                                                             dsp::graph::Shared tone, dsp::graph::Shared feedback,
                                                             dsp::graph::Shared mix)
    : delay_time_(std::move(delay_time)),
      tone_(std::move(tone)),
      feedback_(std::move(feedback)),
      mix_(std::move(mix)),
      sample_rate_(std::max(sample_rate, 1.0)),
      min_delay_(min_delay),
      max_delay_(std::max(max_delay, min_delay)),
      smoothing_(std::max(smoothing, 0.001f)) {
    buf_l_.assign(length_for_rate(), 0.0f);
    buf_r_.assign(length_for_rate(), 0.0f);
    set_delays_at_once();
}

// The 8 spare samples keep the longest delay below tap's upper limit: 1 s at 48000 Hz gives 48008
// slots, and tap reads up to 48006.
std::size_t StrideInterpolatedDelayStereo::length_for_rate() const {
    return static_cast<std::size_t>(std::ceil(static_cast<double>(std::max(min_delay_, max_delay_)) * sample_rate_)) +
           8;
}

void StrideInterpolatedDelayStereo::set_delays_at_once() {
    const float fs = static_cast<float>(sample_rate_);
    const float d0 = fs * std::min(max_delay_, std::max(min_delay_, delay_time_.value()));
    from_delay_ = to_delay_ = smoothed_delay_ = d0;
    xfade_pos_ = 1.0f;
    crossfading_ = false;
}

// Resizing keeps old samples, and a shorter line may leave the write position past its end, so it
// wraps to 0. The delay is set again because 0.5 s is 24000 samples at 48000 Hz but 22050 at 44100
// Hz.
void StrideInterpolatedDelayStereo::set_sample_rate(double rate) {
    sample_rate_ = std::max(rate, 1.0);
    const std::size_t n = length_for_rate();
    buf_l_.resize(n, 0.0f);
    buf_r_.resize(n, 0.0f);
    if (write_pos_ >= n) write_pos_ = 0;
    set_delays_at_once();
}

void StrideInterpolatedDelayStereo::reset() {
    std::fill(buf_l_.begin(), buf_l_.end(), 0.0f);
    std::fill(buf_r_.begin(), buf_r_.end(), 0.0f);
    write_pos_ = 0;
    tone_l_ = tone_r_ = 0.0f;
    set_delays_at_once();
}

// write_pos is the next slot to be written, so delay 0 reads the newest sample. With n = 10,
// write_pos = 2 and d = 3.25, i is 3, j is 8 and k is 7, giving 0.75 of line[8] plus 0.25 of
// line[7]. Capping d at n - 2 keeps k from wrapping past the oldest sample. The line must not be
// empty.
float StrideInterpolatedDelayStereo::tap(const std::vector<float>& line, std::size_t write_pos, float d) {
    const std::size_t n = line.size();
    const float top = static_cast<float>(n >= 2 ? n - 2 : 0);
    const float dd = std::min(std::max(d, 0.0f), top);
    const auto i = static_cast<std::size_t>(std::floor(dd));
    const std::size_t j = (write_pos + n - 1 - i) % n;
    const std::size_t k = (j + n - 1) % n;
    return line[j] + (line[k] - line[j]) * (dd - static_cast<float>(i));
}

// For a = 100 and b = 140 the taps sit at 60, 100, 140 and 180; t = 0 returns the tap at a and t =
// 1 the tap at b. Outer taps that leave the line are clamped by tap.
float StrideInterpolatedDelayStereo::read_stride(const std::vector<float>& line, std::size_t write_pos, float a,
                                                 float b, float t) {
    const float c = b - a;
    if (std::fabs(c) < 1e-6f) return tap(line, write_pos, a);
    const float y0 = tap(line, write_pos, a - c);
    const float y1 = tap(line, write_pos, a);
    const float y2 = tap(line, write_pos, a + c);
    const float y3 = tap(line, write_pos, a + 2.0f * c);
    const float u = std::clamp(t, 0.0f, 1.0f);
    const float a1 = 0.5f * (y2 - y0);
    const float a2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
    const float a3 = -0.5f * y0 + 1.5f * y1 - 1.5f * y2 + 0.5f * y3;
    return ((a3 * u + a2) * u + a1) * u + y1;
}

dsp::graph::StereoFrame StrideInterpolatedDelayStereo::process_sample(float in_l, float in_r) {
    const float fs = static_cast<float>(sample_rate_);
    const float min_s = fs * min_delay_;
    const float max_s = fs * max_delay_;
    const float target = std::min(max_s, std::max(min_s, fs * delay_time_.value()));

    // With 0.1 s smoothing at 48000 Hz, about 37% of a jump in the target is left after 4800
    // samples.
    const float v = std::exp(-1.0f / std::max(smoothing_ * fs, 1.0f));
    smoothed_delay_ = (1.0f - v) * target + v * smoothed_delay_;

    float e_l = 0.0f;
    float e_r = 0.0f;
    if (std::fabs(smoothed_delay_ - to_delay_) < 0.5f) {
        if (!crossfading_) {
            e_l = tap(buf_l_, write_pos_, to_delay_);
            e_r = tap(buf_r_, write_pos_, to_delay_);
        } else {
            e_l = read_stride(buf_l_, write_pos_, from_delay_, to_delay_, xfade_pos_);
            e_r = read_stride(buf_r_, write_pos_, from_delay_, to_delay_, xfade_pos_);
        }
    } else {
        // A stride cut short restarts from the delay it had reached: from 100 to 140 at position
        // 0.25 gives 110. This must come before to_delay_ is overwritten.
        from_delay_ = crossfading_ ? from_delay_ + (to_delay_ - from_delay_) * xfade_pos_ : to_delay_;
        to_delay_ = smoothed_delay_;
        xfade_pos_ = 0.0f;
        crossfading_ = true;
        e_l = read_stride(buf_l_, write_pos_, from_delay_, to_delay_, 0.0f);
        e_r = read_stride(buf_r_, write_pos_, from_delay_, to_delay_, 0.0f);
    }

    const float fc = std::max(250.0f + 9000.0f * tone_.value(), 20.0f);
    // At tone 0 and 48000 Hz, fc is 250 and g about 0.968. Only the feedback is filtered; the mix
    // below uses the unfiltered echo.
    const float g = std::exp(-2.0f * std::numbers::pi_v<float> * fc / fs);
    tone_l_ = g * tone_l_ + (1.0f - g) * e_l;
    tone_r_ = g * tone_r_ + (1.0f - g) * e_r;

    const float f = feedback_.value();
    // The gain stops at 0.98, so repeats die away even at full feedback; negative values count as
    // 0.
    const float k = f > 1.0f ? 0.98f : 0.98f * std::max(f, 0.0f);

    buf_l_[write_pos_] = tone_l_ * k + in_l;
    buf_r_[write_pos_] = tone_r_ * k + in_r;
    write_pos_ = (write_pos_ + 1) % buf_l_.size();

    if (crossfading_) {
        // Advances after the read. At position 1 the curve already equals the plain tap at
        // to_delay_, so ending the crossfade makes no jump.
        xfade_pos_ = std::min(xfade_pos_ + 1.0f / std::max(fs * smoothing_, 1.0f), 1.0f);
        if (xfade_pos_ >= 1.0f) {
            crossfading_ = false;
            from_delay_ = to_delay_;
        }
    }

    const float m = std::clamp(mix_.value(), 0.0f, 1.0f);
    return {e_l * m + in_l * (1.0f - m), e_r * m + in_r * (1.0f - m)};
}

void StrideInterpolatedDelayStereo::tick(const float* input, float* output) {
    const auto y = process_sample(input[0], input[1]);
    output[0] = y.left;
    output[1] = y.right;
}

void StrideInterpolatedDelayStereo::process(std::size_t frames, const float* const* input, float* const* output) {
    for (std::size_t k = 0; k < frames; ++k) {
        const auto y = process_sample(input[0][k], input[1][k]);
        output[0][k] = y.left;
        output[1][k] = y.right;
    }
}

} // namespace audio_engine::stride_delay
