/*
 * Maps the wire names of the window commands to struct members: args() in each struct returns
 * pairs of name and member pointer, from which the dispatcher fills the struct before the handler
 * runs. Optional members are arguments a caller may leave out, and the handlers choose what
 * happens then. No range is checked here: the morph is clamped where it is stored, while
 * durations, deviation and attenuation are sent on to the audio runtime as given.
 */
#pragma once
// Wire arguments of the window commands. reset_window_table, set_window_flat
// and set_window_gaussian read lib::NoArgs. get_window_thumbnail and
// resolve_window_preset_path also receive the application handle, which is
// never read from the arguments.
#include "lib/dispatch/args.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace commands::window {

// kind is matched exactly, case included: "flat" or "gaussian"; anything else is answered with an
// error.
struct GetWindowGeneratedFramesArgs {
    std::string kind;
    std::optional<uint64_t> width;  // not given: the handler uses 84
    std::optional<uint64_t> height; // not given: the handler uses 84
    static auto args() {
        using A = GetWindowGeneratedFramesArgs;
        return std::tuple{lib::arg("kind", &A::kind), lib::arg("width", &A::width), lib::arg("height", &A::height)};
    }
};

// A size left out goes through the same picture_side fallback as for the generated frames.
struct GetWindowPlotFramesArgs {
    std::string path;
    std::optional<uint64_t> width;
    std::optional<uint64_t> height;
    static auto args() {
        using A = GetWindowPlotFramesArgs;
        return std::tuple{lib::arg("path", &A::path), lib::arg("width", &A::width), lib::arg("height", &A::height)};
    }
};

struct GetWindowThumbnailArgs {
    std::string path;
    static auto args() { return std::tuple{lib::arg("path", &GetWindowThumbnailArgs::path)}; }
};

struct LoadWindowTableArgs {
    std::string path;
    std::optional<float> morph; // not given: the table keeps its built-in morph
    static auto args() {
        using A = LoadWindowTableArgs;
        return std::tuple{lib::arg("path", &A::path), lib::arg("morph", &A::morph)};
    }
};

struct ResolveWindowPresetPathArgs {
    std::string preset;
    static auto args() { return std::tuple{lib::arg("preset", &ResolveWindowPresetPathArgs::preset)}; }
};

struct SetOutputAttenuationArgs {
    float db = 0.0f;
    static auto args() { return std::tuple{lib::arg("db", &SetOutputAttenuationArgs::db)}; }
};

struct SetSegmentBurnFadesArgs {
    bool enabled = false;
    static auto args() { return std::tuple{lib::arg("enabled", &SetSegmentBurnFadesArgs::enabled)}; }
};

struct SetWindowDurationArgs {
    float secs = 0.0f;
    static auto args() { return std::tuple{lib::arg("secs", &SetWindowDurationArgs::secs)}; }
};

struct SetWindowDurationDeviationArgs {
    float deviation = 0.0f;
    static auto args() { return std::tuple{lib::arg("deviation", &SetWindowDurationDeviationArgs::deviation)}; }
};

// Changes the current table in place; unlike the other setters here, its handler sends no audio
// command.
struct SetWindowMorphArgs {
    float morph = 0.0f;
    static auto args() { return std::tuple{lib::arg("morph", &SetWindowMorphArgs::morph)}; }
};

struct SetWindowUseSegmentDurationArgs {
    bool enabled = false;
    static auto args() { return std::tuple{lib::arg("enabled", &SetWindowUseSegmentDurationArgs::enabled)}; }
};

} // namespace commands::window
