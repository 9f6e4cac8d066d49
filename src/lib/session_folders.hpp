#pragma once
// Start-up's share of the session folders: the folders earlier runs
// extracted and that no running process holds any more are removed.
#include <cstddef>

namespace lib {

// Now, on the calling thread; how many were removed.
std::size_t remove_abandoned_session_folders();
// On the blocking pool, so start-up does not wait for the disk.
void remove_abandoned_session_folders_later();

} // namespace lib
