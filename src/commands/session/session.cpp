/*
 * Forwards the session commands to the sessions library and ties a load to the running
 * application: the session's window table is installed through a callback, and its extract folder
 * becomes the current one.
 */
#include "commands/session/session.hpp"

#include "commands/session/window_table.hpp"
#include "sessions/current_folder.hpp"
#include "sessions/estimate.hpp"
#include "sessions/load.hpp"
#include "sessions/save.hpp"

namespace commands::session {

core::Result<void> save_session(std::string path, SessionSavePayload payload) {
    return sessions::save_session(path, std::move(payload));
}

// The callback reports nothing back to the loader: install_window_table logs a table that cannot
// be installed, so a bad table does not fail the load.
core::Result<SessionLoadResult> load_session(std::string path, const globals::Services& services) {
    auto loaded =
        sessions::load_session(path, [&services](const std::string& table) { install_window_table(table, services); });
    // A failed load leaves the current session as it was.
    if (loaded) sessions::make_current_session_folder(loaded->extract_folder);
    return loaded;
}

core::Result<uint64_t> estimate_session_archive_size(SessionSavePayload payload) {
    return sessions::estimate_archive_size(std::move(payload));
}

} // namespace commands::session
