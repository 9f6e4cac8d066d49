#include "sessions/extract_folders.hpp"

#include "sessions/files.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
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

// The folders this process made, with the descriptor that holds each lock:
// closed only when a folder is discarded or the process ends.
std::mutex& held_mutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, int>& held() {
    static auto* folders = new std::map<std::string, int>(); // lives as long as the locks
    return *folders;
}

int open_folder(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

} // namespace

core::Result<std::string> create_extract_folder(const std::string& base) {
    // Without the base lock (a base we cannot open) the folder is still made
    // and locked; only a sweep running in the same instant could miss it.
    BaseLock base_lock(base, LOCK_SH);
    constexpr int kAttempts = 64;
    int code = EEXIST;
    for (int attempt = 0; attempt < kAttempts && code == EEXIST; ++attempt) {
        const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        if (since_epoch.count() < 0) return core::err("Time error: second time provided was later than self");
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
        const uint64_t number = SESSION_COUNTER.fetch_add(1);
        std::string folder =
            base + "/" + std::string(kSessionPrefix) + std::to_string(ms) + "-" + std::to_string(number);
        if (::mkdir(folder.c_str(), 0700) != 0) {
            code = errno;
            continue;
        }
        const int fd = open_folder(folder);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            code = errno;
            if (fd >= 0) ::close(fd);
            ::rmdir(folder.c_str());
            break;
        }
        std::lock_guard lock(held_mutex());
        held()[folder] = fd;
        return folder;
    }
    return core::err("Failed to create session extract dir: " + os_error_text(code));
}

void discard_extract_folder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::lock_guard lock(held_mutex());
    auto it = held().find(folder);
    if (it == held().end()) return;
    ::close(it->second);
    held().erase(it);
}

std::size_t remove_abandoned_extract_folders(const std::string& base) {
    struct stat st {};
    if (::lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0; // none yet, or a planted link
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
        const uid_t me = ::getuid();
        uint64_t renamed = 0;
        while (const dirent* e = ::readdir(dir)) {
            const std::string_view name = e->d_name;
            if (!starts_with(name, kSessionPrefix) && !starts_with(name, kRemovingPrefix)) continue;
            std::string path = base + "/" + std::string(name);
            struct stat est {};
            if (::lstat(path.c_str(), &est) != 0 || !S_ISDIR(est.st_mode) || est.st_uid != me) continue;
            const int fd = open_folder(path);
            if (fd < 0) continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd); // its process still runs
                continue;
            }
            if (starts_with(name, kSessionPrefix)) {
                std::string target = base + "/" + std::string(kRemovingPrefix) + std::to_string(::getpid()) + "-" +
                                     std::to_string(++renamed) + "-" + std::string(name);
                if (::rename(path.c_str(), target.c_str()) == 0) path = std::move(target);
            }
            abandoned.push_back({std::move(path), fd});
        }
        ::closedir(dir);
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
