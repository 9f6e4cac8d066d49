#pragma once
// The pictures of the envelope editor: a window file's thumbnail (its own
// icon when it has one, else its first frame), one picture per frame, and
// the two built-in shapes.
#include "commands/window/args.hpp"
#include "core/result.hpp"

#include <optional>
#include <string>
#include <vector>

namespace globals {
class AppHandle;
class Services;
} // namespace globals

namespace commands::window {

// A data URL, or none (null) when the file has no icon and no samples.
core::Result<std::optional<std::string>> get_window_thumbnail(const GetWindowThumbnailArgs& args,
                                                              globals::AppHandle& app,
                                                              const globals::Services& services);
core::Result<std::vector<std::string>> get_window_plot_frames(const GetWindowPlotFramesArgs& args,
                                                              const globals::Services& services);
// Three copies of one picture of the "flat" or "gaussian" frame.
core::Result<std::vector<std::string>> get_window_generated_frames(const GetWindowGeneratedFramesArgs& args);

} // namespace commands::window
