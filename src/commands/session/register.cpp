#include "commands/session/args.hpp"
#include "commands/session/session.hpp"
#include "globals/services.hpp"
#include "lib/dispatch/registry.hpp"

namespace commands::session {

// All three read whole payloads or archives: they run on the files lane.
void register_commands(lib::Registry& registry, const globals::Services& services) {
    registry.begin_area(lib::Area::Session);
    const lib::CommandOptions files{lib::Lane::Files};
    registry.add<EstimateSessionArchiveSizeArgs>(
        "estimate_session_archive_size",
        [](const EstimateSessionArchiveSizeArgs& a) { return estimate_session_archive_size(a.payload); }, files);
    registry.add<LoadSessionArgs>(
        "load_session", [&services](const LoadSessionArgs& a) { return load_session(a.path, services); }, files);
    registry.add<SaveSessionArgs>(
        "save_session", [](const SaveSessionArgs& a) { return save_session(a.path, a.payload); }, files);
}

} // namespace commands::session
