#pragma once
// File helpers with the system's error texts ("No such file or directory (os error 2)").
#include "core/result.hpp"

#include <cstdint>
#include <string>

namespace sessions {

std::string os_error_text(int code);

// mkdir -p with mode 0777 before the file-creation mask; existing folders
// are fine. Error: the os text.
core::Result<void> create_dir_all(const std::string& path);

// The whole file. Error: "Failed to read {path}: {os error}".
core::Result<std::string> read_to_vec(const std::string& path);

// Size the file system reports, following symbolic links; error: the os text.
core::Result<uint64_t> file_size(const std::string& path);

// The process's file-creation mask, read without changing it.
unsigned current_umask();

} // namespace sessions
