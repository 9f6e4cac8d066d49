/*
 * Lists the commands as data and answers look-ups by name. Each row is made from one argument
 * record type, which also supplies the functions that describe and check its arguments, so callers
 * can work with a command without knowing the record. The table is built on first use and the name
 * index on the first look-up; the index points into the table, so neither may change afterwards.
 * Two small switches turn the enum values into the texts shown for them.
 */
#include "lib/command_table.hpp"

#include "commands/analysis/args.hpp"
#include "commands/audio/args.hpp"
#include "commands/cloud/args.hpp"
#include "commands/export/args.hpp"
#include "commands/grid/args.hpp"
#include "commands/midi/args.hpp"
#include "commands/session/args.hpp"
#include "commands/window/args.hpp"
#include "meta_map/args.hpp"

#include <unordered_map>

namespace lib {

namespace {

// Runs the full read of record A and throws the record away, keeping only the error text. It has
// the plain signature of CommandInfo::check, so a pointer to each instantiation fits in the table
// whatever A is.
template <class A>
std::string check_args(std::string_view command, const ArgsInput& input) {
    auto r = read_args<A>(command, input);
    return r.ok() ? std::string() : r.error();
}

// Fills a row from the one type A, so the type identity, the description and the check can't
// disagree about the record. `name` is stored as a view and must be a string literal or otherwise
// outlive the table. With the defaults, entry<NoArgs>("stop_loops", A::Audio) becomes a Sync row
// with nothing injected.
template <class A>
CommandInfo entry(std::string_view name, Area area, Mode mode = Mode::Sync, Injected inj = Injected::None) {
    return CommandInfo{name, area, mode, inj, &typeid(A), &describe_args<A>, &check_args<A>};
}

// A new command goes into its area's group at its sorted place. Nothing here checks the order or
// the uniqueness of names, so both are kept by hand; find_command hashes the names and doesn't
// depend on the order. Inside this function A is short for Area, not for an argument record as in
// the templates above.
std::vector<CommandInfo> build() {
    namespace an = commands::analysis;
    namespace gr = commands::grid;
    namespace au = commands::audio;
    namespace cl = commands::cloud;
    namespace wi = commands::window;
    namespace se = commands::session;
    namespace ex = commands::export_;
    namespace mi = commands::midi;
    using A = Area;
    using M = Mode;
    // Where a parameter is injected, M::Sync is written out although it is the default, because
    // the injected kind is the argument after it. The get_window_thumbnail row, for example, runs
    // in Sync mode and has Injected::AppHandle.
    return {
        entry<an::AnalyzeAudioArgs>("analyze_audio", A::Analysis, M::Async),
        entry<NoArgs>("cancel_analysis", A::Analysis),
        entry<NoArgs>("clear_runtime_caches", A::Analysis),
        entry<an::EstimateAnalysisParamsArgs>("estimate_analysis_params", A::Analysis, M::Async),
        entry<an::EstimateAnalysisTimeArgs>("estimate_analysis_time", A::Analysis, M::SyncPool),
        entry<an::EstimateTempoForAudioArgs>("estimate_tempo_for_audio", A::Analysis, M::Async),
        entry<an::GetAudioPeakArgs>("get_audio_peak", A::Analysis, M::SyncPool),
        entry<an::GetWaveformOverviewArgs>("get_waveform_overview", A::Analysis, M::Async),
        entry<an::PrepareAudioArgs>("prepare_audio", A::Analysis, M::Async),

        entry<gr::ComputeGridPointsArgs>("compute_grid_points", A::Grid, M::SyncPool),
        entry<gr::ComputeGridPointsBatchArgs>("compute_grid_points_batch", A::Grid, M::Async),

        entry<meta_map::ComputeMetaMapArgs>("compute_meta_map", A::MetaMap, M::SyncPool),

        entry<au::ActivateSourceSlotArgs>("activate_source_slot", A::Audio),
        entry<au::ClearSourceSlotArgs>("clear_source_slot", A::Audio),
        entry<NoArgs>("get_output_sample_rate", A::Audio),
        entry<au::GetSliceAudioArgs>("get_slice_audio", A::Audio, M::SyncPool),
        entry<au::LoadSourceSlotArgs>("load_source_slot", A::Audio),
        entry<au::PlayPreviewAtArgs>("play_preview_at", A::Audio),
        entry<au::PlaySegmentOnceArgs>("play_segment_once", A::Audio),
        entry<NoArgs>("recovery_poke", A::Audio),
        entry<NoArgs>("restart_loop_transport", A::Audio),
        entry<NoArgs>("resync_bpm_grid", A::Audio),
        entry<au::SetBpmAlignArgs>("set_bpm_align", A::Audio),
        entry<au::SetGlobalBpmArgs>("set_global_bpm", A::Audio),
        entry<au::SetLayerRateArgs>("set_layer_rate", A::Audio),
        entry<au::SetLimiterEnabledArgs>("set_limiter_enabled", A::Audio),
        entry<au::SetLoopLevelsArgs>("set_loop_levels", A::Audio),
        entry<au::SetLoopModeArgs>("set_loop_mode", A::Audio),
        entry<au::SetLoopOverlapArgs>("set_loop_overlap", A::Audio),
        entry<au::SetLoopPansArgs>("set_loop_pans", A::Audio),
        entry<au::SetOneshotZeroCrossSnapArgs>("set_oneshot_zero_cross_snap", A::Audio),
        entry<au::SetOversampling2xArgs>("set_oversampling_2x", A::Audio),
        entry<au::SetOversamplingModeArgs>("set_oversampling_mode", A::Audio),
        entry<au::SetSourceSlotPointsArgs>("set_source_slot_points", A::Audio),
        entry<au::SetSpatialisationModeArgs>("set_spatialisation_mode", A::Audio),
        entry<au::SetStereoWidthArgs>("set_stereo_width", A::Audio),
        entry<au::StartLoopsArgs>("start_loops", A::Audio),
        entry<au::StartMultiSourceLoopsArgs>("start_multi_source_loops", A::Audio),
        entry<au::StartRecordingArgs>("start_recording", A::Audio),
        entry<NoArgs>("stop_looping", A::Audio),
        entry<NoArgs>("stop_loops", A::Audio),
        entry<NoArgs>("stop_recording", A::Audio),

        entry<NoArgs>("get_cloud_stats", A::Cloud),
        entry<cl::SetCloudCostArgs>("set_cloud_cost", A::Cloud),
        entry<cl::SetCloudDensityArgs>("set_cloud_density", A::Cloud),
        entry<cl::SetCloudIrisArgs>("set_cloud_iris", A::Cloud),
        entry<cl::SetCloudModeArgs>("set_cloud_mode", A::Cloud),
        entry<cl::SetDelayDivArgs>("set_delay_div", A::Cloud),
        entry<cl::SetDelayFeedbackArgs>("set_delay_feedback", A::Cloud),
        entry<cl::SetDelayMixArgs>("set_delay_mix", A::Cloud),
        entry<cl::SetDelayToneArgs>("set_delay_tone", A::Cloud),
        entry<cl::SetMaxSimultaneousGrainsArgs>("set_max_simultaneous_grains", A::Cloud),
        entry<cl::SetReverbMixArgs>("set_reverb_mix", A::Cloud),
        entry<cl::SetReverbSendArgs>("set_reverb_send", A::Cloud),

        entry<wi::GetWindowGeneratedFramesArgs>("get_window_generated_frames", A::Window),
        entry<wi::GetWindowPlotFramesArgs>("get_window_plot_frames", A::Window),
        entry<wi::GetWindowThumbnailArgs>("get_window_thumbnail", A::Window, M::Sync, Injected::AppHandle),
        entry<wi::LoadWindowTableArgs>("load_window_table", A::Window),
        entry<NoArgs>("reset_window_table", A::Window),
        entry<wi::ResolveWindowPresetPathArgs>("resolve_window_preset_path", A::Window, M::Sync, Injected::AppHandle),
        entry<wi::SetOutputAttenuationArgs>("set_output_attenuation", A::Window),
        entry<wi::SetSegmentBurnFadesArgs>("set_segment_burn_fades", A::Window),
        entry<wi::SetWindowDurationArgs>("set_window_duration", A::Window),
        entry<wi::SetWindowDurationDeviationArgs>("set_window_duration_deviation", A::Window),
        entry<NoArgs>("set_window_flat", A::Window),
        entry<NoArgs>("set_window_gaussian", A::Window),
        entry<wi::SetWindowMorphArgs>("set_window_morph", A::Window),
        entry<wi::SetWindowUseSegmentDurationArgs>("set_window_use_segment_duration", A::Window),

        entry<se::EstimateSessionArchiveSizeArgs>("estimate_session_archive_size", A::Session),
        entry<se::LoadSessionArgs>("load_session", A::Session),
        entry<se::SaveSessionArgs>("save_session", A::Session),

        entry<ex::ExportCsvArgs>("export_csv", A::Export),
        entry<ex::ExportWavArgs>("export_wav", A::Export),

        entry<mi::MidiBeginLearnArgs>("midi_begin_learn", A::Midi, M::Sync, Injected::Midi),
        entry<NoArgs>("midi_get_bindings", A::Midi, M::Sync, Injected::Midi),
        entry<NoArgs>("midi_list_inputs", A::Midi, M::Sync, Injected::Midi),
        entry<NoArgs>("midi_list_outputs", A::Midi, M::Sync, Injected::Midi),
        entry<mi::MidiSendNoteArgs>("midi_send_note", A::Midi, M::Sync, Injected::Midi),
        entry<NoArgs>("midi_send_notes_reset", A::Midi, M::Sync, Injected::Midi),
        entry<mi::MidiSendXyFromNormArgs>("midi_send_xy_from_norm", A::Midi, M::Sync, Injected::Midi),
        entry<mi::MidiSetBindingsArgs>("midi_set_bindings", A::Midi, M::Sync, Injected::Midi),
        entry<mi::MidiSetInputChannelArgs>("midi_set_input_channel", A::Midi, M::Sync, Injected::Midi),
        entry<mi::MidiStartInputArgs>("midi_start_input", A::Midi, M::Sync, Injected::Midi),
        entry<mi::MidiStartOutputArgs>("midi_start_output", A::Midi, M::Sync, Injected::Midi),
        entry<NoArgs>("midi_status", A::Midi, M::Sync, Injected::Midi),
        entry<NoArgs>("midi_stop_input", A::Midi, M::Sync, Injected::Midi),
        entry<NoArgs>("midi_stop_output", A::Midi, M::Sync, Injected::Midi),
    };
}

} // namespace

// The local static is built once, even when several threads make the first call together. Callers
// get a const reference to the same vector each time, so pointers to its rows stay valid while the
// program runs.
const std::vector<CommandInfo>& command_table() {
    static const std::vector<CommandInfo> table = build();
    return table;
}

const CommandInfo* find_command(std::string_view name) {
    // Built on the first look-up. Calling command_table() in here completes the table before the
    // index, so the index is also destroyed first and doesn't outlive the rows it points to.
    static const auto index = [] {
        // Keys are views of the row names and values are addresses of rows, so the map copies
        // neither. Adding rows to the vector later could move them and leave these pointers
        // dangling.
        std::unordered_map<std::string_view, const CommandInfo*> m;
        // emplace keeps the first of two equal names: a later duplicate would still be in the
        // table, but no look-up would return it.
        for (const auto& c : command_table()) m.emplace(c.name, &c);
        return m;
    }();
    // The key is a view, so a look-up allocates no string, and `name` needs to live only for this
    // call.
    auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
}

// The texts are literals, so the returned view doesn't expire. They are not all formed alike:
// MetaMap has no "commands::" prefix, and Export reads "commands::export" although the C++
// namespace is export_. Without a default case, compilers that check switches over enums can warn
// when a new area is left out.
std::string_view area_name(Area area) {
    switch (area) {
    case Area::Analysis: return "commands::analysis";
    case Area::Grid: return "commands::grid";
    case Area::MetaMap: return "meta_map";
    case Area::Audio: return "commands::audio";
    case Area::Cloud: return "commands::cloud";
    case Area::Window: return "commands::window";
    case Area::Session: return "commands::session";
    case Area::Export: return "commands::export";
    case Area::Midi: return "commands::midi";
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer.
    return "";
}

// An empty text means that there is no parameter to name: None gives it, and so does a value
// outside the enum.
std::string_view injected_name(Injected injected) {
    switch (injected) {
    case Injected::None: return "";
    case Injected::AppHandle: return "appHandle";
    case Injected::Midi: return "midi";
    }
    return "";
}

} // namespace lib
