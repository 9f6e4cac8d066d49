/*
 * Ties six command names to their handlers, each bound to the shared services before it enters the
 * registry.
 */
#include "commands/analysis/param_commands.hpp"

#include "commands/analysis/loop_locked.hpp"
#include "commands/analysis/prepare.hpp"
#include "commands/analysis/tempo_command.hpp"
#include "globals/services.hpp"

namespace commands::analysis {

// Each line pairs an arguments type, a command name and a handler. The three belong together, so a
// change to one of them usually means a change to the others on that line.
void register_param_commands(lib::Registry& registry, const globals::Services& services) {
    registry.add<EstimateAnalysisParamsArgs>("estimate_analysis_params", services.bind(&estimate_analysis_params));
    registry.add<EstimateAnalysisTimeArgs>("estimate_analysis_time", services.bind(&estimate_analysis_time));
    registry.add<EstimateTempoForAudioArgs>("estimate_tempo_for_audio", services.bind(&estimate_tempo_for_audio));
    registry.add<GetAudioPeakArgs>("get_audio_peak", services.bind(&get_audio_peak));
    registry.add<GetWaveformOverviewArgs>("get_waveform_overview", services.bind(&get_waveform_overview));
    registry.add<PrepareAudioArgs>("prepare_audio", services.bind(&prepare_audio));
}

} // namespace commands::analysis
