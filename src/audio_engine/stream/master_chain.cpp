/*
 * Runs stereo audio through two stages, each built around a process_frame that both tick (one
 * frame) and process (a block with one buffer per channel) call, so the two entry points give the
 * same result. State carries over from frame to frame, so frames must arrive in order. Changing
 * the limiter's sample rate also resizes and clears its dry line.
 */
#include "audio_engine/stream/master_chain.hpp"

#include <algorithm>

namespace audio_engine::stream {

PostChain::PostChain(double sample_rate, dsp::graph::Shared delay_time, dsp::graph::Shared tone,
                     dsp::graph::Shared feedback, dsp::graph::Shared mix)
    : dc_l_(kDcCutoffHz, sample_rate),
      dc_r_(kDcCutoffHz, sample_rate),
      delay_(sample_rate, kDelayMin, kDelayMax, kDelaySmoothing, std::move(delay_time), std::move(tone),
             std::move(feedback), std::move(mix)) {}

void PostChain::set_sample_rate(double rate) {
    dc_l_.set_sample_rate(rate);
    dc_r_.set_sample_rate(rate);
    delay_.set_sample_rate(rate);
}

void PostChain::reset() {
    dc_l_.reset();
    dc_r_.reset();
    delay_.reset();
}

// The DC blockers come before the delay, so an offset in the input is removed before it can
// circulate through the feedback.
dsp::graph::StereoFrame PostChain::process_frame(float left, float right) {
    return delay_.process_sample(dc_l_.process_sample(left), dc_r_.process_sample(right));
}

void PostChain::tick(const float* input, float* output) {
    const auto y = process_frame(input[0], input[1]);
    output[0] = y.left;
    output[1] = y.right;
}

void PostChain::process(std::size_t frames, const float* const* input, float* const* output) {
    for (std::size_t k = 0; k < frames; ++k) {
        const auto y = process_frame(input[0][k], input[1][k]);
        output[0][k] = y.left;
        output[1][k] = y.right;
    }
}

LimiterStage::LimiterStage(double sample_rate, dsp::graph::Shared limiter_mix)
    : mix_(std::move(limiter_mix)),
      dry_weight_(kLimiterMixHalfway, sample_rate),
      wet_weight_(kLimiterMixHalfway, sample_rate),
      limiter_(kLimiterAttack, kLimiterRelease, sample_rate) {
    // Gives the dry lines their size; until then they are empty and process_frame could not index
    // them.
    set_sample_rate(sample_rate);
}

void LimiterStage::set_sample_rate(double rate) {
    dry_weight_.set_sample_rate(rate);
    wet_weight_.set_sample_rate(rate);
    limiter_.set_sample_rate(rate);
    dry_l_.assign(limiter_.latency() + 1, 0.0f);
    dry_r_.assign(limiter_.latency() + 1, 0.0f);
    dry_pos_ = 0;
}

void LimiterStage::reset() {
    limiter_.reset();
    std::fill(dry_l_.begin(), dry_l_.end(), 0.0f);
    std::fill(dry_r_.begin(), dry_r_.end(), 0.0f);
    dry_pos_ = 0;
    // Both weights settle on one reading of the mix, so they match even if the control moves
    // meanwhile.
    const float m = mix_.value();
    dry_weight_.settle_at(dry_target(m));
    wet_weight_.settle_at(m);
}

// A mix of 0.3 gives 0.7. A mix above 1 gives 0 rather than a negative weight, which would
// subtract the dry signal.
float LimiterStage::dry_target(float mix) { return std::clamp(1.0f - mix, 0.0f, 1.0f); }

dsp::graph::StereoFrame LimiterStage::process_frame(float left, float right) {
    const float m = mix_.value();
    const float dry = dry_weight_.process_sample(dry_target(m));
    const float wet = wet_weight_.process_sample(m);
    const auto limited = limiter_.process_frame(left * kLimiterPreGain, right * kLimiterPreGain);
    dry_l_[dry_pos_] = left;
    dry_r_[dry_pos_] = right;
    // Stepping on after the write lands on the oldest sample, exactly latency() frames back,
    // because the line holds one more than that. With a latency of 2 and three places, writing
    // place 0 is followed by reading place 1, written two frames ago. With a latency of 0 the
    // sample just written is read back.
    dry_pos_ = dry_pos_ + 1 == dry_l_.size() ? 0 : dry_pos_ + 1;
    const float d_l = dry_l_[dry_pos_];
    const float d_r = dry_r_[dry_pos_];
    return {d_l * dry + limited.left * kLimiterPostGain * wet, d_r * dry + limited.right * kLimiterPostGain * wet};
}

void LimiterStage::tick(const float* input, float* output) {
    const auto y = process_frame(input[0], input[1]);
    output[0] = y.left;
    output[1] = y.right;
}

void LimiterStage::process(std::size_t frames, const float* const* input, float* const* output) {
    for (std::size_t k = 0; k < frames; ++k) {
        const auto y = process_frame(input[0][k], input[1][k]);
        output[0][k] = y.left;
        output[1][k] = y.right;
    }
}

} // namespace audio_engine::stream
