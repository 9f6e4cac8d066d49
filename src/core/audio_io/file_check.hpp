#pragma once
// Opening an audio file for reading without ever blocking: named pipes,
// devices and folders are refused before and after the open.
#include <string>

#include "core/audio_io/result.hpp"

namespace core::audio_io {

// "Is a directory" for a folder.
std::string directory_error();
// "Not a regular file (a named pipe)" and the like, for anything else that
// is not a plain file.
std::string special_file_error(unsigned mode);

// A read-only descriptor of the regular file at `path` (close-on-exec,
// blocking reads). The path is looked at first, so a pipe or a device is
// never opened; the descriptor is checked again after the open, so a file
// swapped in between is refused too. Other errors: the operating system's text.
Result<int> open_regular_file(const std::string& path);

} // namespace core::audio_io
