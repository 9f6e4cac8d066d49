#include "core/atomic_file.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace core {
namespace {

std::string io_error(int code) {
    // Same shape as the system's own messages: "No such file or directory (os error 2)".
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

bool write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::span<const std::string_view> pieces) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    int fd = -1;
    std::filesystem::path tmp;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = dir / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                     std::to_string(counter.fetch_add(1)));
        // O_EXCL: never reuse or follow an existing name; 0666 lets the umask decide the final mode.
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return err(io_error(errno));
    }
    if (fd < 0) return err(io_error(EEXIST));

    for (std::string_view piece : pieces) {
        if (!write_all(fd, piece)) {
            int code = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return err(io_error(code));
        }
    }
    // On disk before the rename, so a crash never leaves a short file under the final name.
    if (::fsync(fd) != 0) {
        int code = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return err(io_error(code));
    }
    if (::close(fd) != 0) {
        int code = errno;
        ::unlink(tmp.c_str());
        return err(io_error(code));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int code = errno;
        ::unlink(tmp.c_str());
        return err(io_error(code));
    }
    return {};
}

} // namespace core
