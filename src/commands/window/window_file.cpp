#include "commands/window/window_file.hpp"

#include "commands/window/audio_probe.hpp"
#include "globals/services.hpp"
#include "wt_parser/wt_file.hpp"

#include <cctype>
#include <cstdio>
#include <filesystem>

namespace commands::window {

namespace {

namespace aio = core::audio_io;

constexpr float kMaxWindowSeconds = 8.0f;
// Past this an audio window file is not decoded at all, neither for a table
// nor for a picture: the header's length refuses it before decoding, or the
// decode stops here. A picture of anything longer would say nothing the
// file's first minute does not.
constexpr float kMaxDecodeSeconds = 60.0f;

core::Result<Frames> wavetable_frames(const std::string& path) {
    auto waves = wt_parser::read_wt_file(path);
    if (!waves) return std::move(waves).take_error();
    return std::move(waves->frames);
}

// "Window file is {:.2}s. " or, when only the limit is known,
// "Window file is longer than 60.00s. ", then `rule`.
std::string too_long_error(const aio::TooLong& too_long, const char* rule) {
    char text[160];
    if (too_long.seconds)
        std::snprintf(text, sizeof text, "Window file is %.2fs. %s", static_cast<double>(*too_long.seconds), rule);
    else
        std::snprintf(text, sizeof text, "Window file is longer than %.2fs. %s", static_cast<double>(kMaxDecodeSeconds),
                      rule);
    return text;
}

constexpr const char* kTableRule = "Maximum supported window length is 8.00s.";
constexpr const char* kPictureRule = "Maximum length for window pictures is 60.00s.";

// The file's audio within the decode limit.
core::Result<aio::AudioDataPtr> decoded(const globals::Services& services, const std::string& path,
                                        aio::KeepDecoded keep, const char* rule) {
    auto audio = services.get_audio_within(path, kMaxDecodeSeconds, keep);
    if (auto* error = std::get_if<aio::Error>(&audio)) return std::move(*error);
    if (auto* too_long = std::get_if<aio::TooLong>(&audio)) return core::err(too_long_error(*too_long, rule));
    return std::get<aio::AudioDataPtr>(std::move(audio));
}

} // namespace

bool is_wavetable_path(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    if (ext.empty()) return false;
    ext.erase(0, 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "wt" || ext == "wtb";
}

std::string window_length_error(float seconds) { return too_long_error(aio::TooLong{seconds}, kTableRule); }

core::Result<Frames> load_window_frames(const std::string& path, const globals::Services& services) {
    if (is_wavetable_path(path)) return wavetable_frames(path);

    auto probe = probe_window_audio(path);
    if (!probe) return std::move(probe).take_error();
    if (probe->channels != 1) return core::err("Window file must be mono (1 channel).");

    // Decoded once and kept, like any audio the commands decode.
    auto audio = decoded(services, path, aio::KeepDecoded::Yes, kTableRule);
    if (!audio) return std::move(audio).take_error();
    const float seconds = aio::seconds_of((*audio)->mid.size(), (*audio)->sample_rate);
    if (seconds > kMaxWindowSeconds) return core::err(window_length_error(seconds));
    // The decoder has put 0 in their place; a window made of what is left
    // would not be the file's.
    if ((*audio)->non_finite > 0)
        return core::err("Window file has " + std::to_string((*audio)->non_finite) +
                         " samples that are not finite numbers (NaN or infinity).");
    return Frames{(*audio)->mid};
}

core::Result<Frames> picture_frames(const std::string& path, const globals::Services& services) {
    if (is_wavetable_path(path)) return wavetable_frames(path);
    // A picture is drawn and forgotten: its decode does not stay in the cache.
    auto audio = decoded(services, path, aio::KeepDecoded::No, kPictureRule);
    if (!audio) return std::move(audio).take_error();
    return Frames{(*audio)->mid};
}

} // namespace commands::window
