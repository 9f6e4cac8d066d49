#pragma once
// Installing a loaded session's envelope table through the window
// commands, exactly as the interface would, with no morph.
#include <string>

namespace globals {
class Services;
}

namespace commands::session {

void install_window_table(const std::string& path, const globals::Services& services);

} // namespace commands::session
