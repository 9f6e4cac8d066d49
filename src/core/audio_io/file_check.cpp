#include "core/audio_io/file_check.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/audio_io/byte_source.hpp"

namespace core::audio_io {
namespace {

// Empty when `mode` is a regular file, else the refusal.
std::string refusal_for(mode_t mode) {
    if (S_ISREG(mode)) return {};
    if (S_ISDIR(mode)) return directory_error();
    return special_file_error(mode);
}

} // namespace

std::string directory_error() { return os_error_text(EISDIR); }

std::string special_file_error(unsigned mode) {
    const char* kind = S_ISFIFO(mode)   ? "a named pipe"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "an unknown file type";
    return std::string("Not a regular file (") + kind + ")";
}

Result<int> open_regular_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Error{os_error_text(errno)};
    if (std::string refused = refusal_for(st.st_mode); !refused.empty()) return Error{std::move(refused)};

    // Non-blocking, so a pipe swapped in after the stat cannot stall the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Error{os_error_text(errno)};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return Error{os_error_text(e)};
    }
    if (std::string refused = refusal_for(st.st_mode); !refused.empty()) {
        ::close(fd);
        return Error{std::move(refused)};
    }
    // A regular file never blocks, but reads should not see EAGAIN either.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

} // namespace core::audio_io
