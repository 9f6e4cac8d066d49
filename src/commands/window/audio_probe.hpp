#pragma once
// What an audio window file says about itself before it is decoded: its
// channel count and the length its container declares.
#include "core/result.hpp"

#include <optional>
#include <string>

namespace commands::window {

struct WindowAudioProbe {
    int channels = 0;
    // Seconds the container declares; none when it declares no length (an
    // estimate from the bit rate does not count).
    std::optional<float> declared_seconds;
};

// Errors: the system's or the decoding framework's text, "No default audio
// track found in window file.", "Unable to determine channel count for
// window file.".
core::Result<WindowAudioProbe> probe_window_audio(const std::string& path);

} // namespace commands::window
