#pragma once
// Reading a session archive: audio, overview and window files are extracted
// into a folder of their own under the system temporary folder
// ("tarvix-sessions/session-{ms}-{n}"), the rest is read in memory. A load
// that fails removes its folder again; a folder that a load filled stays,
// locked by this process, until the process ends, and is removed by the
// next start-up (remove_abandoned_extract_folders).
#include "sessions/load_limits.hpp"
#include "sessions/records.hpp"

#include <functional>
#include <string>

namespace sessions {

// Installs the extracted window file as the current envelope table; its
// outcome does not affect the load.
using InstallWindowTable = std::function<void(const std::string& path)>;

core::Result<SessionLoadResult> load_session(const std::string& path, const InstallWindowTable& install_window_table,
                                             const LoadLimits& limits = {});

// $TMPDIR (or /tmp) joined with "tarvix-sessions".
std::string session_base_dir();

// `name` joined to `folder` when it stays inside it (not absolute, never
// climbing above it with ".."); nothing otherwise.
std::optional<std::string> join_inside(const std::string& folder, const std::string& name);

} // namespace sessions
