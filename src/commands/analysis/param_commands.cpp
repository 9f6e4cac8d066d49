#include "commands/analysis/param_commands.hpp"

#include "commands/analysis/loop_locked.hpp"
#include "commands/analysis/prepare.hpp"
#include "commands/analysis/tempo_command.hpp"

namespace commands::analysis {

void register_param_commands(lib::Registry& registry) {
    registry.add<EstimateAnalysisParamsArgs>("estimate_analysis_params", &estimate_analysis_params);
    registry.add<EstimateAnalysisTimeArgs>("estimate_analysis_time", &estimate_analysis_time);
    registry.add<EstimateTempoForAudioArgs>("estimate_tempo_for_audio", &estimate_tempo_for_audio);
    registry.add<GetAudioPeakArgs>("get_audio_peak", &get_audio_peak);
    registry.add<GetWaveformOverviewArgs>("get_waveform_overview", &get_waveform_overview);
    registry.add<PrepareAudioArgs>("prepare_audio", &prepare_audio);
}

} // namespace commands::analysis
