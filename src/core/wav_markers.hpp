#pragma once
// 16-bit PCM WAV with a cue point and a text label per marker.
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace core {

// `samples` are interleaved frames of `channels` values; each marker is a
// frame offset (at most the frame count) with its label. Replaces `path` only
// once the whole file is written.
Result<void> write_wav_with_markers_interleaved(const std::filesystem::path& path, const std::vector<float>& samples,
                                                uint32_t sample_rate, uint16_t channels,
                                                const std::vector<uint32_t>& marker_offsets,
                                                const std::vector<std::string>& marker_labels);

// One float as the writer stores it: x * 32767, clamped, truncated; NaN is 0.
int16_t pcm16_from_float(float x);

} // namespace core
