#pragma once
// An errno value in the system's own message form: "No such file or directory (os error 2)".
#include <cstring>
#include <string>

namespace core {

inline std::string os_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

} // namespace core
