#pragma once
// The answer of the commands that install a table built from frames.
#include "core/json/record.hpp"

#include <cstdint>

namespace commands::window {

struct WindowTableInfo {
    std::uint64_t frame_size = 0; // values per frame
    std::uint64_t frames = 0;     // frame count
};

} // namespace commands::window

template <>
struct core::json::Record<commands::window::WindowTableInfo> {
    static constexpr std::string_view name = "WindowTableInfo";
    static auto fields() {
        using I = commands::window::WindowTableInfo;
        return std::tuple{field("frame_size", &I::frame_size), field("frames", &I::frames)};
    }
};
