#include "commands/session/args.hpp"
#include "commands/session/session.hpp"
#include "lib/registry.hpp"

namespace commands::session {

void register_commands(lib::Registry& registry) {
    registry.begin_area(lib::Area::Session);
    registry.add<EstimateSessionArchiveSizeArgs>("estimate_session_archive_size",
                                                 [](const EstimateSessionArchiveSizeArgs& a) {
                                                     return estimate_session_archive_size(a.payload);
                                                 });
    registry.add<LoadSessionArgs>("load_session", [](const LoadSessionArgs& a) { return load_session(a.path); });
    registry.add<SaveSessionArgs>("save_session",
                                  [](const SaveSessionArgs& a) { return save_session(a.path, a.payload); });
}

} // namespace commands::session
