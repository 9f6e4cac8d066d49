/*
 * Decodes UTF-8 strictly, one code point at a time, and builds validation, trimming and lossy
 * repair on that single decoder. Each of them loops until the index reaches the end, relying on
 * the decoder to move forward by at least one byte even when it fails.
 */
#include "sessions/text.hpp"

namespace sessions {

// `i` must be below `s.size()`. On failure `cp` may hold a partial value and must not be used.
bool next_code_point(std::string_view s, std::size_t& i, char32_t& cp) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    std::size_t len = 0;
    // Smallest value that needs this length; it exposes overlong forms.
    char32_t min = 0;
    if (b0 < 0x80) {
        cp = b0;
        ++i;
        return true;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        ++i;
        return false;
    }
    if (i + len > s.size()) {
        ++i;
        return false;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return false;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past the Unicode range and
    // surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return false;
    }
    i += len;
    return true;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    char32_t cp;
    while (i < s.size())
        if (!next_code_point(s, i, cp)) return false;
    return true;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
    // Leading: stop at the first code point that is not white space.
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t next = begin;
        char32_t cp;
        if (!next_code_point(s, next, cp) || !is_white_space(cp)) break;
        begin = next;
    }
    // Trailing: walk forward, remembering where the last non-blank ended.
    std::size_t end = begin;
    std::size_t i = begin;
    while (i < s.size()) {
        char32_t cp;
        bool ok = next_code_point(s, i, cp);
        // A malformed byte counts as non-blank and is kept. For " a b  " `begin` is 1 and `end` 4,
        // giving "a b".
        if (!ok || !is_white_space(cp)) end = i;
    }
    return s.substr(begin, end - begin);
}

} // namespace sessions

namespace sessions {
// Adds one replacement per skipped byte, so a cut-off E2 82 yields two.
std::string to_utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        char32_t cp;
        if (next_code_point(s, i, cp))
            out.append(s.substr(start, i - start));
        else
            out += "\xEF\xBF\xBD";
    }
    return out;
}
} // namespace sessions
