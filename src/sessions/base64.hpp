#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" fill). Decoding is strict: fill is
// required to a whole group and the last symbol may carry no stray bits.
#include "core/result.hpp"

#include <string>
#include <string_view>

namespace sessions {

std::string base64_encode(std::string_view bytes);
// Errors: "Invalid symbol {byte}, offset {index}.", "Invalid input length.",
// "Invalid last symbol {byte}, offset {index}.", "Invalid padding".
core::Result<std::string> base64_decode(std::string_view text);

} // namespace sessions
