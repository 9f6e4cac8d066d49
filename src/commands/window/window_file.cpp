#include "commands/window/window_file.hpp"

#include "commands/window/audio_probe.hpp"
#include "globals/decode_cache.hpp"
#include "wt_parser/wt_file.hpp"

#include <cctype>
#include <cstdio>
#include <filesystem>

namespace commands::window {

namespace {

constexpr float kMaxWindowSeconds = 8.0f;
// Past this declared length a file is not worth decoding just to refuse it.
constexpr float kMaxDeclaredSeconds = 60.0f;

core::Result<Frames> wavetable_frames(const std::string& path) {
    auto waves = wt_parser::read_wt_file(path);
    if (!waves) return std::move(waves).take_error();
    return std::move(waves->frames);
}

core::Result<core::audio_io::AudioDataPtr> decoded(const std::string& path) {
    auto audio = globals::get_audio_cached(path);
    if (!audio) return std::move(audio).take_error();
    return std::move(audio).value();
}

float seconds_of(const core::audio_io::AudioData& audio) {
    const float rate = audio.sample_rate == 0 ? 1.0f : static_cast<float>(audio.sample_rate);
    return static_cast<float>(audio.mid.size()) / rate;
}

} // namespace

bool is_wavetable_path(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    if (ext.empty()) return false;
    ext.erase(0, 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "wt" || ext == "wtb";
}

std::string window_length_error(float seconds) {
    char text[96];
    std::snprintf(text, sizeof text, "Window file is %.2fs. Maximum supported window length is 8.00s.",
                  static_cast<double>(seconds));
    return text;
}

core::Result<Frames> load_window_frames(const std::string& path) {
    if (is_wavetable_path(path)) return wavetable_frames(path);

    auto probe = probe_window_audio(path);
    if (!probe) return std::move(probe).take_error();
    if (probe->channels != 1) return core::err("Window file must be mono (1 channel).");
    if (probe->declared_seconds && *probe->declared_seconds > kMaxDeclaredSeconds)
        return core::err(window_length_error(*probe->declared_seconds));

    auto audio = decoded(path);
    if (!audio) return std::move(audio).take_error();
    const float seconds = seconds_of(**audio);
    if (seconds > kMaxWindowSeconds) return core::err(window_length_error(seconds));
    // The decoder has put 0 in their place; a window made of what is left
    // would not be the file's.
    if ((*audio)->non_finite > 0)
        return core::err("Window file has " + std::to_string((*audio)->non_finite) +
                         " samples that are not finite numbers (NaN or infinity).");
    return Frames{(*audio)->mid};
}

core::Result<Frames> picture_frames(const std::string& path) {
    if (is_wavetable_path(path)) return wavetable_frames(path);
    auto audio = decoded(path);
    if (!audio) return std::move(audio).take_error();
    return Frames{(*audio)->mid};
}

} // namespace commands::window
