#include "commands/analysis/analyze.hpp"
#include "commands/analysis/args.hpp"
#include "commands/analysis/param_commands.hpp"
#include "globals/services.hpp"
#include "lib/dispatch/registry.hpp"

namespace commands::analysis {

void register_commands(lib::Registry& registry, const globals::Services& services) {
    registry.begin_area(lib::Area::Analysis);
    const lib::CommandOptions reporting{lib::Mode::Async, {"analysis_progress"}};
    // Decoding a whole file runs on the pool, so a peak or a time estimate
    // never stalls the commands queued behind it.
    const lib::CommandOptions heavy{lib::Mode::Async, {}};
    registry.add<AnalyzeAudioArgs>("analyze_audio", services.bind(&analyze_audio), reporting);
    registry.add<lib::NoArgs>("cancel_analysis", services.bind(&cancel_analysis));
    registry.add<lib::NoArgs>("clear_runtime_caches", services.bind(&clear_runtime_caches));
    // Handled by register_param_commands.
    registry.declare<EstimateAnalysisParamsArgs>("estimate_analysis_params", reporting);
    registry.declare<EstimateAnalysisTimeArgs>("estimate_analysis_time", heavy);
    registry.declare<EstimateTempoForAudioArgs>("estimate_tempo_for_audio", {lib::Mode::Async});
    registry.declare<GetAudioPeakArgs>("get_audio_peak", heavy);
    registry.declare<GetWaveformOverviewArgs>("get_waveform_overview", reporting);
    registry.declare<PrepareAudioArgs>("prepare_audio", reporting);
    register_param_commands(registry, services);
}

} // namespace commands::analysis
