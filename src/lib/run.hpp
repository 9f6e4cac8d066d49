#pragma once
// Program start-up.

namespace lib {

// Creates the process-wide channels and threads, builds the application
// context, configures the shell and runs its event loop on the calling
// thread. Does not return: the process ends with the loop.
[[noreturn]] void run();

} // namespace lib
