/*
 * Decides whether the running program sits in a tree it may replace, and replaces that tree by
 * renames. The root found by locate_install is the base for the rest: previous_tree derives the
 * kept tree's name from it, swap_in moves the trees, and discard_previous_tree clears the kept one
 * later. Because the trees are siblings, the renames need write access to the folder holding them,
 * which is checked up front.
 */
#include "platform/updater/install.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::updater {

namespace fs = std::filesystem;

namespace {

// Compares whole path components, so /usr/local is under /usr but /usr2 is not; a folder is under
// itself.
bool under(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
        if (p == path.end() || *p != *f) return false;
    return true;
}

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

} // namespace

core::Result<fs::path> locate_install(const fs::path& executable) {
    std::error_code ec;
    // Resolves symbolic links, so a link elsewhere that points at the program still leads to its
    // real tree.
    const fs::path exe = fs::canonical(executable, ec);
    if (ec) return core::err("cannot find the running program: " + ec.message());
    const fs::path folder = exe.parent_path();
    // Looks beside the program and one level up, for builds that put programs in a subfolder. A
    // failed lookup counts as absent.
    if (fs::exists(folder / "CMakeCache.txt", ec) || fs::exists(folder.parent_path() / "CMakeCache.txt", ec))
        return core::err("This copy runs from a build tree (" + folder.string() +
                         "); updating it would replace the developer's build. Install it with cmake --install to "
                         "use updates.");
    // For /srv/apps/tarvix/bin/tarvix the root is /srv/apps/tarvix.
    const fs::path root = folder.parent_path();
    if (under(root, "/usr") || root == "/" || root == "/opt" || root == "/bin")
        return core::err("This copy is a system install (" + root.string() +
                         "); its files belong to the package manager, which updates it.");
    if (folder.filename() != "bin" || !fs::is_regular_file(root / kInstallMarker, ec))
        return core::err("This copy is not a self-contained install (no " + std::string(kInstallMarker) + " in " +
                         root.string() + "), so it cannot update itself.");
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || st.st_uid != ::geteuid())
        return core::err("This install (" + root.string() + ") belongs to another user, so it cannot update itself.");
    // Renaming the root changes entries of its parent folder, so the parent must be writable, not
    // just the root.
    if (::access(root.parent_path().c_str(), W_OK) != 0)
        return core::err("The folder holding this install (" + root.parent_path().string() +
                         ") is not writable, so it cannot update itself.");
    return root;
}

// /srv/apps/tarvix gives /srv/apps/.tarvix.old. `root` must not end in a slash, or its filename
// would be empty.
fs::path previous_tree(const fs::path& root) { return root.parent_path() / ("." + root.filename().string() + ".old"); }

std::string swap_in(const fs::path& fresh, const fs::path& root) {
    const fs::path old = previous_tree(root);
    std::error_code ec;
    // A folder cannot be renamed onto a non-empty one, so a leftover tree has to go first; a
    // missing one is no error.
    fs::remove_all(old, ec);
    if (ec) return "cannot remove the tree kept from an earlier update: " + ec.message();
    // Both names stay valid throughout where the file system can exchange them.
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) == 0) {
        // Should keeping it fail, the old tree goes with the staging folder.
        (void)::rename(fresh.c_str(), old.c_str());
        return {};
    }
    // These two codes mean that the file system or the kernel lacks the exchange; then two plain
    // renames follow, and `root` is briefly missing between them.
    if (errno != EINVAL && errno != ENOSYS) return os_error("cannot put the update in place");
    if (::rename(root.c_str(), old.c_str()) != 0) return os_error("cannot move the installed program aside");
    if (::rename(fresh.c_str(), root.c_str()) != 0) {
        // The text is built before the rollback, whose rename could overwrite errno.
        std::string error = os_error("cannot put the update in place");
        if (::rename(old.c_str(), root.c_str()) != 0) error += "; the previous install is at " + old.string();
        return error;
    }
    return {};
}

// Failure is ignored: swap_in tries the removal again and reports it.
void discard_previous_tree(const fs::path& root) {
    std::error_code ec;
    fs::remove_all(previous_tree(root), ec);
}

} // namespace platform::updater
