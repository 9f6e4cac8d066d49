/*
 * Removes abandoned session folders under each candidate base folder, either directly or as a pool
 * task.
 */
#include "lib/session_folders.hpp"

#include "lib/dispatch/blocking_pool.hpp"
#include "lib/support/log.hpp"
#include "sessions/extract_folders.hpp"
#include "sessions/session_base.hpp"

namespace lib {

std::size_t remove_abandoned_session_folders() {
    std::size_t total = 0;
    for (const std::string& base : sessions::session_base_candidates()) {
        const std::size_t removed = sessions::remove_abandoned_extract_folders(base);
        // If two bases give 2 and 0 removals, one line is logged and 2 is returned.
        if (removed > 0)
            log::get(log::kTargetLib)->info("removed {} session folders of ended runs from {}", removed, base);
        total += removed;
    }
    return total;
}

void remove_abandoned_session_folders_later() {
    // Nobody waits for the count, so the log lines are what reports the result.
    blocking_pool().submit([] { (void)remove_abandoned_session_folders(); });
}

} // namespace lib
