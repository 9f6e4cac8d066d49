#pragma once
#include <string_view>

namespace commands::audio {

// "ping-pong", "ping_pong" and "pingpong", exactly; any other text is
// forward.
inline bool is_pingpong(std::string_view loop_mode) {
    return loop_mode == "ping-pong" || loop_mode == "ping_pong" || loop_mode == "pingpong";
}

} // namespace commands::audio
