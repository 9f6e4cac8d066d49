/*
 * Fills the registry with the audio commands. Each entry ties a wire name to an argument record
 * type and to a Handlers method bound to the services. The area is opened before the first entry,
 * and the entries then follow in alphabetical order of their names. The third argument, where
 * present, sets how the command runs or which event it can lead to.
 */
#include "commands/audio/args.hpp"
#include "commands/audio/handlers.hpp"
#include "core/audio_command/audio_start_failed_event.hpp"
#include "lib/dispatch/registry.hpp"

namespace commands::audio {

void register_commands(lib::Registry& registry, const globals::Services& services) {
    // This object may go out of scope at the end of the function, because bind copies it into each
    // closure. The copies still refer to `services`, which must therefore live as long as the
    // registry can call them.
    const Handlers h(services);
    registry.begin_area(lib::Area::Audio);
    // The commands that start an engine; the runtime tells a failed start
    // after they have answered.
    const lib::CommandOptions starts{lib::Mode::Sync, {core::kAudioStartFailedEvent}};
    // The record type has to be spelled out: bind returns a generic lambda that takes any
    // argument, so nothing could be deduced from it. It must match the parameter of the method
    // named in the same line.
    registry.add<ActivateSourceSlotArgs>("activate_source_slot", h.bind(&Handlers::activate_source_slot), starts);
    registry.add<ClearSourceSlotArgs>("clear_source_slot", h.bind(&Handlers::clear_source_slot));
    registry.add<lib::NoArgs>("get_output_sample_rate", h.bind(&Handlers::get_output_sample_rate));
    // Decoding a whole file runs on the pool, not on the command thread.
    registry.add<GetSliceAudioArgs>("get_slice_audio", h.bind(&Handlers::get_slice_audio), {lib::Mode::Async});
    registry.add<LoadSourceSlotArgs>("load_source_slot", h.bind(&Handlers::load_source_slot), starts);
    registry.add<PlayPreviewAtArgs>("play_preview_at", h.bind(&Handlers::play_preview_at), starts);
    registry.add<PlaySegmentOnceArgs>("play_segment_once", h.bind(&Handlers::play_segment_once), starts);
    // A command without arguments still names a record, lib::NoArgs, since the bound lambda always
    // takes one.
    registry.add<lib::NoArgs>("recovery_poke", h.bind(&Handlers::recovery_poke));
    registry.add<lib::NoArgs>("restart_loop_transport", h.bind(&Handlers::restart_loop_transport));
    registry.add<lib::NoArgs>("resync_bpm_grid", h.bind(&Handlers::resync_bpm_grid));
    registry.add<SetBpmAlignArgs>("set_bpm_align", h.bind(&Handlers::set_bpm_align));
    registry.add<SetGlobalBpmArgs>("set_global_bpm", h.bind(&Handlers::set_global_bpm));
    registry.add<SetLayerRateArgs>("set_layer_rate", h.bind(&Handlers::set_layer_rate));
    registry.add<SetLimiterEnabledArgs>("set_limiter_enabled", h.bind(&Handlers::set_limiter_enabled));
    registry.add<SetLoopLevelsArgs>("set_loop_levels", h.bind(&Handlers::set_loop_levels));
    registry.add<SetLoopModeArgs>("set_loop_mode", h.bind(&Handlers::set_loop_mode));
    registry.add<SetLoopOverlapArgs>("set_loop_overlap", h.bind(&Handlers::set_loop_overlap));
    registry.add<SetLoopPansArgs>("set_loop_pans", h.bind(&Handlers::set_loop_pans));
    registry.add<SetOneshotZeroCrossSnapArgs>("set_oneshot_zero_cross_snap",
                                              h.bind(&Handlers::set_oneshot_zero_cross_snap));
    registry.add<SetOversampling2xArgs>("set_oversampling_2x", h.bind(&Handlers::set_oversampling_2x));
    registry.add<SetOversamplingModeArgs>("set_oversampling_mode", h.bind(&Handlers::set_oversampling_mode));
    registry.add<SetSourceSlotPointsArgs>("set_source_slot_points", h.bind(&Handlers::set_source_slot_points));
    registry.add<SetSpatialisationModeArgs>("set_spatialisation_mode", h.bind(&Handlers::set_spatialisation_mode));
    registry.add<SetStereoWidthArgs>("set_stereo_width", h.bind(&Handlers::set_stereo_width));
    registry.add<StartLoopsArgs>("start_loops", h.bind(&Handlers::start_loops), starts);
    registry.add<StartMultiSourceLoopsArgs>("start_multi_source_loops", h.bind(&Handlers::start_multi_source_loops),
                                            starts);
    // Carries no `starts`, unlike start_loops and start_multi_source_loops, so the start-failed
    // event is not declared for it.
    registry.add<StartRecordingArgs>("start_recording", h.bind(&Handlers::start_recording));
    registry.add<lib::NoArgs>("stop_looping", h.bind(&Handlers::stop_looping));
    registry.add<lib::NoArgs>("stop_loops", h.bind(&Handlers::stop_loops));
    registry.add<lib::NoArgs>("stop_recording", h.bind(&Handlers::stop_recording));
}

} // namespace commands::audio
