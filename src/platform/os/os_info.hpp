#pragma once
// Facts about the operating system the interface asks for.
#include <filesystem>
#include <optional>
#include <string>

namespace platform::os {

struct OsInfo {
    std::string platform;              // "linux"
    std::string os_type;               // "linux"
    std::string family;                // "unix"
    std::string arch;                  // "x86_64", "aarch64", ...
    std::string version;               // kernel release
    std::string exe_extension;         // "" on Linux
    std::string eol;                   // "\n"
    std::optional<std::string> locale; // BCP 47 ("en-US"), when the environment names one
};

OsInfo current();

// "en_US.UTF-8" -> "en-US"; "C" and "POSIX" -> nothing.
std::optional<std::string> bcp47_from_posix_locale(const std::string& posix);

// Whether `dri_dir` holds a DRM render node (renderD<n>), through which GL
// reaches a GPU; without one GL renders on the processor.
bool has_gpu_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

} // namespace platform::os
