#pragma once
// A failure the program cannot go on from (a thread that cannot start, a
// broken process-wide singleton): the message on standard error, then the
// end.
#include <string_view>

namespace core {

// Writes "fatal: `message`" to standard error and stops the program.
[[noreturn]] void fatal(std::string_view message);

} // namespace core
