/*
 * Collects fixed Linux values, the results of uname and the locale variables into one OsInfo, and
 * looks for a GPU device node in a directory. Failed lookups leave fields empty or answer false.
 */
#include "platform/os/os_info.hpp"

#include <cctype>
#include <cstdlib>
#include <system_error>

#include <sys/utsname.h>

namespace platform::os {

std::optional<std::string> bcp47_from_posix_locale(const std::string& posix) {
    // Cuts off encoding and modifier: "de_DE@euro" gives "de-DE", and "C.UTF-8" counts as "C".
    std::string base = posix.substr(0, posix.find_first_of(".@"));
    if (base.empty() || base == "C" || base == "POSIX") return std::nullopt;
    for (char& c : base)
        if (c == '_') c = '-';
    return base;
}

bool has_gpu_render_node(const std::filesystem::path& dri_dir) {
    std::error_code ec;
    // A missing directory sets ec, which skips the loop.
    for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        constexpr std::string_view prefix = "renderD";
        if (name.size() > prefix.size() && name.starts_with(prefix) &&
            std::isdigit(static_cast<unsigned char>(name[prefix.size()])))
            return true;
    }
    return false;
}

OsInfo current() {
    OsInfo info;
    info.platform = "linux";
    info.os_type = "linux";
    info.family = "unix";
    info.eol = "\n";
    utsname u{};
    if (::uname(&u) == 0) {
        info.arch = u.machine;
        info.version = u.release;
    }
    // The first non-empty variable decides: LC_ALL=C yields no locale even when LANG names one.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            info.locale = bcp47_from_posix_locale(v);
            break;
        }
    }
    return info;
}

} // namespace platform::os
