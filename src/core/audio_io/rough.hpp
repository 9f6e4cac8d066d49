#pragma once
// Rough decoding of files the fast WAV/AIFF reader does not handle, through
// the decoding framework.
#include <cstdint>
#include <string>

#include "core/audio_io/result.hpp"
#include "core/types/audio_data.hpp"

namespace core::audio_io {

// A single streaming pass (mono = mean of all channels, decimation factor
// rounded to nearest) when the file declares its length and bins > 0;
// otherwise a full decode, decimated by the factor rounded up, with the
// overview over the full-rate mid signal.
Result<RoughAudio> decode_rough_audio_with_progress_fallback(const std::string& path, std::uint64_t bins,
                                                             const ProgressFn& progress = {});

} // namespace core::audio_io
