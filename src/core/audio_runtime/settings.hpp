#pragma once
// The values every new engine receives right after its start, kept current
// by the setter commands. Setters store what they receive (with the few
// exceptions below); the clamps happen when a value reaches an engine, in
// the engine's own controls, which both the setters and the settings push
// call: one rule per value, NaN included.
#include "core/types/audio_params.hpp"

#include <array>
#include <cstdint>

namespace core::audio_runtime {

struct RuntimeSettings {
    std::array<float, core::params::kSlotCount> layer_rates{
        core::params::kLayerRate.fallback, core::params::kLayerRate.fallback, core::params::kLayerRate.fallback,
        core::params::kLayerRate.fallback};
    std::uint64_t max_grains = core::params::kMaxGrains.fallback;
    float cloud_density = core::params::kCloudDensity.fallback;
    float cloud_iris = core::params::kCloudIris.fallback;
    float delay_div = core::params::kDelayDiv.fallback;
    float delay_tone = core::params::kDelayTone.fallback;
    float delay_feedback = core::params::kDelayFeedback.fallback;
    float delay_mix = core::params::kDelayMix.fallback;
    float reverb_send = core::params::kReverbSend.fallback;
    float reverb_mix = core::params::kReverbMix.fallback;
    float bpm = core::params::kBpm.fallback;
    float output_atten_db = core::params::kOutputAttenuationDb.fallback;
    float stereo_width = core::params::kStereoWidth.fallback;
    float window_duration = core::params::kWindowDuration.fallback;
    float window_duration_deviation = core::params::kWindowDeviation.fallback;
    std::uint8_t cloud_cost = core::params::kCloudCost.fallback;
    // 0 = 1x, 1 = 2x, 2 = auto.
    std::uint8_t oversampling_mode = core::params::kOversamplingMode.fallback;
    // 0 none, 1 x position, 2 y position, 3 random; never pushed.
    std::uint8_t spatialisation = 0;
    bool pingpong = false;
    bool loop_overlap = true;
    bool cloud_enabled = false;
    bool bpm_align = false;
    bool zero_cross_snap = false;
    bool limiter_enabled = true;
    bool use_segment_duration = false;
    // Used whenever audio is loaded into a slot or merged; never pushed.
    bool segment_burn_fades = true;

    // The setters whose stored value is not the received one.
    void store_max_grains(std::uint64_t value) {
        max_grains = value < core::params::kMaxGrains.min ? core::params::kMaxGrains.min : value;
    }
    void store_layer_rate(std::uint8_t slot, float rate);
    void store_oversampling_mode(std::uint8_t mode) {
        oversampling_mode = static_cast<std::uint8_t>(core::params::kOversamplingMode.clamp(mode));
    }
    void store_stereo_width(float width);
};

// Slot numbers past the last slot address the last slot.
inline std::uint8_t capped_slot(std::uint64_t slot) {
    return slot > core::params::kLastSlot ? core::params::kLastSlot : static_cast<std::uint8_t>(slot);
}

} // namespace core::audio_runtime
