#include "dsp/window/window_table.hpp"

#include "flucoma-bind/loudness.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace dsp::window {

namespace {

constexpr float kLevelFloor = 0.0001f;
// Frames are measured as if they were audio at this rate.
constexpr double kMeterRate = 48000.0;

float clamp01(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

float lerp_frame(const Frame& a, std::size_t i0, std::size_t i1, float f) { return a[i0] + (a[i1] - a[i0]) * f; }

// Neighbouring indices and the fraction between them for a position in
// [0, 1] over `count` entries.
struct Between {
    std::size_t lo, hi;
    float fraction;
};
Between between(float position01, std::size_t count) {
    const float x = clamp01(position01) * static_cast<float>(count - 1);
    const auto lo = static_cast<std::size_t>(x);
    return {lo, lo + 1 < count ? lo + 1 : count - 1, x - static_cast<float>(lo)};
}

} // namespace

float rms_level(const Frame& frame) {
    double sum = 0.0;
    for (float v : frame) sum += static_cast<double>(v) * v;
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

    std::shared_ptr<WindowTable> table(new WindowTable());
    table->levels.reserve(frames.size());
    auto meter = flucoma_bind::Loudness::create(length, kMeterRate);
    for (const Frame& frame : frames) {
        if (!meter) {
            table->levels.push_back(rms_level(frame));
            continue;
        }
        const auto measured = meter->process_frame(std::span<const float>(frame), false, false);
        const float loudness = static_cast<float>(measured.loudness_db);
        const float level = std::pow(10.0f, loudness / 20.0f);
        table->levels.push_back(std::isfinite(level) ? (level > kLevelFloor ? level : kLevelFloor) : kLevelFloor);
    }
    table->frame_length = length;
    table->frames = std::make_shared<const std::vector<Frame>>(std::move(frames));
    return table;
}

float WindowTable::sample_with_morph(float phase, float morph_position) const {
    const auto& all = *frames;
    if (frame_length < 2) return all[0][0];
    const Between x = between(phase, static_cast<std::size_t>(frame_length));
    if (all.size() == 1) return lerp_frame(all[0], x.lo, x.hi, x.fraction);
    const Between y = between(morph_position, all.size());
    const float a = lerp_frame(all[y.lo], x.lo, x.hi, x.fraction);
    const float b = lerp_frame(all[y.hi], x.lo, x.hi, x.fraction);
    return a + (b - a) * y.fraction;
}

float WindowTable::level_at_morph(float morph_position) const {
    if (levels.size() == 1) return levels[0];
    const Between y = between(morph_position, levels.size());
    return levels[y.lo] + (levels[y.hi] - levels[y.lo]) * y.fraction;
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
