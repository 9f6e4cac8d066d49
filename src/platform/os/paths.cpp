/*
 * Resolves the /proc/self/exe link to the folder of the running executable, or to nothing on
 * failure.
 */
#include "platform/os/paths.hpp"

namespace platform::os {

namespace fs = std::filesystem;

std::optional<fs::path> executable_folder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe.parent_path();
}

} // namespace platform::os
