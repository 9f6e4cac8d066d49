#include "platform/os/os_info.hpp"

#include <cstdlib>

#include <sys/utsname.h>

namespace platform::os {

std::optional<std::string> bcp47_from_posix_locale(const std::string& posix) {
    std::string base = posix.substr(0, posix.find_first_of(".@"));
    if (base.empty() || base == "C" || base == "POSIX") return std::nullopt;
    for (char& c : base)
        if (c == '_') c = '-';
    return base;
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
