#pragma once
// Full decoding of any supported audio file into mid/side audio.
#include <memory>
#include <string>

#include "core/audio_io/audio_data.hpp"
#include "core/audio_io/byte_source.hpp"
#include "core/audio_io/result.hpp"

namespace core::audio_io {

// Decodes `path` at its own rate (at most 96000 Hz) without any cache.
// With `progress`: 1 once the track is open, rising values in [1, 99] when
// the file declares its length, then 100 on success.
Result<DecodedAudio> decode_audio_mono_with_progress(const std::string& path, const ProgressFn& progress = {});

// The same over an already opened source; `path` only hints the container.
Result<DecodedAudio> decode_audio_mono_with_progress(std::unique_ptr<ByteSource> source, const std::string& path,
                                                     const ProgressFn& progress = {});

class FrameworkStream;
// The decode loop over a stream already opened (reports 1, checks the rate,
// decodes every block).
Result<DecodedAudio> decode_opened_stream(FrameworkStream& stream, const ProgressFn& progress);

} // namespace core::audio_io
