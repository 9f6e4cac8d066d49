#pragma once
// The analysis commands: analyze_audio (cached, with progress and
// cancellation), cancel_analysis and clear_runtime_caches.
#include "commands/analysis/args.hpp"
#include "commands/analysis/pipeline.hpp"
#include "commands/analysis/progress.hpp"
#include "core/result.hpp"
#include "core/types/audio_data.hpp"

#include <functional>
#include <string>

namespace globals {
class Services;
}

namespace commands::analysis {

inline constexpr const char* kAnalysisCancelled = "analysis_cancelled";

// "{path}|{params as compact JSON}|{preNormalize}|{loopLocked}"
std::string analysis_cache_key(const AnalyzeAudioArgs& args);

// The pipeline a job runs; tests wrap the real one.
using AnalysisPipeline =
    std::function<AnalysisResult(std::span<const float> samples, const AnalysisParams& params, bool loop_locked,
                                 std::uint64_t epoch, float sample_rate, const ProgressSink& progress)>;

// The blocking-pool job: raised thread priority, the mid channel (scaled by
// the pre-normalise gain when asked), the pipeline. Releases the audio and
// the progress sender before it returns.
AnalysisResult analyze_audio_job(ProgressSender progress, core::audio_io::AudioDataPtr audio,
                                 const AnalysisParams& params, bool pre_normalize, bool loop_locked,
                                 std::uint64_t epoch, const AnalysisPipeline& pipeline);

core::Result<AnalysisResult> analyze_audio(const AnalyzeAudioArgs& args, const globals::Services& services);
core::Result<AnalysisResult> analyze_audio_with(const AnalyzeAudioArgs& args, const AnalysisPipeline& pipeline,
                                                const globals::Services& services);

void cancel_analysis(const lib::NoArgs&, const globals::Services& services);
void clear_runtime_caches(const lib::NoArgs&, const globals::Services& services);

} // namespace commands::analysis
