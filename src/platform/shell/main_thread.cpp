/*
 * Moves closures onto the thread that runs GLib's default main context.
 */
#include "platform/shell/main_thread.hpp"

#include <condition_variable>
#include <mutex>

#include <glib.h>

namespace platform::shell {

// The closure lives on the heap until GLib's destroy callback deletes it. A caller that already
// owns the context has it run inside this call.
void post_to_main(std::function<void()> work) {
    auto* job = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        g_main_context_default(), G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void run_on_main(const std::function<void()>& work) {
    if (g_main_context_is_owner(g_main_context_default())) {
        work();
        return;
    }
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    post_to_main([&] {
        work();
        std::lock_guard lock(mutex);
        done = true;
        // Notified under the lock, so the waiter cannot return and destroy cv while notify_one
        // still uses it.
        cv.notify_one();
    });
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return done; });
}

} // namespace platform::shell
