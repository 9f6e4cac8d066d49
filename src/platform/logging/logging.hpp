#pragma once
// Process logging: standard error and a file under $XDG_STATE_HOME/tarvix/,
// maximum level Info.
#include <string>

namespace platform::logging {

// Installs the default logger; safe to call more than once. Returns the log
// file path, or "" when only standard error could be used.
std::string init();

} // namespace platform::logging
