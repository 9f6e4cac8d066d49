#pragma once
// Caller errors (a frame of the wrong length): the program stops with the
// message on standard error.
#include <string>

namespace flucoma_bind {

[[noreturn]] void programming_error(const std::string& message);

} // namespace flucoma_bind
