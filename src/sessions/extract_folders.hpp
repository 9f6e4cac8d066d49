#pragma once
// The folders loads extract into, under the session base folder
// (session_base.hpp). A process names the folders it made in one file of
// its own beside them (".owner-{pid}-{n}"), which it keeps locked (flock) for
// as long as it runs: one descriptor however many loads it makes. So the
// folders of a process that has ended can be told from those still in use
// and removed.
//
// Making a folder holds the base folder's lock shared from its mkdir until
// its name is in the owner file; removing abandoned folders holds it
// exclusively, so a folder is never seen unowned in that moment.
#include "core/result.hpp"

#include <cstddef>
#include <string>

namespace sessions {

// A new folder "session-{ms}-{n}" under `base`, exclusive and private, owned
// by this process until it ends. Another process may take the same name in
// the same millisecond; then the next number is tried. Errors:
// "Failed to create session extract dir: {}", "Time error: {}".
core::Result<std::string> create_extract_folder(const std::string& base);

// Removes a folder made by create_extract_folder (a load that failed, or a
// session nothing reads from any more) and its name from the owner file.
void discard_extract_folder(const std::string& folder);

// Removes every folder under `base` (when it is a private folder of this
// user's: session_base.hpp) that a load made and whose process has ended,
// with the owner files of ended processes; also the folders of earlier
// versions that held no lock. Folders of running processes (named in
// a locked owner file, or locked themselves as earlier versions did), and
// anything not owned by this user, are left alone. Returns how many folders
// were removed.
std::size_t remove_abandoned_extract_folders(const std::string& base);

} // namespace sessions
