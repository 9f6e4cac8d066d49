/*
 * Turns wavetable bytes into float frames in two steps. parse_header picks the layout, by the
 * letters "vawt" or else by whether the WTB fields look plausible, and checks that the file is
 * long enough for the samples it announces. decode_waves then takes the resulting SampleLayout and
 * the block at its offset. Wave size and count are bounded before a block length is computed from
 * them, so the later arithmetic and reads stay in range. Bad input comes back as an error text in
 * the result.
 */
#include "wt_parser/wt_parser.hpp"

#include <bit>
#include <cstring>
#include <string>

namespace wt_parser {

namespace {

constexpr std::size_t kVawtHeader = 12;
constexpr std::size_t kWtbHeader = 88;
constexpr std::uint32_t kMaxWaveSize = 4096;
constexpr std::uint32_t kMaxWaveCount = 512;

// Bits of the flags word at byte 10 of the "vawt" header. The second one only changes the divisor
// of integer samples; floats are copied whatever it says.
constexpr std::uint16_t kFlagInt16 = 0x04;
constexpr std::uint16_t kFlagFullScale32768 = 0x08;

// Does no bounds check, so callers make sure four bytes exist at `at`. Each byte is widened before
// the shift, because an int shifted by 24 could reach the sign bit. Bytes 00 10 00 00 give 4096.
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}
std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

bool valid_wave_size(std::uint32_t size) { return size >= 2 && size <= kMaxWaveSize && std::has_single_bit(size); }

std::string wave_size_error(std::uint32_t size) {
    return "Invalid wave size: " + std::to_string(size) + ". Must be a power of 2 between 2 and 4096.";
}

// Size 1 passes here but not in wtb_header, so such a file gets the wave size error instead of
// "Unknown file format".
bool looks_like_wtb(std::span<const std::uint8_t> head) {
    const std::size_t name = head.size() < 16 ? head.size() : 16;
    for (std::size_t i = 0; i < name; ++i)
        if (head[i] != 0 && (head[i] < 0x20 || head[i] > 0x7E)) return false;
    if (head.size() < 24) return false;
    const std::uint32_t count = u32_at(head, 16);
    const std::uint32_t size = u32_at(head, 20);
    return count >= 1 && count <= kMaxWaveCount && size >= 1 && size <= kMaxWaveSize && std::has_single_bit(size);
}

core::Result<SampleLayout> vawt_header(std::span<const std::uint8_t> head, std::uint64_t length) {
    if (length < kVawtHeader) return core::err("File too small to be a valid WT file");
    SampleLayout layout;
    layout.wave_size = u32_at(head, 4);
    layout.wave_count = u16_at(head, 8);
    const std::uint16_t flags = u16_at(head, 10);
    if (!valid_wave_size(layout.wave_size)) return core::err(wave_size_error(layout.wave_size));
    if (layout.wave_count == 0 || layout.wave_count > kMaxWaveCount)
        return core::err("Invalid wave count: " + std::to_string(layout.wave_count) + ". Must be between 1 and 512.");
    layout.int16 = (flags & kFlagInt16) != 0;
    // With 32768 the lowest integer, -32768, becomes -1.0; with 16384 it becomes -2.0.
    layout.int_divisor = (flags & kFlagFullScale32768) != 0 ? 32768.0f : 16384.0f;
    layout.offset = kVawtHeader;
    const std::uint64_t needed = layout.offset + layout.block_bytes();
    if (length < needed)
        return core::err("File too small: expected at least " + std::to_string(needed) + " bytes for audio data, got " +
                         std::to_string(length));
    return layout;
}

// Does not check the wave count again: parse_header comes here only after looks_like_wtb has
// limited it to 1..512.
core::Result<SampleLayout> wtb_header(std::span<const std::uint8_t> head, std::uint64_t length) {
    if (length < kWtbHeader) return core::err("File too small to be a valid WTB file");
    SampleLayout layout;
    layout.wave_count = u32_at(head, 16);
    layout.wave_size = u32_at(head, 20);
    if (!valid_wave_size(layout.wave_size)) return core::err(wave_size_error(layout.wave_size));
    // Zero counts as "not given". Otherwise 4 waves of 2048 samples must say 8192.
    const std::uint32_t total = u32_at(head, 36);
    if (total != 0 && total != layout.sample_count())
        return core::err("Inconsistent sample count: header says " + std::to_string(total) + ", expected " +
                         std::to_string(layout.sample_count()));
    const std::uint32_t offset = u32_at(head, 40);
    // Used as given: the block may start inside the header.
    layout.offset = offset == 0 ? kWtbHeader : offset;
    const std::uint64_t needed = layout.offset + layout.block_bytes();
    if (length < needed)
        return core::err("File too small: expected at least " + std::to_string(needed) + " bytes, got " +
                         std::to_string(length));
    return layout;
}

} // namespace

