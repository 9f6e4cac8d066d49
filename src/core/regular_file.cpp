/*
 * Classifies a path by the file type in its stat mode, so a failed lookup and a type other than
 * regular both come back as error text.
 */
#include "core/regular_file.hpp"

#include "core/os_error.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace core {

std::string not_regular_file_reason(unsigned mode) {
    if (S_ISREG(mode)) return {};
    if (S_ISDIR(mode)) return os_error_text(EISDIR);
    if (S_ISFIFO(mode)) return "Is a named pipe, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "Is a device, not a regular file";
    if (S_ISSOCK(mode)) return "Is a socket, not a regular file";
    return "Is not a regular file";
}

Result<void> check_regular_file(const std::filesystem::path& path) {
    struct stat st {};
    // errno is read straight away, before another library call can overwrite it.
    if (::stat(path.c_str(), &st) != 0) return err(os_error_text(errno));
    if (std::string reason = not_regular_file_reason(st.st_mode); !reason.empty()) return err(std::move(reason));
    return {};
}

} // namespace core
