#pragma once
// The frames of a window file. A lowercased extension "wt" or "wtb" names a
// wavetable file (one frame per wave); anything else is audio, one frame of
// its mid samples at the file's own rate.
#include "core/result.hpp"
#include "dsp/window/window_table.hpp"

#include <string>
#include <vector>

namespace commands::window {

using Frames = std::vector<dsp::window::Frame>;

bool is_wavetable_path(const std::string& path);

// For a table: audio must be mono and last at most 8.00 s. A file whose
// header declares more than 60 s is refused before it is decoded, so it
// never reaches the audio cache.
core::Result<Frames> load_window_frames(const std::string& path);

// For pictures: audio of any length and channel count.
core::Result<Frames> picture_frames(const std::string& path);

// "Window file is {:.2}s. Maximum supported window length is 8.00s."
std::string window_length_error(float seconds);

} // namespace commands::window
