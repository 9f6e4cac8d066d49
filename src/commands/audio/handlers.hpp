#pragma once
// The audio command handlers. Each sending handler checks its arguments,
// sends exactly one AudioCommand and answers at once; get_slice_audio and
// get_output_sample_rate answer directly.
#include "commands/audio/args.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <vector>

namespace commands::audio {

// The answer of get_slice_audio: mid samples only.
struct SliceAudio {
    uint32_t sample_rate = 0;
    std::vector<float> samples;
};

core::Result<void> stop_loops(const lib::NoArgs&);
core::Result<void> start_loops(const StartLoopsArgs& a);
core::Result<void> stop_looping(const lib::NoArgs&);
core::Result<void> recovery_poke(const lib::NoArgs&);
core::Result<void> set_bpm_align(const SetBpmAlignArgs& a);
core::Result<void> set_loop_mode(const SetLoopModeArgs& a);
core::Result<void> set_loop_pans(const SetLoopPansArgs& a);
core::Result<void> set_global_bpm(const SetGlobalBpmArgs& a);
core::Result<void> set_layer_rate(const SetLayerRateArgs& a);
core::Result<void> stop_recording(const lib::NoArgs&);
core::Result<SliceAudio> get_slice_audio(const GetSliceAudioArgs& a);
core::Result<void> play_preview_at(const PlayPreviewAtArgs& a);
core::Result<void> resync_bpm_grid(const lib::NoArgs&);
core::Result<void> set_loop_levels(const SetLoopLevelsArgs& a);
core::Result<void> start_recording(const StartRecordingArgs& a);
core::Result<void> load_source_slot(const LoadSourceSlotArgs& a);
core::Result<void> set_loop_overlap(const SetLoopOverlapArgs& a);
core::Result<void> set_stereo_width(const SetStereoWidthArgs& a);
core::Result<void> clear_source_slot(const ClearSourceSlotArgs& a);
core::Result<void> play_segment_once(const PlaySegmentOnceArgs& a);
core::Result<void> set_limiter_enabled(const SetLimiterEnabledArgs& a);
core::Result<void> set_oversampling_2x(const SetOversampling2xArgs& a);
core::Result<void> activate_source_slot(const ActivateSourceSlotArgs& a);
core::Result<void> set_oversampling_mode(const SetOversamplingModeArgs& a);
core::Result<uint32_t> get_output_sample_rate(const lib::NoArgs&);
core::Result<void> restart_loop_transport(const lib::NoArgs&);
core::Result<void> set_source_slot_points(const SetSourceSlotPointsArgs& a);
core::Result<void> set_spatialisation_mode(const SetSpatialisationModeArgs& a);
core::Result<void> start_multi_source_loops(const StartMultiSourceLoopsArgs& a);
core::Result<void> set_oneshot_zero_cross_snap(const SetOneshotZeroCrossSnapArgs& a);

} // namespace commands::audio

template <>
struct core::json::Record<commands::audio::SliceAudio> {
    using T = commands::audio::SliceAudio;
    static constexpr std::string_view name = "SliceAudio";
    static auto fields() { return std::tuple{field("sample_rate", &T::sample_rate), field("samples", &T::samples)}; }
};
