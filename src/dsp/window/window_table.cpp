/*
 * Turns raw frames into a shared table in a fixed order: refuse bad shapes, refuse bad values,
 * measure one level per frame, then move the frames into shared constant storage. Levels come from
 * a loudness meter, or from the root mean square when no meter can be made, and both routes end at
 * the same floor. The default table goes through the same checks with one flat frame.
 */
#include "dsp/window/window_table.hpp"

#include "flucoma-bind/loudness.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace dsp::window {

namespace {

// Keeps a silent frame's level above zero; 0.0001 is -80 dB.
constexpr float kLevelFloor = 0.0001f;
// Frames are measured as if they were audio at this rate.
constexpr double kMeterRate = 48000.0;

// "NaN", "inf", "-inf", or the value in its shortest %g form.
std::string value_text(float v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0.0f ? "inf" : "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
}

// The first value of the frames, in frame order, that no envelope can mean;
// its error, or nothing.
std::optional<std::string> value_error(const std::vector<Frame>& frames) {
    for (std::size_t i = 0; i < frames.size(); ++i)
        for (std::size_t j = 0; j < frames[i].size(); ++j) {
            const float v = frames[i][j];
            // Both limits are inclusive, so 2 and -2 pass. A 2.5 at index 3 of frame 0 gives
            // "Window table frame 0 value 3 is 2.5; window values must lie within [-2, 2]".
            if (std::isfinite(v) && std::fabs(v) <= kMaxWindowValue) continue;
            const std::string range = "[" + value_text(-kMaxWindowValue) + ", " + value_text(kMaxWindowValue) + "]";
            return "Window table frame " + std::to_string(i) + " value " + std::to_string(j) + " is " + value_text(v) +
                   (std::isfinite(v) ? "; window values must lie within " + range : "; window values must be finite");
        }
    return std::nullopt;
}

} // namespace

float rms_level(const Frame& frame) {
    double sum = 0.0;
    for (float v : frame) sum += static_cast<double>(v) * v;
    // An empty frame divides by 1 instead of 0, giving a mean of 0 that the floor then raises.
    const float level = static_cast<float>(std::sqrt(sum / static_cast<double>(frame.size() > 0 ? frame.size() : 1)));
    return level > kLevelFloor ? level : kLevelFloor;
}

core::Result<std::shared_ptr<WindowTable>> WindowTable::create(std::vector<Frame> frames) {
    if (frames.empty()) return core::err("Window table must contain at least one frame");
    const std::size_t length = frames.front().size();
    if (length == 0) return core::err("Window table frame size must be > 0");
    for (std::size_t i = 1; i < frames.size(); ++i)
        if (frames[i].size() != length)
            return core::err("Window table frame " + std::to_string(i) + " has size " +
                             std::to_string(frames[i].size()) + ", expected " + std::to_string(length));
    if (auto bad = value_error(frames)) return core::err(std::move(*bad));

    // The constructor is private, so make_shared cannot be used here.
    std::shared_ptr<WindowTable> table(new WindowTable());
    table->levels.reserve(frames.size());
    // One meter sized for the common length serves all the frames, which is why the lengths are
    // checked first.
    auto meter = flucoma_bind::Loudness::create(length, kMeterRate);
    for (const Frame& frame : frames) {
        if (!meter) {
            table->levels.push_back(rms_level(frame));
            continue;
        }
        const auto measured = meter->process_frame(std::span<const float>(frame), false, false);
        const float loudness = static_cast<float>(measured.loudness_db);
        // Decibels to linear amplitude: -20 dB gives 0.1, and minus infinity gives 0, which
        // becomes the floor.
        const float level = std::pow(10.0f, loudness / 20.0f);
        table->levels.push_back(std::isfinite(level) ? (level > kLevelFloor ? level : kLevelFloor) : kLevelFloor);
    }
    table->frame_length = length;
    // The move empties the local frames, so it has to follow the measuring loop.
    table->frames = std::make_shared<const std::vector<Frame>>(std::move(frames));
    return table;
}

WindowTableShare build_default_window_table() {
    auto table = WindowTable::create({Frame(kBuiltInFrameLength, 1.0f)});
    if (!table) {
        std::fputs("default window table invalid\n", stderr);
        std::abort();
    }
    return std::move(table).value();
}

} // namespace dsp::window
