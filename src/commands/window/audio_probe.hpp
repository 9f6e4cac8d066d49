#pragma once
// What an audio window file says about itself before it is decoded: its
// channel count.
#include "core/result.hpp"

#include <string>

namespace commands::window {

struct WindowAudioProbe {
    int channels = 0;
};

// Errors: the system's or the decoding framework's text, "No default audio
// track found in window file.", "Unable to determine channel count for
// window file.".
core::Result<WindowAudioProbe> probe_window_audio(const std::string& path);

} // namespace commands::window
