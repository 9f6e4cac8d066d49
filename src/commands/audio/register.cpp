#include "commands/audio/args.hpp"
#include "commands/audio/handlers.hpp"
#include "core/audio_command/audio_start_failed_event.hpp"
#include "lib/dispatch/registry.hpp"

namespace commands::audio {

void register_commands(lib::Registry& registry) {
    registry.begin_area(lib::Area::Audio);
    // The commands that start an engine; the runtime tells a failed start
    // after they have answered.
    const lib::CommandOptions starts{lib::Mode::Sync, {core::kAudioStartFailedEvent}};
    registry.add<ActivateSourceSlotArgs>("activate_source_slot", &activate_source_slot, starts);
    registry.add<ClearSourceSlotArgs>("clear_source_slot", &clear_source_slot);
    registry.add<lib::NoArgs>("get_output_sample_rate", &get_output_sample_rate);
    // Decoding a whole file runs on the pool, not on the command thread.
    registry.add<GetSliceAudioArgs>("get_slice_audio", &get_slice_audio, {lib::Mode::Async});
    registry.add<LoadSourceSlotArgs>("load_source_slot", &load_source_slot, starts);
    registry.add<PlayPreviewAtArgs>("play_preview_at", &play_preview_at, starts);
    registry.add<PlaySegmentOnceArgs>("play_segment_once", &play_segment_once, starts);
    registry.add<lib::NoArgs>("recovery_poke", &recovery_poke);
    registry.add<lib::NoArgs>("restart_loop_transport", &restart_loop_transport);
    registry.add<lib::NoArgs>("resync_bpm_grid", &resync_bpm_grid);
    registry.add<SetBpmAlignArgs>("set_bpm_align", &set_bpm_align);
    registry.add<SetGlobalBpmArgs>("set_global_bpm", &set_global_bpm);
    registry.add<SetLayerRateArgs>("set_layer_rate", &set_layer_rate);
    registry.add<SetLimiterEnabledArgs>("set_limiter_enabled", &set_limiter_enabled);
    registry.add<SetLoopLevelsArgs>("set_loop_levels", &set_loop_levels);
    registry.add<SetLoopModeArgs>("set_loop_mode", &set_loop_mode);
    registry.add<SetLoopOverlapArgs>("set_loop_overlap", &set_loop_overlap);
    registry.add<SetLoopPansArgs>("set_loop_pans", &set_loop_pans);
    registry.add<SetOneshotZeroCrossSnapArgs>("set_oneshot_zero_cross_snap", &set_oneshot_zero_cross_snap);
    registry.add<SetOversampling2xArgs>("set_oversampling_2x", &set_oversampling_2x);
    registry.add<SetOversamplingModeArgs>("set_oversampling_mode", &set_oversampling_mode);
    registry.add<SetSourceSlotPointsArgs>("set_source_slot_points", &set_source_slot_points);
    registry.add<SetSpatialisationModeArgs>("set_spatialisation_mode", &set_spatialisation_mode);
    registry.add<SetStereoWidthArgs>("set_stereo_width", &set_stereo_width);
    registry.add<StartLoopsArgs>("start_loops", &start_loops, starts);
    registry.add<StartMultiSourceLoopsArgs>("start_multi_source_loops", &start_multi_source_loops, starts);
    registry.add<StartRecordingArgs>("start_recording", &start_recording);
    registry.add<lib::NoArgs>("stop_looping", &stop_looping);
    registry.add<lib::NoArgs>("stop_loops", &stop_loops);
    registry.add<lib::NoArgs>("stop_recording", &stop_recording);
}

} // namespace commands::audio
