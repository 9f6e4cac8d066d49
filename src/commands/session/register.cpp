#include "commands/session/args.hpp"
#include "commands/session/session.hpp"
#include "globals/services.hpp"
#include "lib/dispatch/registry.hpp"

namespace commands::session {

// All three read whole payloads or archives: they run on the files lane.
// The calls are qualified: argument lookup would also find the archive
// functions of the same names in `sessions`.
void register_commands(lib::Registry& registry, const globals::Services& services) {
    registry.begin_area(lib::Area::Session);
    const lib::CommandOptions files{lib::Lane::Files};
    registry.add<EstimateSessionArchiveSizeArgs>(
        "estimate_session_archive_size",
        [](const EstimateSessionArchiveSizeArgs& a) { return session::estimate_session_archive_size(a.payload); },
        files);
    registry.add<LoadSessionArgs>(
        "load_session", [&services](const LoadSessionArgs& a) { return session::load_session(a.path, services); },
        files);
    registry.add<SaveSessionArgs>(
        "save_session", [](const SaveSessionArgs& a) { return session::save_session(a.path, a.payload); }, files);
}

} // namespace commands::session
