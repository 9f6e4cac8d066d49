#include "core/atomic_file.hpp"

#include "core/os_error.hpp"
#include "core/regular_file.hpp"
#include "core/write_target.hpp"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

constexpr std::string_view kTmpMark = ".tmp-";

// ".{name}.tmp-{pid}-{n}", with the name cut short when the whole would pass
// the folder's name limit; cut at a character boundary so listings stay UTF-8.
std::string temporary_name(const std::string& name, const std::filesystem::path& dir, pid_t pid, unsigned n) {
    const std::string suffix = std::string(kTmpMark) + std::to_string(pid) + "-" + std::to_string(n);
    long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    if (limit <= 0) limit = NAME_MAX;
    const std::size_t room = static_cast<std::size_t>(limit) - 1 - suffix.size();
    std::size_t keep = std::min(name.size(), room);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return "." + name.substr(0, keep) + suffix;
}

// Whether `entry` is a temporary file that a writer to `name` in `dir` made
// in a process that has ended.
bool is_leftover(std::string_view entry, const std::string& name, const std::filesystem::path& dir) {
    const std::size_t mark = entry.rfind(kTmpMark);
    if (entry.empty() || entry[0] != '.' || mark == std::string_view::npos) return false;
    const char* p = entry.data() + mark + kTmpMark.size();
    const char* end = entry.data() + entry.size();
    long long pid = 0;
    unsigned n = 0;
    auto r = std::from_chars(p, end, pid);
    if (r.ec != std::errc() || r.ptr == end || *r.ptr != '-' || pid <= 0 || pid > INT_MAX) return false;
    r = std::from_chars(r.ptr + 1, end, n);
    if (r.ec != std::errc() || r.ptr != end) return false;
    // Exactly the name such a writer makes: no look-alike, no other target's.
    if (temporary_name(name, dir, static_cast<pid_t>(pid), n) != entry) return false;
    return static_cast<pid_t>(pid) != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes what writers to `name` left in `dir` when their process ended
// before the commit: regular files of this user with the writer's own
// naming, whose process no longer runs and which nobody holds locked.
void remove_leftovers(const std::filesystem::path& dir, const std::string& name) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> found;
    while (const dirent* e = ::readdir(d))
        if (is_leftover(e->d_name, name, dir)) found.emplace_back(e->d_name);
    ::closedir(d);
    for (const std::string& entry : found) {
        const std::filesystem::path path = dir / entry;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // The lock: a writer whose process this one cannot see still holds it.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.c_str());
        ::close(fd);
    }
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
    remove_leftovers(dir, name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path tmp = dir / temporary_name(name, dir, ::getpid(), counter.fetch_add(1));
        // O_EXCL: never reuse or follow an existing name; 0666 lets the umask decide the final mode.
        const int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // Held until the file is closed, so that no other writer takes it for a leftover.
            (void)::flock(fd, LOCK_EX | LOCK_NB);
            return AtomicFile(std::move(target), std::move(tmp), fd);
        }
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