core::Result<float> read_f32_le(std::span<const std::uint8_t> bytes, std::size_t offset) {
    // The first test keeps the subtraction from wrapping. With 8 bytes, offset 4 is readable,
    // while offset 5 leaves three bytes and fails.
    if (offset > bytes.size() || bytes.size() - offset < 4) return core::err("EOF while reading f32");
    return std::bit_cast<float>(u32_at(bytes, offset));
}

core::Result<std::int16_t> read_i16_le(std::span<const std::uint8_t> bytes, std::size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 2) return core::err("EOF while reading i16");
    return static_cast<std::int16_t>(u16_at(bytes, offset));
}

core::Result<SampleLayout> parse_header(std::span<const std::uint8_t> head, std::uint64_t file_length) {
    if (file_length < 4) return core::err("File too small to determine format");
    if (head.size() > kMaxHeaderBytes) head = head.first(kMaxHeaderBytes);
    // Tested first, since these four letters are printable and could also begin a WTB name. The
    // length check above guarantees the four bytes when head is the start of the file.
    if (std::memcmp(head.data(), "vawt", 4) == 0) return vawt_header(head, file_length);
    if (looks_like_wtb(head)) return wtb_header(head, file_length);
    return core::err("Unknown file format: not a valid WT or WTB file");
}

core::Result<Waves> decode_waves(const SampleLayout& layout, std::span<const std::uint8_t> block) {
    const std::size_t width = layout.int16 ? 2 : 4;
    // The header checks make the block long enough; a short one fails as the
    // first sample read past its end would.
    if (block.size() / width < layout.sample_count()) {
        // Rounds down to a whole sample, so the read below is sure to fail: 10 bytes of floats
        // give offset 8, with two bytes left.
        const std::size_t first_missing = block.size() / width * width;
        if (layout.int16) return read_i16_le(block, first_missing).take_error();
        return read_f32_le(block, first_missing).take_error();
    }
    Waves waves;
    waves.wave_size = layout.wave_size;
    waves.frames.reserve(layout.wave_count);
    const std::size_t size = layout.wave_size;
    for (std::size_t w = 0; w < layout.wave_count; ++w) {
        std::vector<float>& frame = waves.frames.emplace_back(size);
        const std::uint8_t* at = block.data() + w * size * width;
        if (layout.int16) {
            // The two bytes are joined as an int and then narrowed to restore the sign: FF FF is
            // 65535, then -1.
            for (std::size_t i = 0; i < size; ++i)
                frame[i] =
                    static_cast<float>(static_cast<std::int16_t>(at[2 * i] | at[2 * i + 1] << 8)) / layout.int_divisor;
        } else if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(frame.data(), at, size * 4);
        } else {
            for (std::size_t i = 0; i < size; ++i) frame[i] = std::bit_cast<float>(u32_at(block, (w * size + i) * 4));
        }
    }
    return waves;
}

core::Result<Waves> parse_wt_as_waves(std::span<const std::uint8_t> bytes) {
    auto layout = parse_header(bytes, bytes.size());
    if (!layout) return std::move(layout).take_error();
    // The offset cannot lie past the end, as parse_header has compared offset plus block length
    // with the size.
    return decode_waves(*layout, bytes.subspan(static_cast<std::size_t>(layout->offset)));
}

} // namespace wt_parser
