#pragma once
// Hops between other threads and the GTK main loop.
#include <functional>

namespace platform::shell {

// Queues `work` on the default main context; returns at once.
void post_to_main(std::function<void()> work);

// Runs `work` on the main context and waits for it (directly when already there).
void run_on_main(const std::function<void()>& work);

} // namespace platform::shell
