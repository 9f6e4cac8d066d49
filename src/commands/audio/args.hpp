/*
 * Declares what each audio command reads from the wire. Every struct pairs its fields with a
 * static args() tuple that ties a wire name to a member pointer, so a member can be renamed freely
 * while its string stays the same. Wire names are camelCase where members are snake_case. Ranges
 * are not checked here: the handlers refuse bad slots and clamp numbers such as tempo, rate and
 * width, so a filled struct is not yet a valid request.
 */
#pragma once
// Wire arguments of the audio commands, in reading order. Commands without
// arguments (get_output_sample_rate, recovery_poke, restart_loop_transport,
// resync_bpm_grid, stop_looping, stop_loops, stop_recording) read lib::NoArgs.
#include "core/audio_command/multi_source_slot.hpp"
#include "core/json/analysis_records.hpp"
#include "lib/dispatch/args.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace commands::audio {

using analysis_types::Point;
using analysis_types::Segment;

using core::MultiSourceSlot;

// The handler refuses slots above 3 and clamps the fade time, whether given or defaulted.
struct ActivateSourceSlotArgs {
    uint8_t slot = 0;
    std::optional<uint32_t> fade_ms; // not given: the handler uses 40 ms
    static auto args() {
        using A = ActivateSourceSlotArgs;
        return std::tuple{lib::arg("slot", &A::slot), lib::arg("fadeMs", &A::fade_ms)};
    }
};

struct ClearSourceSlotArgs {
    uint8_t slot = 0;
    static auto args() { return std::tuple{lib::arg("slot", &ClearSourceSlotArgs::slot)}; }
};

// The segment is a start and an end index into the file's mid samples, with the end excluded. A
// segment that is empty, reversed or past the end yields no samples but still a successful reply.
struct GetSliceAudioArgs {
    std::string path;
    Segment segment;
    static auto args() {
        using A = GetSliceAudioArgs;
        return std::tuple{lib::arg("path", &A::path), lib::arg("segment", &A::segment)};
    }
};

// Carries all that a slot needs in one message. An absent rms, points or pans list is passed on as
// absent, which is different from an empty list.
struct LoadSourceSlotArgs {
    uint8_t slot = 0;
    std::string path;
    std::vector<Segment> segments;
    std::optional<std::vector<float>> rms;
    std::optional<std::vector<Point>> points;
    std::optional<std::vector<float>> pans;
    // The handler reduces this text to a ping-pong flag through is_pingpong.
    std::string loop_mode;
    // The only argument here that declares a wire default with or_default; the initialisers of the
    // other fields merely give a fresh struct defined values.
    bool activate = false;
    static auto args() {
        using A = LoadSourceSlotArgs;
        return std::tuple{lib::arg("slot", &A::slot),          lib::arg("path", &A::path),
                          lib::arg("segments", &A::segments),  lib::arg("rms", &A::rms),
                          lib::arg("points", &A::points),      lib::arg("pans", &A::pans),
                          lib::arg("loopMode", &A::loop_mode), lib::arg("activate", &A::activate).or_default(false)};
    }
};

struct PlayPreviewAtArgs {
    std::string path;
    float position = 0.0f;
    uint32_t duration_ms = 0;
    static auto args() {
        using A = PlayPreviewAtArgs;
        return std::tuple{lib::arg("path", &A::path), lib::arg("position", &A::position),
                          lib::arg("durationMs", &A::duration_ms)};
    }
};

// The slot is checked against the same 0 to 3 range as the source slots, and the gain is clamped
// after its fallback is filled in.
struct PlaySegmentOnceArgs {
    uint8_t slot = 0;
    std::string path;
    Segment segment;
    std::optional<float> gain; // not given: the handler uses 1
    static auto args() {
        using A = PlaySegmentOnceArgs;
        return std::tuple{lib::arg("slot", &A::slot), lib::arg("path", &A::path), lib::arg("segment", &A::segment),
                          lib::arg("gain", &A::gain)};
    }
};

struct SetBpmAlignArgs {
    bool enabled = false;
    static auto args() { return std::tuple{lib::arg("enabled", &SetBpmAlignArgs::enabled)}; }
};

// NaN and infinities are refused with an error; finite values outside the tempo range are clamped
// to it.
struct SetGlobalBpmArgs {
    float bpm = 0.0f;
    static auto args() { return std::tuple{lib::arg("bpm", &SetGlobalBpmArgs::bpm)}; }
};

