#include "commands/audio/args.hpp"
#include "lib/registry.hpp"

namespace commands::audio {

// A command gets its handler by turning its declaration into registry.add
// (add_with_app, add_with_state) with the handler.
void register_commands(lib::Registry& registry) {
    registry.begin_area(lib::Area::Audio);
    registry.declare<ActivateSourceSlotArgs>("activate_source_slot");
    registry.declare<ClearSourceSlotArgs>("clear_source_slot");
    registry.declare<lib::NoArgs>("get_output_sample_rate");
    // Decoding a whole file runs on the pool, not on the command thread.
    registry.declare<GetSliceAudioArgs>("get_slice_audio", {lib::Mode::Async});
    registry.declare<LoadSourceSlotArgs>("load_source_slot");
    registry.declare<PlayPreviewAtArgs>("play_preview_at");
    registry.declare<PlaySegmentOnceArgs>("play_segment_once");
    registry.declare<lib::NoArgs>("recovery_poke");
    registry.declare<lib::NoArgs>("restart_loop_transport");
    registry.declare<lib::NoArgs>("resync_bpm_grid");
    registry.declare<SetBpmAlignArgs>("set_bpm_align");
    registry.declare<SetGlobalBpmArgs>("set_global_bpm");
    registry.declare<SetLayerRateArgs>("set_layer_rate");
    registry.declare<SetLimiterEnabledArgs>("set_limiter_enabled");
    registry.declare<SetLoopLevelsArgs>("set_loop_levels");
    registry.declare<SetLoopModeArgs>("set_loop_mode");
    registry.declare<SetLoopOverlapArgs>("set_loop_overlap");
    registry.declare<SetLoopPansArgs>("set_loop_pans");
    registry.declare<SetOneshotZeroCrossSnapArgs>("set_oneshot_zero_cross_snap");
    registry.declare<SetOversampling2xArgs>("set_oversampling_2x");
    registry.declare<SetOversamplingModeArgs>("set_oversampling_mode");
    registry.declare<SetSourceSlotPointsArgs>("set_source_slot_points");
    registry.declare<SetSpatialisationModeArgs>("set_spatialisation_mode");
    registry.declare<SetStereoWidthArgs>("set_stereo_width");
    registry.declare<StartLoopsArgs>("start_loops");
    registry.declare<StartMultiSourceLoopsArgs>("start_multi_source_loops");
    registry.declare<StartRecordingArgs>("start_recording");
    registry.declare<lib::NoArgs>("stop_looping");
    registry.declare<lib::NoArgs>("stop_loops");
    registry.declare<lib::NoArgs>("stop_recording");
}

} // namespace commands::audio
