#include "core/audio_runtime/settings.hpp"

#include <algorithm>
#include <cmath>

namespace core::audio_runtime {

void RuntimeSettings::store_layer_rate(std::uint8_t slot, float rate) {
    layer_rates[capped_slot(slot)] = std::clamp(rate, 0.01f, 4.0f);
}

void RuntimeSettings::store_stereo_width(float width) { stereo_width = std::clamp(width, 0.0f, 2.0f); }

float clamp_unit(float x) { return std::clamp(x, 0.0f, 1.0f); }

std::uint8_t applied_cloud_cost(std::uint8_t cost) { return cost == 0 ? 1 : std::min<std::uint8_t>(cost, 3); }

std::uint8_t applied_cloud_iris(float iris) {
    const float x = std::trunc(clamp_unit(iris) * 255.0f);
    if (!(x > 0.0f)) return 0;
    return x >= 255.0f ? 255 : static_cast<std::uint8_t>(x);
}

std::uint16_t applied_max_grains(std::uint64_t max_grains) {
    if (max_grains == 0) return 1;
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(max_grains, 256));
}

float applied_bpm(float bpm) { return std::isfinite(bpm) ? std::clamp(bpm, 1.0f, 480.0f) : 60.0f; }

float applied_layer_rate(float rate) { return std::isfinite(rate) ? std::clamp(rate, 0.01f, 4.0f) : 1.0f; }

float applied_output_gain(float db) {
    // NaN stays NaN through the clamp; the engine's gain must stay a number.
    const float d = std::isnan(db) ? 0.0f : std::clamp(db, -24.0f, 0.0f);
    return std::pow(10.0f, d / 20.0f);
}

float applied_stereo_width(float width) { return std::isfinite(width) ? std::clamp(width, 0.0f, 2.0f) : 1.0f; }

float applied_window_duration(float secs) { return secs > 0.01f ? secs : 0.01f; }

float applied_density_gain(float density) {
    const float x = clamp_unit(density);
    if (!(x > 0.3f)) return 1.0f;
    return std::pow(10.0f, -9.0f / 20.0f * std::clamp((x - 0.3f) / 0.7f, 0.0f, 1.0f));
}

float delay_seconds(float div, float bpm) {
    const float beat = bpm > 480.0f ? 0.125f : 60.0f / std::max(bpm, 1.0f);
    return std::exp2(5.0f * div) / 8.0f * beat;
}

} // namespace core::audio_runtime
