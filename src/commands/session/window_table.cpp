#include "commands/session/window_table.hpp"

#include "commands/window/table_commands.hpp"
#include "lib/support/log.hpp"

namespace commands::session {

void install_window_table(const std::string& path, const globals::Services& services) {
    // A window file that does not load leaves the current table; the
    // session loads either way, and the log says why the table stayed.
    auto installed = commands::window::load_window_table(path, std::nullopt, services);
    if (!installed)
        lib::log::get("sorvel_app_lib::commands::session")
            ->warn("session window table {} not installed: {}", path, installed.error());
}

} // namespace commands::session
