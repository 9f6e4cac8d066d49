#pragma once
// Where a preset window file lies: in the resource folder's
// "preset-windows", or, while developing, in a source tree's.
#include "commands/window/args.hpp"
#include "core/result.hpp"

#include <string>

namespace globals {
class AppHandle;
}

namespace commands::window {

// `preset` must be one plain file name: "", ".", "..", or a name holding
// "/" or NUL is "Preset not found: {name}" without any look-up.
core::Result<std::string> resolve_window_preset_path(const ResolveWindowPresetPathArgs& args, globals::AppHandle& app);

} // namespace commands::window
