#pragma once
// The grain envelope: one or more frames of equal length, a loudness-derived
// level per frame and a live morph position that blends neighbouring frames.
// Immutable once built apart from the morph, and always held through a
// shared handle, so a morph change reaches every holder at once.
#include "core/result.hpp"
#include "dsp/graph/relaxed.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace dsp::window {

using Frame = std::vector<float>;

// The largest magnitude a table value may have: what the integer wavetable
// layout gives at full scale. Every value multiplies audio (one-shot grains
// use it unclamped), so NaN, infinities and anything past this are refused
// rather than let through to the output.
inline constexpr float kMaxWindowValue = 2.0f;

struct WindowTable {
    // Checks the frames (at least one, the first not empty, all of the first
    // one's length, every value finite and within +-kMaxWindowValue) and
    // measures each frame's level.
    static core::Result<std::shared_ptr<WindowTable>> create(std::vector<Frame> frames);

    // Level of each frame, at least 0.0001.
    std::vector<float> levels;
    std::shared_ptr<const std::vector<Frame>> frames;
    std::uint64_t frame_length = 0;
    // Live morph; readers clamp it to [0, 1].
    mutable graph::Relaxed<float> morph{0.0f};

    std::size_t frame_count() const { return frames->size(); }

    // The window at `phase` with the frames blended at `morph`, both clamped
    // to [0, 1]. Real-time safe: reads at most four values.
    float sample_with_morph(float phase, float morph_position) const {
        const auto& all = *frames;
        if (frame_length < 2) return all[0][0];
        const Between x = between(phase, static_cast<std::size_t>(frame_length));
        if (all.size() == 1) return lerp(all[0], x);
        const Between y = between(morph_position, all.size());
        const float a = lerp(all[y.lo], x);
        const float b = lerp(all[y.hi], x);
        return a + (b - a) * y.fraction;
    }
    // The frame levels blended at `morph_position` the same way.
    float level_at_morph(float morph_position) const {
        if (levels.size() == 1) return levels[0];
        const Between y = between(morph_position, levels.size());
        return levels[y.lo] + (levels[y.hi] - levels[y.lo]) * y.fraction;
    }
    // Both at the live morph.
    float sample(float phase) const { return sample_with_morph(phase, morph.load()); }
    float level() const { return level_at_morph(morph.load()); }

private:
    WindowTable() = default;

    // Neighbouring indices and the fraction between them for a position in
    // [0, 1] (NaN as 0) over `count` entries.
    struct Between {
        std::size_t lo, hi;
        float fraction;
    };
    static Between between(float position, std::size_t count) {
        const float p = position > 0.0f ? (position < 1.0f ? position : 1.0f) : 0.0f;
        const float x = p * static_cast<float>(count - 1);
        const auto lo = static_cast<std::size_t>(x);
        return {lo, lo + 1 < count ? lo + 1 : count - 1, x - static_cast<float>(lo)};
    }
    static float lerp(const Frame& a, const Between& x) { return a[x.lo] + (a[x.hi] - a[x.lo]) * x.fraction; }
};

using WindowTableShare = std::shared_ptr<WindowTable>;

// Length of the built-in frames.
inline constexpr std::size_t kBuiltInFrameLength = 2048;

// One frame of 2048 values 1.0.
WindowTableShare build_default_window_table();

// Level of one frame by its root mean square, at least 0.0001 (NaN too);
// the fallback when no loudness meter can be made.
float rms_level(const Frame& frame);

} // namespace dsp::window
