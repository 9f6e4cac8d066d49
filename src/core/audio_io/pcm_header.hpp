#pragma once
// Header parsing and sample reading for uncompressed WAV (RIFF/RIFX) and
// AIFF/AIFC files, from their bytes in memory or read where needed. Every
// read is bounds-checked.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace core::audio_io {

struct PcmStreamInfo {
    std::uint64_t data_offset = 0; // byte offset of the first sample frame
    std::uint64_t data_len = 0;    // byte length of the sample data
    std::uint64_t frames = 0;      // whole frames to read
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    std::uint16_t bits_per_sample = 0; // 16, 24 or 32
    bool is_float = false;             // IEEE 754 32-bit samples
    bool big_endian = false;

    std::uint64_t bytes_per_sample() const { return (bits_per_sample + 7u) / 8u; }
    std::uint64_t bytes_per_frame() const { return channels * bytes_per_sample(); }
};

using ByteView = std::span<const std::uint8_t>;

// A whole file's bytes as the header parsers read them: a few at a time,
// anywhere in it.
class ByteAccess {
public:
    virtual ~ByteAccess() = default;
    virtual std::uint64_t size() const = 0;
    // The `width` bytes at `offset`, valid until the next call; nullptr when
    // they do not all lie inside the file or cannot be read.
    virtual const std::uint8_t* at(std::uint64_t offset, std::uint64_t width) = 0;
};

// The integer stored at `offset` in the given byte order; 0 when its bytes
// do not lie inside `bytes`.
std::uint32_t read_u32(ByteView bytes, std::uint64_t offset, bool big_endian);
std::uint16_t read_u16(ByteView bytes, std::uint64_t offset, bool big_endian);

// An 80-bit IEEE 754 extended value in double precision (infinite when it
// exceeds a double); NaN when its bytes lie outside `bytes`.
double extended80_value(ByteView bytes, std::uint64_t offset);
// An 80-bit IEEE 754 extended value (AIFF sample rate) as a rate in Hz:
// rounded half away from zero, at least 1, at most 4294967295.
std::uint32_t extended80_to_rate(ByteView bytes, std::uint64_t offset);

// The stream layout of a RIFF/RIFX WAVE file, or nothing when this reader
// does not handle it (header, format tag, sample width, missing chunks).
// A rate of 0 or above 2^31 - 1 Hz is not handled either (the framework
// refuses it with its own error). Channel count, the 96000 Hz limit and
// data bounds are checked by the caller.
std::optional<PcmStreamInfo> parse_wav_header(ByteView file);
std::optional<PcmStreamInfo> parse_wav_header(ByteAccess& file);
// The same for FORM AIFF/AIFC (uncompressed, "NONE" or "fl32"); a rate that
// is not a number from 1 to 2^31 - 1 Hz and a "COMM" frame count above
// 2^31 - 1 are not handled.
std::optional<PcmStreamInfo> parse_aiff_header(ByteView file);
std::optional<PcmStreamInfo> parse_aiff_header(ByteAccess& file);

// Mean of the frame's channel samples at `frame_offset`; samples outside
// `file`, NaN and infinities read as 0.
float read_frame_mono(ByteView file, std::uint64_t frame_offset, const PcmStreamInfo& info,
                      std::uint64_t bytes_per_sample);

} // namespace core::audio_io