// The slot is checked first and then the rate, so a request that is wrong in both gets the slot
// error.
struct SetLayerRateArgs {
    uint8_t slot = 0;
    float rate = 0.0f;
    static auto args() {
        using A = SetLayerRateArgs;
        return std::tuple{lib::arg("slot", &A::slot), lib::arg("rate", &A::rate)};
    }
};

struct SetLimiterEnabledArgs {
    bool enabled = false;
    static auto args() { return std::tuple{lib::arg("enabled", &SetLimiterEnabledArgs::enabled)}; }
};

struct SetLoopLevelsArgs {
    std::vector<float> levels;
    static auto args() { return std::tuple{lib::arg("levels", &SetLoopLevelsArgs::levels)}; }
};

struct SetLoopModeArgs {
    std::string loop_mode;
    static auto args() { return std::tuple{lib::arg("loopMode", &SetLoopModeArgs::loop_mode)}; }
};

struct SetLoopOverlapArgs {
    bool enabled = false;
    static auto args() { return std::tuple{lib::arg("enabled", &SetLoopOverlapArgs::enabled)}; }
};

struct SetLoopPansArgs {
    std::vector<float> pans;
    static auto args() { return std::tuple{lib::arg("pans", &SetLoopPansArgs::pans)}; }
};

struct SetOneshotZeroCrossSnapArgs {
    bool enabled = false;
    static auto args() { return std::tuple{lib::arg("enabled", &SetOneshotZeroCrossSnapArgs::enabled)}; }
};

// A plain on/off switch with its own audio command, separate from the three-way mode below.
struct SetOversampling2xArgs {
    bool enabled = false;
    static auto args() { return std::tuple{lib::arg("enabled", &SetOversampling2xArgs::enabled)}; }
};

// Accepts exactly "1x", "2x" or "auto"; other text, including "2X", is an error and leaves the
// current mode alone.
struct SetOversamplingModeArgs {
    std::string mode;
    static auto args() { return std::tuple{lib::arg("mode", &SetOversamplingModeArgs::mode)}; }
};

// Replaces the points of one slot without resending its path or segments.
struct SetSourceSlotPointsArgs {
    uint8_t slot = 0;
    std::vector<Point> points;
    static auto args() {
        using A = SetSourceSlotPointsArgs;
        return std::tuple{lib::arg("slot", &A::slot), lib::arg("points", &A::points)};
    }
};

// Passed on as text, unlike the oversampling mode, which the handler turns into a number.
struct SetSpatialisationModeArgs {
    std::string mode;
    static auto args() { return std::tuple{lib::arg("mode", &SetSpatialisationModeArgs::mode)}; }
};

// The initial 0 is only a placeholder for a fresh struct; the handler refuses non-finite widths
// and clamps the rest.
struct SetStereoWidthArgs {
    float width = 0.0f;
    static auto args() { return std::tuple{lib::arg("width", &SetStereoWidthArgs::width)}; }
};

// The same material as LoadSourceSlotArgs, but without a slot or an activate flag.
struct StartLoopsArgs {
    std::string path;
    std::vector<Segment> segments;
    std::optional<std::vector<float>> rms;
    std::optional<std::vector<Point>> points;
    std::optional<std::vector<float>> pans;
    std::string loop_mode;
    static auto args() {
        using A = StartLoopsArgs;
        return std::tuple{lib::arg("path", &A::path), lib::arg("segments", &A::segments),
                          lib::arg("rms", &A::rms),   lib::arg("points", &A::points),
                          lib::arg("pans", &A::pans), lib::arg("loopMode", &A::loop_mode)};
    }
};

// An empty source list is refused by the handler; the loop mode applies to the whole set, not to a
// single source.
struct StartMultiSourceLoopsArgs {
    std::vector<MultiSourceSlot> sources;
    std::string loop_mode;
    static auto args() {
        using A = StartMultiSourceLoopsArgs;
        return std::tuple{lib::arg("sources", &A::sources), lib::arg("loopMode", &A::loop_mode)};
    }
};

struct StartRecordingArgs {
    std::string output_path;
    static auto args() { return std::tuple{lib::arg("outputPath", &StartRecordingArgs::output_path)}; }
};

} // namespace commands::audio
