#include "sessions/extract_folders.hpp"

#include "sessions/files.hpp"
#include "sessions/session_base.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sessions {
namespace {

std::atomic<uint64_t> SESSION_COUNTER{1};

constexpr std::string_view kSessionPrefix = "session-";
// An abandoned folder is renamed so before it is removed: a removal cut
// short leaves a name the next sweep still recognises.
constexpr std::string_view kRemovingPrefix = "removing-";
constexpr std::string_view kOwnerPrefix = ".owner-";

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

int open_folder(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// This process's owner file in one base folder: locked while the process
// runs, one folder name a line.
struct Owner {
    pid_t pid = 0; // the process that made it: a forked child makes its own
    int fd = -1;
    std::string path;
    std::set<std::string> folders;
};

std::mutex& owners_mutex() {
    static std::mutex m;
    return m;
}
// By base folder. Never destroyed: the locks last as long as the process.
std::map<std::string, Owner>& owners() {
    static auto* all = new std::map<std::string, Owner>();
    return *all;
}

// The owner file of `base` for this process, made and locked on first use.
// Error: errno. Called with the base lock held shared.
int own(const std::string& base, Owner*& out) {
    Owner& owner = owners()[base];
    const pid_t me = ::getpid();
    if (owner.fd >= 0 && owner.pid == me) {
        out = &owner;
        return 0;
    }
    if (owner.fd >= 0) {
        // Inherited across fork: the parent's file and lock stay the parent's.
        ::close(owner.fd);
        owner = Owner{};
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string path = base + "/" + std::string(kOwnerPrefix) + std::to_string(me) + "-" + std::to_string(ms) +
                           "-" + std::to_string(attempt);
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int code = errno;
            ::close(fd);
            ::unlink(path.c_str());
            return code;
        }
        owner.pid = me;
        owner.fd = fd;
        owner.path = std::move(path);
        out = &owner;
        return 0;
    }
    return EEXIST;
}

// The file's lines written afresh. Called with the base lock held shared, so
// a sweep never reads it half-written.
void rewrite(const Owner& owner) {
    std::string text;
    for (const std::string& name : owner.folders) text += name + "\n";
    if (::ftruncate(owner.fd, 0) == 0) (void)write_all(owner.fd, text);
}

// The base folder locked shared or exclusive; closed (and so unlocked) on destruction.
class BaseLock {
public:
    BaseLock(const std::string& base, int how) : fd_(open_folder(base)) {
        if (fd_ < 0) return;
        while (::flock(fd_, how) != 0 && errno == EINTR) {
        }
    }
    ~BaseLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    BaseLock(const BaseLock&) = delete;
    BaseLock& operator=(const BaseLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

// The names an owner file lists.
void read_names(int fd, std::set<std::string>& into) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        into.insert(text.substr(at, end - at));
}

} // namespace

core::Result<std::string> create_extract_folder(const std::string& base) {
    // Without the base lock (a base we cannot open) the folder is still made
    // and owned; only a sweep running in the same instant could miss it.
    BaseLock base_lock(base, LOCK_SH);
    std::lock_guard lock(owners_mutex());
    Owner* owner = nullptr;
    if (const int code = own(base, owner); code != 0)
        return core::err("Failed to create session extract dir: " + os_error_text(code));
    constexpr int kAttempts = 64;
    int code = EEXIST;
    for (int attempt = 0; attempt < kAttempts && code == EEXIST; ++attempt) {
        const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        if (since_epoch.count() < 0) return core::err("Time error: second time provided was later than self");
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
        const uint64_t number = SESSION_COUNTER.fetch_add(1);
        std::string name = std::string(kSessionPrefix) + std::to_string(ms) + "-" + std::to_string(number);
        std::string folder = base + "/" + name;
        if (::mkdir(folder.c_str(), 0700) != 0) {
            code = errno;
            continue;
        }
        if (!write_all(owner->fd, name + "\n")) {
            code = errno;
            ::rmdir(folder.c_str());
            rewrite(*owner); // drops a line cut short
            break;
        }
        owner->folders.insert(std::move(name));
        return folder;
    }
    return core::err("Failed to create session extract dir: " + os_error_text(code));
}

void discard_extract_folder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return;
    const std::string base = folder.substr(0, slash);
    BaseLock base_lock(base, LOCK_SH);
    std::lock_guard lock(owners_mutex());
    auto it = owners().find(base);
    if (it == owners().end() || it->second.pid != ::getpid()) return;
    Owner& owner = it->second;
    owner.folders.erase(folder.substr(slash + 1));
    if (!owner.folders.empty()) {
        rewrite(owner);
        return;
    }
    // Nothing left to keep: the file goes too.
    ::unlink(owner.path.c_str());
    ::close(owner.fd);
    owners().erase(it);
}

std::size_t remove_abandoned_extract_folders(const std::string& base) {
    if (!base_refusal(base).empty()) return 0; // none yet, a planted link, or a folder others can change
    struct Abandoned {
        std::string path;
        int fd;
    };
    std::vector<Abandoned> abandoned;
    {
        BaseLock base_lock(base, LOCK_EX);
        if (!base_lock.held()) return 0;
        DIR* dir = ::opendir(base.c_str());
        if (!dir) return 0;
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
        ::closedir(dir);
        const uid_t me = ::getuid();
        const auto mine = [&](const std::string& path, bool folder) {
            struct stat est {};
            return ::lstat(path.c_str(), &est) == 0 && (folder ? S_ISDIR(est.st_mode) : S_ISREG(est.st_mode)) &&
                   est.st_uid == me;
        };

        // The folders of running processes, from their locked owner files;
        // the files of ended ones go.
        std::set<std::string> in_use;
        for (const std::string& name : names) {
            if (!starts_with(name, kOwnerPrefix)) continue;
            const std::string path = base + "/" + name;
            if (!mine(path, false)) continue;
            const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;
            if (::flock(fd, LOCK_SH | LOCK_NB) == 0)
                ::unlink(path.c_str());
            else
                read_names(fd, in_use);
            ::close(fd);
        }

        uint64_t renamed = 0;
        for (const std::string& name : names) {
            if (!starts_with(name, kSessionPrefix) && !starts_with(name, kRemovingPrefix)) continue;
            if (in_use.count(name)) continue;
            std::string path = base + "/" + name;
            if (!mine(path, true)) continue;
            const int fd = open_folder(path);
            if (fd < 0) continue;
            // Earlier versions locked each folder itself.
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd); // its process still runs
                continue;
            }
            if (starts_with(name, kSessionPrefix)) {
                std::string target = base + "/" + std::string(kRemovingPrefix) + std::to_string(::getpid()) + "-" +
                                     std::to_string(++renamed) + "-" + name;
                if (::rename(path.c_str(), target.c_str()) == 0) path = std::move(target);
            }
            abandoned.push_back({std::move(path), fd});
        }
    }
    // Removed outside the base lock: loads need not wait for the disk.
    std::size_t removed = 0;
    for (const Abandoned& a : abandoned) {
        std::error_code ec;
        std::filesystem::remove_all(a.path, ec);
        if (!ec) ++removed;
        ::close(a.fd);
    }
    return removed;
}

} // namespace sessions
