/*
 * Small wrappers over POSIX calls that make folders, read whole files and query sizes and the file
 * mask. Failures come back as a core::Result holding the text made from errno, and errno is copied
 * before a further system call can overwrite it.
 */
#include "sessions/files.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace sessions {

std::string os_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Walks the path one slash at a time and makes each prefix: "a/b/c" tries "a", "a/b", then
// "a/b/c". The search starts after the first character, so a leading slash makes no prefix of its
// own, and an empty path succeeds without doing anything.
core::Result<void> create_dir_all(const std::string& path) {
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        const std::string prefix = path.substr(0, pos);
        if (prefix.empty()) continue;
        if (::mkdir(prefix.c_str(), 0777) == 0) continue;
        const int code = errno;
        struct stat st {};
        // EEXIST also comes back for a plain file of that name, so only something stat sees as a
        // folder, links followed, counts as present.
        if (code == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return core::err(os_error_text(code));
    }
    return {};
}

core::Result<std::string> read_to_vec(const std::string& path) {
    const auto fail = [&](int code) { return core::err("Failed to read " + path + ": " + os_error_text(code)); };
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    std::string out;
    try {
        struct stat st {};
        // The size only saves reallocations; the loop reads until end of file, so an outdated size
        // does not cut the text short.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size));
        char buf[1 << 16];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                int code = errno;
                ::close(fd);
                return fail(code);
            }
            if (n == 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return fail(ENOMEM);
    }
    ::close(fd);
    return out;
}

core::Result<uint64_t> file_size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return core::err(os_error_text(errno));
    return static_cast<uint64_t>(st.st_size);
}

unsigned current_umask() {
    // Linux reports the mask in /proc; umask() itself can only be read by
    // setting it, which races with other threads creating files.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) return static_cast<unsigned>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    static std::mutex m;
    // Keeps two callers from interleaving, where the second would read the first one's 022 and
    // then restore that.
    std::lock_guard lock(m);
    mode_t old = ::umask(022);
    ::umask(old);
    return old;
}

} // namespace sessions
