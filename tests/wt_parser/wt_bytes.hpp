/*
 * Builds little-endian byte buffers in which a header may contradict its own data. The put helpers
 * write at an offset and grow the buffer when it is too short, the append helpers write at its
 * end, and the header builders place their fields through the put helpers. Samples are then
 * appended behind a finished header.
 */
#pragma once
// Wavetable files as bytes, for tests: headers with every field settable.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tests::wt {

using Bytes = std::vector<std::uint8_t>;

inline void put_u16(Bytes& b, std::size_t at, std::uint16_t v) {
    // Growth fills the gap with zero bytes; a buffer already long enough keeps its length, so a
    // field can be overwritten in place.
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = v & 0xFF;
    b[at + 1] = v >> 8;
}
inline void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}
inline void append_f32(Bytes& b, float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    put_u32(b, b.size(), u);
}
inline void append_i16(Bytes& b, std::int16_t v) { put_u16(b, b.size(), static_cast<std::uint16_t>(v)); }

inline Bytes vawt_header(std::uint32_t size, std::uint16_t count, std::uint16_t flags) {
    Bytes b{'v', 'a', 'w', 't'};
    put_u32(b, 4, size);
    put_u16(b, 8, count);
    put_u16(b, 10, flags);
    return b;
}

// A vawt file of float samples.
inline Bytes vawt_floats(std::uint32_t size, std::uint16_t count, const std::vector<float>& samples) {
    Bytes b = vawt_header(size, count, 0);
    for (float v : samples) append_f32(b, v);
    return b;
}

// An 88-byte WTB header.
inline Bytes wtb_header(std::uint32_t count, std::uint32_t size, std::uint32_t total = 0, std::uint32_t offset = 0,
                        const std::string& name = "wavetable") {
    Bytes b(88, 0);
    // A longer name is cut at 16 bytes, so it cannot reach the count stored there.
    std::memcpy(b.data(), name.data(), name.size() < 16 ? name.size() : 16);
    put_u32(b, 16, count);
    put_u32(b, 20, size);
    put_u32(b, 36, total);
    put_u32(b, 40, offset);
    return b;
}

} // namespace tests::wt
