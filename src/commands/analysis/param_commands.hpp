#pragma once
// Registration of the preparation, parameter, tempo and peak commands.
#include "lib/dispatch/registry.hpp"

namespace globals {
class Services;
}

namespace commands::analysis {

// Adds prepare_audio, estimate_analysis_params, get_waveform_overview,
// estimate_analysis_time, get_audio_peak and estimate_tempo_for_audio.
void register_param_commands(lib::Registry& registry, const globals::Services& services);

} // namespace commands::analysis
