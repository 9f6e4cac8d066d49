#pragma once
// Writing a file so that a reader never sees it half-written: the bytes go to
// a new file beside the target, which replaces the target only once complete.
// The finished file has mode 0666 reduced by the process's file-creation mask.
// A symbolic link at the target stays: the file it names is replaced.
#include "core/result.hpp"

#include <filesystem>
#include <span>
#include <string_view>

namespace core {

// A file under construction. Streaming writers write into `fd()`, then
// `commit()`; a file dropped without commit is removed and the target stays
// as it was.
class AtomicFile {
public:
    // Creates the temporary file, exclusively, in the folder of the file
    // `path` resolves to, after removing the temporary files of earlier
    // writers to the same target whose process has ended (a writer killed
    // before its commit). An existing target that is not a regular file is
    // refused. Error: the system's text or the reason of
    // `not_regular_file_reason`.
    static Result<AtomicFile> create(const std::filesystem::path& path);

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    ~AtomicFile();

    int fd() const { return fd_; }
    // The file that commit replaces (symbolic links resolved).
    const std::filesystem::path& target() const { return target_; }

    // Syncs the data, renames the file over the target and syncs the folder.
    // On failure the temporary file is removed and the target untouched.
    Result<void> commit();
    // Closes and removes the temporary file.
    void abort();

private:
    AtomicFile(std::filesystem::path target, std::filesystem::path tmp, int fd);

    std::filesystem::path target_;
    std::filesystem::path tmp_;
    int fd_ = -1;
};

// Writes the pieces in order, each with one write-all, then commits. On
// failure `path` is untouched; the error is the I/O error's text.
Result<void> write_file_atomically(const std::filesystem::path& path, std::span<const std::string_view> pieces);

} // namespace core
