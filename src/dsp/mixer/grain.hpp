#pragma once
// One region of a decoded source played as a stereo voice: interpolated
// mid/side reads at a fractional position, optional reverse, an optional
// window, a 32-frame edge ramp, stereo width and an equal-power pan. Built
// off the render thread, then run only by it.
#include "dsp/graph/unit.hpp"
#include "dsp/mixer/cells.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace core::audio_io {
struct AudioData;
}
namespace dsp::window {
struct WindowTable;
}

namespace dsp::mixer {

struct SegmentGrainParams {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::shared_ptr<const window::WindowTable> table;
    std::optional<F32Cell> live_rate;
    std::shared_ptr<const core::audio_io::AudioData> audio;
    float pan = 0.0f;
    float level = 1.0f;
    float rate = 1.0f;
    float morph = 0.0f;
    float window_duration = 0.5f;
    float window_offset = 0.0f;
    float output_rate = 48000.0f;
    float width = 1.0f;
    // Builders' own bookkeeping; the grain ignores it.
    bool oversampled = false;
    // Take up `live_rate` while playing (at a level of at least 0.01).
    bool follow_live_rate = false;
    // Play from end - 1 down towards start.
    bool reverse = false;
};

class SegmentGrain final : public graph::Unit {
public:
    static constexpr std::uint64_t kId = 0x11AA55CC;
    // Frames faded in and out at both ends of the region.
    static constexpr double kEdgeRamp = 32.0;

    explicit SegmentGrain(SegmentGrainParams params);

    // One frame before the pan gains; (0, 0) once the region is used up.
    graph::StereoFrame next_sample();

    std::size_t inputs() const override { return 0; }
    std::size_t outputs() const override { return 2; }
    std::uint64_t id() const override { return kId; }
    void reset() override;
    void tick(const float* input, float* output) override;
    // One output gets the mean of the panned pair; none renders and drops.
    void tick_into(const float* input, float* output, std::size_t count) override;
    void process(std::size_t frames, const float* const* input, float* const* output) override;
    void process_add(std::size_t frames, const float* const* input, float* const* output, float gain,
                     float* const* scratch) override;
    // Output into `channels` buffers: 2 gets (l, r), 1 the mean, 0 renders
    // and drops the frames.
    void render(std::size_t frames, float* const* output, std::size_t channels);

    float left_gain() const { return left_gain_; }
    float right_gain() const { return right_gain_; }
    float rate() const { return rate_; }
    float step() const { return step_; }
    double position() const { return position_; }
    bool finished() const;

private:
    double build_position() const;
    // Whether a live-rate value would replace the rate played.
    bool moves_rate(float live) const;
    // Takes up the layer's live rate when the grain follows it; returns the
    // value read (the rate itself when not following).
    float follow_live_rate();
    graph::StereoFrame frame();
    // Renders from the block's first frame on while no frame is near an
    // edge: the frames before a live-rate change, or all of them; 0 when
    // some frame of the block (at the current step) needs edge handling.
    // `seen`: the live rate as the first frame read it.
    // Add: out += value * gain instead of out = value.
    template <bool Add>
    std::size_t render_steady(std::size_t frames, float seen, float* l, float* r, float gain = 1.0f);
    // render_steady again after each rate change, so the new rate starts on
    // its frame; returns the frames rendered, the rest are left to frame().
    template <bool Add>
    std::size_t render_steady_run(std::size_t frames, float* l, float* r, float gain = 1.0f);

    std::uint64_t start_;
    std::uint64_t end_;
    std::uint64_t produced_ = 0;
    std::shared_ptr<const window::WindowTable> table_;
    std::optional<F32Cell> live_rate_;
    std::shared_ptr<const core::audio_io::AudioData> audio_;
    const float* mid_ = nullptr;
    const float* side_ = nullptr;
    std::uint64_t mid_len_ = 0;
    std::uint64_t side_len_ = 0;
    // A double, so steps stay exact far past 2^24 source frames.
    double position_;
    float level_;
    float left_gain_;
    float right_gain_;
    float morph_;
    float window_duration_;
    float window_offset_;
    float output_rate_;
    float source_rate_;
    float rate_;
    float step_;
    float width_;
    // Follows its live-rate cell: asked to, loud enough and given one.
    bool follows_;
    bool reverse_;
};

// Phase in [0, 1) of a window running `frames` frames at `sample_rate`,
// `duration` seconds long, shifted by `offset`; reversed reads 1 - phase.
inline float window_phase(std::uint64_t frames, float sample_rate, float duration, float offset, bool reverse) {
    const float seconds = static_cast<float>(static_cast<double>(frames) / static_cast<double>(sample_rate));
    const float t = seconds / duration + offset;
    // Floats from 2^23 on have no fraction; NaN stays NaN (read as phase 0).
    const float whole = t > -8388608.0f && t < 8388608.0f ? static_cast<float>(static_cast<std::int32_t>(t)) : t;
    float phase = t - whole;
    if (phase < 0.0f) phase += 1.0f;
    return reverse ? 1.0f - phase : phase;
}

} // namespace dsp::mixer
