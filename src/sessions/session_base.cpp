/*
 * Picks the folder that sessions are extracted into from a short ordered list of candidates. One
 * function only looks and names the folder a load would use, another creates it, and both judge an
 * existing folder by the same ownership and permission test. Nothing is remembered between calls,
 * so the environment and the disk are examined afresh each time.
 */
#include "sessions/session_base.hpp"

#include "sessions/files.hpp"

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace sessions {
namespace {

// "/tmp//" becomes "/tmp", while a lone "/" is kept.
std::string without_trailing_slashes(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// Expects the result of `lstat`, as `stat` would follow a link and hide it. Mode 0755 passes; 0775
// is refused for its group write bit.
std::string refusal_of(const std::string& base, const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return base + " is a symbolic link";
    if (!S_ISDIR(st.st_mode)) return base + " is not a folder";
    if (st.st_uid != ::geteuid()) return base + " belongs to another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return base + " can be written by other users";
    return {};
}

} // namespace

std::vector<std::string> session_base_candidates() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    const std::string dir = without_trailing_slashes((tmp && *tmp) ? tmp : "/tmp");
    std::vector<std::string> out{dir + "/tarvix-sessions", dir + "/tarvix-sessions-" + std::to_string(::geteuid())};
    // Only an absolute one: a relative one would move with the working folder.
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/')
        out.push_back(without_trailing_slashes(run) + "/tarvix-sessions");
    return out;
}

std::string base_refusal(const std::string& base) {
    struct stat st {};
    if (::lstat(base.c_str(), &st) != 0) return base + ": " + os_error_text(errno);
    return refusal_of(base, st);
}

std::string session_base_dir() {
    const std::vector<std::string> candidates = session_base_candidates();
    for (const std::string& base : candidates) {
        // Zeroed, so when `lstat` fails for a reason other than absence the mode is 0, which reads
        // as "not a folder", and the candidate is skipped.
        struct stat st {};
        if (::lstat(base.c_str(), &st) != 0 && errno == ENOENT) return base;
        if (refusal_of(base, st).empty()) return base;
    }
    return candidates.front();
}

core::Result<std::string> make_session_base() {
    std::string reasons;
    for (const std::string& base : session_base_candidates()) {
        const std::size_t slash = base.rfind('/');
        // A failure to make the parents is ignored here because the `mkdir` below then fails and
        // supplies the reason.
        if (slash != std::string::npos && slash > 0) (void)create_dir_all(base.substr(0, slash));
        // Made private at once; an existing one is examined as it is, never changed.
        const int made = ::mkdir(base.c_str(), 0700);
        // Saved at once, before later calls can overwrite `errno`.
        const int code = errno;
        std::string why;
        if (made != 0 && code != EEXIST)
            why = base + ": " + os_error_text(code);
        else
            why = base_refusal(base);
        if (why.empty()) return base;
        reasons += reasons.empty() ? why : "; " + why;
    }
    return core::err("Failed to create session temp dir: " + reasons);
}

} // namespace sessions
