#pragma once
// The values every new engine receives right after its start, kept current
// by the setter commands. Setters store what they receive (with the few
// exceptions below); the clamps happen when a value reaches an engine, in
// the engine's own controls, which both the setters and the settings push
// call: one rule per value, NaN included.
#include <array>
#include <cstdint>

namespace core::audio_runtime {

struct RuntimeSettings {
    std::array<float, 4> layer_rates{1.0f, 1.0f, 1.0f, 1.0f};
    std::uint64_t max_grains = 128;
    float cloud_density = 0.25f;
    float cloud_iris = 0.0f;
    float delay_div = 0.5f;
    float delay_tone = 0.5f;
    float delay_feedback = 0.35f;
    float delay_mix = 0.0f;
    float reverb_send = 0.0f;
    float reverb_mix = 0.18f;
    float bpm = 60.0f;
    float output_atten_db = 0.0f;
    float stereo_width = 1.0f;
    float window_duration = 0.5f;
    float window_duration_deviation = 0.0f;
    std::uint8_t cloud_cost = 2;
    // 0 = 1x, 1 = 2x, 2 = auto.
    std::uint8_t oversampling_mode = 0;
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
    void store_max_grains(std::uint64_t value) { max_grains = value < 1 ? 1 : value; }
    void store_layer_rate(std::uint8_t slot, float rate);
    void store_oversampling_mode(std::uint8_t mode) { oversampling_mode = mode > 2 ? 2 : mode; }
    void store_stereo_width(float width);
};

// Slot numbers above 3 address slot 3.
inline std::uint8_t capped_slot(std::uint64_t slot) { return slot > 3 ? 3 : static_cast<std::uint8_t>(slot); }

} // namespace core::audio_runtime
