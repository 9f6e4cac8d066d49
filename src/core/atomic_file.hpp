#pragma once
// Writing a file so that a reader never sees it half-written: the bytes go to
// a new file beside the target, which replaces the target only once complete.
// The finished file has mode 0666 reduced by the process's file-creation mask.
#include "core/result.hpp"

#include <filesystem>
#include <span>
#include <string_view>

namespace core {

// Writes the pieces in order, each with one write-all, then renames over
// `path`. On failure the temporary file is removed and `path` is untouched;
// the error is the I/O error's text.
Result<void> write_file_atomically(const std::filesystem::path& path, std::span<const std::string_view> pieces);

} // namespace core
