#pragma once
// Full decoding of any supported audio file into mid/side audio.
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/audio_io/byte_source.hpp"
#include "core/audio_io/result.hpp"
#include "core/types/audio_data.hpp"

namespace core::audio_io {

// Files above this rate are refused by every decoder.
inline constexpr std::uint32_t kMaxSampleRate = 96000;

// "Unsupported sample rate {rate} Hz. Max supported is 96000 Hz."
std::string unsupported_rate_error(std::uint64_t rate);

// Moves the sample lists into a new shared record (no copy).
AudioDataPtr decoded_to_audio_data(DecodedAudio decoded);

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

// A file longer than a caller's limit.
struct TooLong {
    // The file's length when known: what its container declares, or what a
    // cached record holds. None when the decode itself passed the limit and
    // stopped there.
    std::optional<float> seconds;
};

// Seconds of `frames` at `rate` as 32-bit floats (a rate of 0 counts as 1).
float seconds_of(std::uint64_t frames, std::uint32_t rate);

// Decodes `path` without any cache unless it lasts more than `max_seconds`:
// a declared length past the limit is refused before any sample is
// decoded, and a decode that passes it stops at once. Other failures are
// those of decode_audio_mono_with_progress.
std::variant<DecodedAudio, TooLong, Error> decode_audio_within(const std::string& path, float max_seconds);

} // namespace core::audio_io
