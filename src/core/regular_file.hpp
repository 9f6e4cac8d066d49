#pragma once
// Whether a path names a regular file, found without opening it: opening a
// named pipe blocks until a writer comes, and reading a device may never end.
#include "core/result.hpp"

#include <filesystem>
#include <string>

namespace core {

// "" when `mode` (a stat mode) is a regular file's, else why it is not one,
// in the system's message style: the system's own text for a folder, "Is a
// directory (os error 21)", and "Is a named pipe, not a regular file", "Is a
// device, not a regular file" or "Is a socket, not a regular file".
std::string not_regular_file_reason(unsigned mode);

// Nothing when `path` names a regular file, symbolic links followed. Error:
// the reason above, or the system's text when the path cannot be looked up
// ("No such file or directory (os error 2)").
Result<void> check_regular_file(const std::filesystem::path& path);

} // namespace core
