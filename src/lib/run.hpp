#pragma once
// Program start-up.
#include <cstddef>
#include <functional>

namespace lib {

// Creates the process-wide channels and threads, builds the application
// context, configures the shell and runs its event loop on the calling
// thread. Does not return: the process ends with the loop.
[[noreturn]] void run();

// Runs `work` on a new thread with a stack of `stack_bytes`, named `name`,
// and waits for it. False when the thread cannot be created.
bool run_on_own_thread(std::size_t stack_bytes, const char* name, const std::function<void()>& work);

} // namespace lib
