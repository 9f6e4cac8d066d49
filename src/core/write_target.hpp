#pragma once
// Where a file the user named is written. Every writer of such files (session
// save, exports, recordings) checks its target here, so all refuse the same.
#include "core/result.hpp"

#include <filesystem>
#include <string>

namespace core {

// The file that writing to `path` replaces: `path` itself or, when it is a
// symbolic link, the file at the end of its links, which may not exist yet.
// The links stay; their target is what gets written. Error: the system's
// text ("Too many levels of symbolic links (os error 40)").
Result<std::filesystem::path> resolve_write_target(const std::filesystem::path& path);

// Why `path` must not be written, "" when it may: a relative path (it would
// land wherever the working directory is) gives "Not an absolute path", and
// an existing target, links followed, that is not a regular file the reason
// of `not_regular_file_reason` (a folder, named pipe or device is never
// written into or renamed over); a failed lookup gives the system's text.
std::string unwritable_target_reason(const std::filesystem::path& path);

// The same refusal as an error: "Unable to create {path}: {reason}".
Result<void> check_write_target(const std::filesystem::path& path);

} // namespace core
