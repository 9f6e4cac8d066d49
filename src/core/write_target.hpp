#pragma once
// Where a file the user named is written. Every writer of such files (session
// save, exports, recordings) checks its target here, so all refuse the same.
#include "core/result.hpp"

#include <filesystem>

namespace core {

// The file that writing to `path` replaces: `path` itself or, when it is a
// symbolic link, the file at the end of its links, which may not exist yet.
// The links stay; their target is what gets written. Error: the system's
// text ("Too many levels of symbolic links (os error 40)").
Result<std::filesystem::path> resolve_write_target(const std::filesystem::path& path);

// Refuses a relative path (it would land wherever the working directory is)
// and an existing target, links followed, that is not a regular file: a
// folder, named pipe or device is never written into or renamed over.
// Error: "Unable to create {path}: {reason}", the reason being "Not an
// absolute path", the system's text or one of `not_regular_file_reason`.
Result<void> check_write_target(const std::filesystem::path& path);

} // namespace core
