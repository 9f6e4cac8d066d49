#pragma once
// The frames of a window file. A lowercased extension "wt" or "wtb" names a
// wavetable file (one frame per wave); anything else is audio, one frame of
// its mid samples at the file's own rate.
#include "core/result.hpp"
#include "dsp/window/window_table.hpp"

#include <string>
#include <vector>

namespace globals {
class Services;
}

namespace commands::window {

using Frames = std::vector<dsp::window::Frame>;

bool is_wavetable_path(const std::string& path);

// Audio window files are decoded only up to 60 s: a file whose header
// declares more is refused before it is decoded, a decode that passes 60 s
// stops there, and neither reaches the audio cache.

// For a table: audio must be mono, last at most 8.00 s and hold only finite
// samples; its decode stays in the audio cache.
core::Result<Frames> load_window_frames(const std::string& path, const globals::Services& services);

// For pictures: audio of any channel count, up to 60 s, decoded without
// joining the cache (a cached record is used).
core::Result<Frames> picture_frames(const std::string& path, const globals::Services& services);

// "Window file is {:.2}s. Maximum supported window length is 8.00s."
std::string window_length_error(float seconds);

} // namespace commands::window
