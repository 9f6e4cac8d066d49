#pragma once
// The engine's pure formulas: per-segment lists fitted to the segment
// count, map points normalised to 0..1, the device buffer size with the
// render path's block capacity, the delay time, and the timing of previews
// and one-shots.
#include "platform/audio/audio_host.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace audio_engine {

// Absent: n values 1.0; present: cut to n or extended with 1.0.
std::vector<float> fit_rms(const std::optional<std::vector<float>>& rms, std::size_t n);
// Absent: n zeros; present: cut or extended with 0; 4 and above become 0.
std::vector<std::uint8_t> fit_slots(const std::optional<std::vector<std::uint8_t>>& slots, std::size_t n);
// (x, distance from the origin), each normalised over all points and
// clamped to 0..1, when there is exactly one point per segment; otherwise
// both are the ramp i / (n - 1) (0 for one segment). NaN never becomes a
// minimum or maximum, and normalises to 0.
std::pair<std::vector<float>, std::vector<float>> normalise_points(
    const std::optional<std::vector<std::pair<float, float>>>& points, std::size_t n);
// Largest value, starting from 0; NaN skipped.
float largest_rms(const std::vector<float>& rms);

struct BufferChoice {
    // Absent: the device's default buffer size.
    std::optional<std::uint32_t> buffer_frames;
    std::size_t block_capacity = 8192;
};
// A fixed 8192-frame buffer where the range allows it, else the range's
// minimum when that is above 8192, else the default; the block capacity is
// the range's maximum within 8192..32768.
BufferChoice choose_buffer(const std::optional<platform::audio::BufferSizeRange>& range);

// 2^(5 d) / 8 beats in seconds, d clamped to 0..1, bpm to 1..480 (60 when
// not finite).
float delay_seconds(float division, float bpm);

// Seconds a sound of `samples` source samples lasts at `rate`, at least 2 ms.
double sound_seconds(std::uint64_t samples, std::uint32_t source_rate, float rate);
// Grain window length for a sound of `duration` seconds.
float preview_window(float window_duration, bool use_segment_duration, double duration);
// Edge fade length in seconds from a hash of the sound's start and end.
double edge_fade_seconds(std::uint64_t hash, double duration);
// Delay from `now` to the first tempo-grid step at least 12 ms ahead.
double grid_delay(double now, double anchor, float bpm);
// Where a one-shot of a0..b starts: at the first zero or sign change within
// 2048 samples of a0, else at a0.
std::uint64_t zero_cross_start(const std::vector<float>& mid, std::uint64_t a0, std::uint64_t b);

} // namespace audio_engine
