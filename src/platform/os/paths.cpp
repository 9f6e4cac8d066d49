#include "platform/os/paths.hpp"

namespace platform::os {

namespace fs = std::filesystem;

std::optional<fs::path> executable_folder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe.parent_path();
}

std::optional<fs::path> resource_folder() {
    auto exe = executable_folder();
    if (!exe) return std::nullopt;
    std::error_code ec;
    if (fs::is_directory(*exe / "resources", ec)) return *exe / "resources";
    const fs::path installed = exe->parent_path() / "share" / "tarvix";
    if (fs::is_directory(installed, ec)) return installed;
    return std::nullopt;
}

} // namespace platform::os
