#include "core/atomic_file.hpp"

#include "core/os_error.hpp"
#include "core/regular_file.hpp"
#include "core/write_target.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace core {
namespace {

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

// ".{name}.tmp-{pid}-{n}", with the name cut short when the whole would pass
// the folder's name limit; cut at a character boundary so listings stay UTF-8.
std::string temporary_name(const std::string& name, const std::filesystem::path& dir, unsigned n) {
    const std::string suffix = ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n);
    long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    if (limit <= 0) limit = NAME_MAX;
    const std::size_t room = static_cast<std::size_t>(limit) - 1 - suffix.size();
    std::size_t keep = std::min(name.size(), room);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return "." + name.substr(0, keep) + suffix;
}

} // namespace

AtomicFile::AtomicFile(std::filesystem::path target, std::filesystem::path tmp, int fd)
    : target_(std::move(target)), tmp_(std::move(tmp)), fd_(fd) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)), tmp_(std::move(other.tmp_)), fd_(other.fd_) {
    other.tmp_.clear();
    other.fd_ = -1;
}

AtomicFile::~AtomicFile() { abort(); }

void AtomicFile::abort() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
    tmp_.clear();
}

Result<AtomicFile> AtomicFile::create(const std::filesystem::path& path) {
    auto resolved = resolve_write_target(path);
    if (!resolved) return std::move(resolved).take_error();
    std::filesystem::path target = std::move(*resolved);
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0)
        if (std::string reason = not_regular_file_reason(st.st_mode); !reason.empty()) return err(std::move(reason));

    static std::atomic<unsigned> counter{0};
    const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const std::string name = target.filename().string();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path tmp = dir / temporary_name(name, dir, counter.fetch_add(1));
        // O_EXCL: never reuse or follow an existing name; 0666 lets the umask decide the final mode.
        const int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return AtomicFile(std::move(target), std::move(tmp), fd);
        if (errno != EEXIST) return err(os_error_text(errno));
    }
    return err(os_error_text(EEXIST));
}

Result<void> AtomicFile::commit() {
    const auto fail = [&](int code) {
        abort();
        return err(os_error_text(code));
    };
    if (fd_ < 0) return err(os_error_text(EBADF));
    // On disk before the rename, so a crash never leaves a short file under the final name.
    if (::fsync(fd_) != 0) return fail(errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(errno);
    if (::rename(tmp_.c_str(), target_.c_str()) != 0) return fail(errno);
    tmp_.clear();
    // The rename itself made durable. It has happened either way, so a folder
    // that cannot be synced (some file systems refuse) is not an error.
    const std::filesystem::path dir = target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
    if (const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
        ::fsync(d);
        ::close(d);
    }
    return {};
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::span<const std::string_view> pieces) {
    auto file = AtomicFile::create(path);
    if (!file) return std::move(file).take_error();
    for (std::string_view piece : pieces)
        if (!write_all(file->fd(), piece)) return err(os_error_text(errno)); // the file removes itself
    return file->commit();
}

} // namespace core
