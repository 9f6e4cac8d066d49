#include "commands/session/window_table.hpp"

#include "commands/window/table_commands.hpp"

namespace commands::session {

void install_window_table(const std::string& path) {
    // A window file that does not load leaves the current table; the
    // session loads either way.
    (void)commands::window::load_window_table(path, std::nullopt);
}

} // namespace commands::session
