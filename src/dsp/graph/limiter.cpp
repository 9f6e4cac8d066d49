/*
 * Delays both channels and scales them by one shared gain, lowered before a loud frame leaves the
 * delay. Each frame's required gain goes through a sliding minimum, its moving average and an
 * exponential release. The delay lines and held_ are rings sharing pos_, while the minimum has its
 * own queue stamped with frame_; set_sample_rate sizes them all.
 */
#include "dsp/graph/limiter.hpp"

#include <algorithm>
#include <cmath>

namespace dsp::graph {

StereoLimiter::StereoLimiter(float attack_seconds, float release_seconds, double sample_rate)
    : attack_(attack_seconds), release_(release_seconds) {
    set_sample_rate(sample_rate);
}

void StereoLimiter::set_sample_rate(double rate) {
    rate = rate > 0.0 ? rate : 1.0;
    // At least one frame, since the rings are indexed even with no attack: 0.005 s at 48000 Hz
    // gives 240.
    window_ = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(attack_ * rate)));
    const double release_frames = static_cast<double>(release_) * rate;
    // After release_frames frames the distance to the target has shrunk to 1/e, about 37 percent;
    // a release of 0 recovers at once.
    release_coef_ = release_frames > 0.0 ? static_cast<float>(std::exp(-1.0 / release_frames)) : 0.0f;
    delay_l_.assign(window_, 0.0f);
    delay_r_.assign(window_, 0.0f);
    held_.assign(window_, 1.0f);
    // One slot more than the window, because a new entry is added before the expired one is
    // removed.
    min_frame_.assign(window_ + 1, 0);
    min_value_.assign(window_ + 1, 1.0f);
    reset();
}

void StereoLimiter::reset() {
    std::fill(delay_l_.begin(), delay_l_.end(), 0.0f);
    std::fill(delay_r_.begin(), delay_r_.end(), 0.0f);
    std::fill(held_.begin(), held_.end(), 1.0f);
    // Must equal the sum of held_, which was just filled with ones.
    held_sum_ = static_cast<double>(window_);
    min_head_ = min_size_ = 0;
    pos_ = 0;
    frame_ = 0;
    gain_ = 1.0f;
}

StereoFrame StereoLimiter::process_frame(float left, float right) {
    const std::size_t cap = min_frame_.size();
    const float peak = std::max(std::fabs(left), std::fabs(right));
    // The louder channel decides for both, which keeps the stereo balance: a peak of 2 requires
    // 0.5.
    const float required = peak > 1.0f ? 1.0f / peak : 1.0f; // NaN peaks need nothing

    // Running minimum of the required gain over the last window_ frames.
    while (min_size_ > 0 && min_value_[(min_head_ + min_size_ - 1) % cap] >= required) --min_size_;
    // Entries no smaller than the new one were dropped above, as it outlasts them. The queue
    // therefore rises from head to back, and its head is the minimum.
    min_frame_[(min_head_ + min_size_) % cap] = frame_;
    min_value_[(min_head_ + min_size_) % cap] = required;
    ++min_size_;
    // The entry just added has not expired, so this loop stops before the queue is empty.
    while (min_frame_[min_head_] + window_ <= frame_) {
        min_head_ = (min_head_ + 1) % cap;
        --min_size_;
    }
    const float held = min_value_[min_head_];

    // Moving average of the running minimum: a ramp that arrives in time.
    held_sum_ += static_cast<double>(held) - static_cast<double>(held_[pos_]);
    held_[pos_] = held;
    const float target = std::min(held, static_cast<float>(held_sum_ / static_cast<double>(window_)));

    // Falls at once but rises gradually, never passing the target: from 0.5 towards 1 with a
    // coefficient of 0.9, the next gain is 0.55.
    gain_ = target < gain_ ? target : target + release_coef_ * (gain_ - target);

    delay_l_[pos_] = left;
    delay_r_[pos_] = right;
    // Advancing before the read makes the delay window_ - 1 frames: with a window of 4, the sample
    // of frame 0 leaves at frame 3.
    pos_ = pos_ + 1 == window_ ? 0 : pos_ + 1;
    if (pos_ == 0) { // re-sum now and then so rounding never accumulates
        held_sum_ = 0.0;
        for (float h : held_) held_sum_ += h;
    }
    ++frame_;
    // The oldest sample of the window leaves now.
    return {delay_l_[pos_] * gain_, delay_r_[pos_] * gain_};
}

void StereoLimiter::tick(const float* input, float* output) {
    const StereoFrame y = process_frame(input[0], input[1]);
    output[0] = y.left;
    output[1] = y.right;
}

void StereoLimiter::process(std::size_t frames, const float* const* input, float* const* output) {
    for (std::size_t k = 0; k < frames; ++k) {
        // Both inputs are read before either output is written, so a channel may be processed in
        // place.
        const StereoFrame y = process_frame(input[0][k], input[1][k]);
        output[0][k] = y.left;
        output[1][k] = y.right;
    }
}

} // namespace dsp::graph
