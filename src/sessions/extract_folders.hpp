#pragma once
// The folders loads extract into, under the shared base folder
// ("tarvix-sessions"): each is locked (flock) by the process that made it
// for as long as that process runs, so the folders of a process that has
// ended can be told from those still in use and removed.
//
// Making a folder holds the base folder's lock shared between its mkdir and
// the folder's own lock; removing abandoned folders holds it exclusively, so
// a folder is never seen unlocked in that moment.
#include "core/result.hpp"

#include <cstddef>
#include <string>

namespace sessions {

// A new folder "session-{ms}-{n}" under `base`, exclusive and private, locked
// by this process until it ends. Another process may take the same name in
// the same millisecond; then the next number is tried. Errors:
// "Failed to create session extract dir: {}", "Time error: {}".
core::Result<std::string> create_extract_folder(const std::string& base);

// Removes a folder made by create_extract_folder (a load that failed) and
// gives up its lock.
void discard_extract_folder(const std::string& folder);

// Removes every folder under `base` that a load made and whose process no
// longer holds it, also those of earlier versions that held no lock; folders
// of running processes, and anything not owned by this user, are left alone.
// Returns how many were removed.
std::size_t remove_abandoned_extract_folders(const std::string& base);

} // namespace sessions
