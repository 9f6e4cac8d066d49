#pragma once
// UTF-8 helpers for entry names and the settings normalisation.
#include <string>
#include <string_view>

namespace sessions {

// Decodes the scalar value at `i` and advances past it; false (and one byte
// skipped) on a malformed sequence.
bool next_code_point(std::string_view s, std::size_t& i, char32_t& cp);
bool is_valid_utf8(std::string_view s);
// The Unicode White_Space property.
bool is_white_space(char32_t cp);
std::string_view trim_white_space(std::string_view s);

} // namespace sessions

namespace sessions {
// `s` with every malformed UTF-8 sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view s);
} // namespace sessions
