#pragma once
// Installing a loaded session's envelope table. The window commands own the
// reading and installing of window files; until they are wired in here this
// does nothing, and loading goes on either way.
#include <string>

namespace commands::session {

void install_window_table(const std::string& path);

} // namespace commands::session
