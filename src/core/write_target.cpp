#include "core/write_target.hpp"

#include "core/os_error.hpp"
#include "core/regular_file.hpp"

#include <cerrno>
#include <climits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace core {

Result<std::filesystem::path> resolve_write_target(const std::filesystem::path& path) {
    std::filesystem::path at = path;
    // The kernel's own limit on links followed in one lookup.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        // Missing (or unreachable: creating it reports why) and not-a-link both end the walk.
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(at.c_str(), link.data(), link.size());
        if (n < 0) return err(os_error_text(errno));
        link.resize(static_cast<std::size_t>(n));
        const std::filesystem::path next(link);
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return err(os_error_text(ELOOP));
}

std::string unwritable_target_reason(const std::filesystem::path& path) {
    if (!path.is_absolute()) return "Not an absolute path";
    auto target = resolve_write_target(path);
    if (!target) return target.error();
    struct stat st {};
    // A target that cannot be looked up is left to the creation, which reports why.
    if (::stat(target->c_str(), &st) != 0) return {};
    return not_regular_file_reason(st.st_mode);
}

Result<void> check_write_target(const std::filesystem::path& path) {
    if (std::string reason = unwritable_target_reason(path); !reason.empty())
        return err("Unable to create " + path.string() + ": " + reason);
    return {};
}

} // namespace core
