/*
 * Declares the object that turns audio commands into messages for the audio runtime. Handlers
 * takes its constructor, its reference to the services and its bind helper from SendingHandlers,
 * and adds no data of its own. A method receives one argument record and returns a core::Result
 * that carries either the answer or an error. The JSON record at the end names the fields of
 * SliceAudio, the one struct used as an answer here.
 */
#pragma once
// The audio command handlers. Each sending handler checks its arguments,
// sends exactly one AudioCommand and answers at once; get_slice_audio and
// get_output_sample_rate answer directly.
#include "commands/audio/args.hpp"
#include "commands/audio/send.hpp"
#include "core/audio_command/audio_command.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <vector>

namespace globals {
// A forward declaration is enough, because only a reference to the services is passed through this
// header.
class Services;
}

namespace commands::audio {

// The answer of get_slice_audio: mid samples only.
struct SliceAudio {
    // A default-made answer has rate 0 and no samples, so set a rate before dividing by this
    // field.
    uint32_t sample_rate = 0;
    std::vector<float> samples;
};

// The handlers over the services they were registered with.
class Handlers : public SendingHandlers<Handlers> {
public:
    using SendingHandlers::SendingHandlers;

    // The record stays in the signature although nothing is read from it, because bind calls each
    // method with exactly one argument.
    core::Result<void> stop_loops(const lib::NoArgs&) const;
    core::Result<void> start_loops(const StartLoopsArgs& a) const;
    core::Result<void> stop_looping(const lib::NoArgs&) const;
    core::Result<void> recovery_poke(const lib::NoArgs&) const;
    core::Result<void> set_bpm_align(const SetBpmAlignArgs& a) const;
    core::Result<void> set_loop_mode(const SetLoopModeArgs& a) const;
    core::Result<void> set_loop_pans(const SetLoopPansArgs& a) const;
    core::Result<void> set_global_bpm(const SetGlobalBpmArgs& a) const;
    core::Result<void> set_layer_rate(const SetLayerRateArgs& a) const;
    core::Result<void> stop_recording(const lib::NoArgs&) const;
    // Registered with Mode::Async, so it can run on a pool thread. It works on the copy of
    // Handlers that bind captured.
    core::Result<SliceAudio> get_slice_audio(const GetSliceAudioArgs& a) const;
    core::Result<void> play_preview_at(const PlayPreviewAtArgs& a) const;
    core::Result<void> resync_bpm_grid(const lib::NoArgs&) const;
    core::Result<void> set_loop_levels(const SetLoopLevelsArgs& a) const;
    core::Result<void> start_recording(const StartRecordingArgs& a) const;
    core::Result<void> load_source_slot(const LoadSourceSlotArgs& a) const;
    core::Result<void> set_loop_overlap(const SetLoopOverlapArgs& a) const;
    core::Result<void> set_stereo_width(const SetStereoWidthArgs& a) const;
    core::Result<void> clear_source_slot(const ClearSourceSlotArgs& a) const;
    core::Result<void> play_segment_once(const PlaySegmentOnceArgs& a) const;
    core::Result<void> set_limiter_enabled(const SetLimiterEnabledArgs& a) const;
    core::Result<void> set_oversampling_2x(const SetOversampling2xArgs& a) const;
    core::Result<void> activate_source_slot(const ActivateSourceSlotArgs& a) const;
    core::Result<void> set_oversampling_mode(const SetOversamplingModeArgs& a) const;
    core::Result<uint32_t> get_output_sample_rate(const lib::NoArgs&) const;
    core::Result<void> restart_loop_transport(const lib::NoArgs&) const;
    core::Result<void> set_source_slot_points(const SetSourceSlotPointsArgs& a) const;
    core::Result<void> set_spatialisation_mode(const SetSpatialisationModeArgs& a) const;
    core::Result<void> start_multi_source_loops(const StartMultiSourceLoopsArgs& a) const;
    core::Result<void> set_oneshot_zero_cross_snap(const SetOneshotZeroCrossSnapArgs& a) const;
};

} // namespace commands::audio

// This must be seen before the first use of Record<SliceAudio>: a specialisation declared after an
// implicit instantiation is ill-formed. Keeping it beside the struct ensures that.
template <>
struct core::json::Record<commands::audio::SliceAudio> {
    using T = commands::audio::SliceAudio;
    static constexpr std::string_view name = "SliceAudio";
    // The strings are the JSON keys and do not follow a renamed member.
    static auto fields() { return std::tuple{field("sample_rate", &T::sample_rate), field("samples", &T::samples)}; }
};
