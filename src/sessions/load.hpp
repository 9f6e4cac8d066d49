#pragma once
// Reading a session archive: audio, overview and window files are extracted
// into a folder of their own under the session base folder
// ("{base}/session-{ms}-{n}", session_base.hpp), the rest is read in memory.
// A load that fails removes its folder again; a folder that a load filled
// stays, owned by this process, until it is discarded (the session command
// keeps it while its session is current or anything still reads from it:
// current_folder.hpp) or the process ends; the next start-up removes those
// of ended processes (remove_abandoned_extract_folders).
#include "sessions/load_limits.hpp"
#include "sessions/records.hpp"
#include "sessions/session_base.hpp"

#include <functional>
#include <string>

namespace sessions {

// Installs the extracted window file as the current envelope table; its
// outcome does not affect the load.
using InstallWindowTable = std::function<void(const std::string& path)>;

core::Result<SessionLoadResult> load_session(const std::string& path, const InstallWindowTable& install_window_table,
                                             const LoadLimits& limits = {});

// `name` joined to `folder` when it stays inside it (not absolute, never
// climbing above it with ".."); nothing otherwise.
std::optional<std::string> join_inside(const std::string& folder, const std::string& name);

} // namespace sessions
