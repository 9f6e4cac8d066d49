#pragma once
// The grain envelope: one or more frames of equal length, a loudness-derived
// level per frame and a live morph position that blends neighbouring frames.
// Immutable once built apart from the morph, and always held through a
// shared handle, so a morph change reaches every holder at once.
#include "core/result.hpp"
#include "dsp/mixer/cells.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace dsp::window {

using Frame = std::vector<float>;

struct WindowTable {
    // Checks the frames (at least one, the first not empty, all of the first
    // one's length) and measures each frame's level.
    static core::Result<std::shared_ptr<WindowTable>> create(std::vector<Frame> frames);

    // Level of each frame, at least 0.0001.
    std::vector<float> levels;
    std::shared_ptr<const std::vector<Frame>> frames;
    std::uint64_t frame_length = 0;
    // Live morph; readers clamp it to [0, 1].
    mutable mixer::Relaxed<float> morph{0.0f};

    std::size_t frame_count() const { return frames->size(); }

    // The window at `phase` with the frames blended at `morph`, both clamped
    // to [0, 1]. Real-time safe: reads at most four values.
    float sample_with_morph(float phase, float morph_position) const;
    // The frame levels blended at `morph_position` the same way.
    float level_at_morph(float morph_position) const;
    // Both at the live morph.
    float sample(float phase) const { return sample_with_morph(phase, morph.load()); }
    float level() const { return level_at_morph(morph.load()); }

private:
    WindowTable() = default;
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
