#pragma once
// Wavetable files: a number of waves of equal length, one after another, in
// the 12-byte "vawt" layout or the 88-byte WTB layout. The reader turns the
// bytes into one frame per wave; it never validates or normalises samples.
//
// Parsing is split in two so a file need not be read whole: the header and
// the file length decide where the sample block lies, and only that block
// is decoded.
#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace wt_parser {

// A parsed file: one frame per wave, in file order.
struct Waves {
    std::vector<std::vector<float>> frames;
    std::uint32_t wave_size = 0;
};

// Bytes a header can span; the layout is decided from at most these.
inline constexpr std::size_t kMaxHeaderBytes = 88;

// Where the samples of a file lie and how they are stored.
struct SampleLayout {
    std::uint64_t offset = 0; // byte offset of the first sample
    std::uint32_t wave_size = 0;
    std::uint32_t wave_count = 0;
    bool int16 = false;           // else 32-bit floats
    float int_divisor = 16384.0f; // integer samples are divided by this

    std::uint64_t sample_count() const { return std::uint64_t{wave_size} * wave_count; }
    std::uint64_t block_bytes() const { return sample_count() * (int16 ? 2u : 4u); }
};

// Checks the header (the file's first min(length, 88) bytes) against the
// file's length and finds the sample block, which the length is then known
// to hold.
core::Result<SampleLayout> parse_header(std::span<const std::uint8_t> head, std::uint64_t file_length);

// Decodes the sample block (`block` starts at the layout's offset and holds
// at least block_bytes()) into frames.
core::Result<Waves> decode_waves(const SampleLayout& layout, std::span<const std::uint8_t> block);

// A whole file already in memory.
core::Result<Waves> parse_wt_as_waves(std::span<const std::uint8_t> bytes);

// Little-endian reads; "EOF while reading f32" / "EOF while reading i16"
// when fewer bytes remain from `offset`.
core::Result<float> read_f32_le(std::span<const std::uint8_t> bytes, std::size_t offset);
core::Result<std::int16_t> read_i16_le(std::span<const std::uint8_t> bytes, std::size_t offset);

} // namespace wt_parser
