#include "commands/session/window_table.hpp"

namespace commands::session {

void install_window_table(const std::string& path) {
    // To become commands::window::load_window_table(path, no morph), its answer ignored.
    (void)path;
}

} // namespace commands::session
