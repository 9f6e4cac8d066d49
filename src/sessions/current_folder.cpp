#include "sessions/current_folder.hpp"

#include "lib/support/folder_leases.hpp"
#include "sessions/extract_folders.hpp"

#include <mutex>

namespace sessions {
namespace {

std::mutex& current_mutex() {
    static std::mutex m;
    return m;
}

lib::leases::FolderLease& current() {
    static auto* held = new lib::leases::FolderLease();
    return *held;
}

// The previous hold is dropped by the caller, outside the lock: dropping the
// last share removes the folder.
lib::leases::FolderLease exchange(lib::leases::FolderLease next) {
    std::lock_guard lock(current_mutex());
    std::swap(current(), next);
    return next;
}

} // namespace

void make_current_session_folder(const std::string& folder) {
    (void)exchange(lib::leases::hold_folder(folder, [](const std::string& f) { discard_extract_folder(f); }));
}

void release_current_session_folder() { (void)exchange({}); }

} // namespace sessions
