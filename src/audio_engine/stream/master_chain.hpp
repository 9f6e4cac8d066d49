#pragma once
// The two stages after the mixer: the post chain (a 10 Hz DC blocker per
// channel, then the stride-interpolated delay) and the limiter stage (a
// look-ahead limiter between +1.6 dB and -1.6 dB, crossfaded with the dry
// signal by `limiter_mix` through two smoothers).
#include "audio_engine/stride_delay/stride_delay.hpp"
#include "dsp/graph/dc_blocker.hpp"
#include "dsp/graph/limiter.hpp"
#include "dsp/graph/shared.hpp"
#include "dsp/graph/smoother.hpp"

#include <vector>

namespace audio_engine::stream {

inline constexpr float kDcCutoffHz = 10.0f;
inline constexpr float kDelayMin = 0.001f;
inline constexpr float kDelayMax = 16.0f;
inline constexpr float kDelaySmoothing = 0.02f;
inline constexpr float kLimiterPreGain = 1.2022644f;  // +1.6 dB
inline constexpr float kLimiterPostGain = 0.8317638f; // -1.6 dB
inline constexpr float kLimiterAttack = 0.002f;
inline constexpr float kLimiterRelease = 0.08f;
inline constexpr float kLimiterMixHalfway = 0.01f;

class PostChain final : public dsp::graph::Unit {
public:
    PostChain(double sample_rate, dsp::graph::Shared delay_time, dsp::graph::Shared tone, dsp::graph::Shared feedback,
              dsp::graph::Shared mix);

    std::size_t inputs() const override { return 2; }
    std::size_t outputs() const override { return 2; }
    void set_sample_rate(double rate) override;
    // Both DC blockers and the delay start afresh.
    void reset() override;
    void tick(const float* input, float* output) override;
    void process(std::size_t frames, const float* const* input, float* const* output) override;

    dsp::graph::StereoFrame process_frame(float left, float right);
    const stride_delay::StrideInterpolatedDelayStereo& delay() const { return delay_; }

private:
    dsp::graph::DcBlocker dc_l_, dc_r_;
    stride_delay::StrideInterpolatedDelayStereo delay_;
};

// The dry path is delayed by the limiter's look-ahead, so switching the
// limiter on or off crossfades two aligned signals.
class LimiterStage final : public dsp::graph::Unit {
public:
    LimiterStage(double sample_rate, dsp::graph::Shared limiter_mix);

    std::size_t inputs() const override { return 2; }
    std::size_t outputs() const override { return 2; }
    void set_sample_rate(double rate) override;
    // The limiter and the dry line start afresh; the two weights stand at
    // what `limiter_mix` asks for now, so nothing fades in.
    void reset() override;
    void tick(const float* input, float* output) override;
    void process(std::size_t frames, const float* const* input, float* const* output) override;

    dsp::graph::StereoFrame process_frame(float left, float right);
    std::size_t latency() const { return limiter_.latency(); }

private:
    static float dry_target(float mix);

    dsp::graph::Shared mix_;
    dsp::graph::Smoother dry_weight_, wet_weight_;
    dsp::graph::StereoLimiter limiter_;
    std::vector<float> dry_l_, dry_r_;
    std::size_t dry_pos_ = 0;
};

} // namespace audio_engine::stream
