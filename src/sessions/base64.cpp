/*
 * Converts bytes to Base64 text and back. Both directions rest on kAlphabet: the encoder indexes
 * it, and the decoder uses kTable, its inverse computed at compile time. base64_decode checks the
 * whole text before it decodes anything, so the decoding loop needs no error path and a refused
 * text yields no partial output.
 */
#include "sessions/base64.hpp"

#include <array>
#include <cstdint>

namespace sessions {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 marks a byte outside the alphabet, "=" included. With 256 entries, any unsigned char is a
// valid index.
constexpr std::array<int8_t, 256> make_table() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int k = 0; k < 64; ++k) t[static_cast<unsigned char>(kAlphabet[k])] = static_cast<int8_t>(k);
    return t;
}
constexpr auto kTable = make_table();

std::string symbol_error(const char* what, unsigned char byte, std::size_t offset) {
    return std::string(what) + " " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

} // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // The exact output length, as each started group of three bytes takes four symbols: 4 bytes
    // give 6 / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Going through unsigned char keeps a byte of 0x80 or more from sign-extending over its
    // neighbours' bits.
    const auto at = [&](std::size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // Eight bits fill one symbol and a quarter... the rest of the second symbol is zero bits:
        // byte 0x41 gives 16 and 16, hence "QQ==".
        uint32_t v = at(i) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

core::Result<std::string> base64_decode(std::string_view text) {
    // Symbols up to the first "=", then only "=".
    std::size_t data = 0;
    while (data < text.size() && text[data] != '=') {
        const auto b = static_cast<unsigned char>(text[data]);
        if (kTable[b] < 0) return core::err(symbol_error("Invalid symbol", b, data));
        ++data;
    }
    // A symbol after the fill is reported at its offset in the whole text: "QQ=B" fails on byte 66
    // at offset 3.
    for (std::size_t k = data; k < text.size(); ++k) {
        const auto b = static_cast<unsigned char>(text[k]);
        if (b != '=') return core::err(symbol_error("Invalid symbol", b, k));
    }
    const std::size_t tail = data % 4;
    // One leftover symbol carries six bits, too few for a byte, so no fill could complete it.
    if (tail == 1) return core::err("Invalid input length.");
    const std::size_t fill = text.size() - data;
    const std::size_t required = tail == 0 ? 0 : 4 - tail;
    if (fill != required) return core::err("Invalid padding");
    if (tail != 0) {
        const auto last = static_cast<unsigned char>(text[data - 1]);
        // Two symbols hold 12 bits for one byte, leaving 4 over; three hold 18 for two bytes,
        // leaving 2. These must be zero, so "QR==" is refused (17 & 15 = 1) and no two texts
        // decode to the same bytes.
        const int stray = kTable[last] & (tail == 2 ? 0x0F : 0x03);
        if (stray != 0) return core::err(symbol_error("Invalid last symbol", last, data - 1));
    }

    std::string out;
    out.reserve(data / 4 * 3 + 2);
    uint32_t acc = 0;
    int bits = 0;
    for (std::size_t k = 0; k < data; ++k) {
        // Bits shifted out at the top were already written: at most 12 are pending at a time, and
        // unsigned overflow is well defined.
        acc = (acc << 6) | static_cast<uint32_t>(kTable[static_cast<unsigned char>(text[k])]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

} // namespace sessions
