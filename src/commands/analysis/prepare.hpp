#pragma once
// Preparing a file before analysis: rough decode with progress, suggested
// parameters and waveform overviews; the predicted analysis time and the
// file's peak from the full decode.
#include "commands/analysis/args.hpp"
#include "commands/analysis/progress.hpp"
#include "core/json/analysis_records.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <vector>

namespace globals {
class Services;
}

namespace commands::analysis {

struct PrepareAudioResult {
    analysis_types::AnalysisParams params;
    std::vector<float> overview; // (min, max) per bin
};

// Forwards strictly increasing percentages only (never 0); failed sends are
// ignored. Used on the job's thread alone.
class PrepareAudioProgressSink {
public:
    explicit PrepareAudioProgressSink(ProgressSender tx) : tx_(std::move(tx)) {}
    void operator()(std::uint8_t percent);

private:
    ProgressSender tx_;
    std::uint8_t last_ = 0;
};

// The blocking-pool jobs, over the shared decode caches. Each releases its progress sender before it returns.
core::Result<PrepareAudioResult> prepare_audio_job(const PrepareAudioArgs& args, ProgressSender progress,
                                                   const globals::Services& services);
core::Result<analysis_types::AnalysisParams> estimate_analysis_params_job(const EstimateAnalysisParamsArgs& args,
                                                                          ProgressSender progress,
                                                                          const globals::Services& services);
core::Result<std::vector<float>> get_waveform_overview_job(const GetWaveformOverviewArgs& args, ProgressSender progress,
                                                           const globals::Services& services);

// Commands. The three asynchronous ones report "analysis_progress" through
// a forwarder; the two synchronous ones decode through the shared cache.
core::Result<PrepareAudioResult> prepare_audio(const PrepareAudioArgs& args, const globals::Services& services);
core::Result<analysis_types::AnalysisParams> estimate_analysis_params(const EstimateAnalysisParamsArgs& args,
                                                                      const globals::Services& services);
core::Result<std::vector<float>> get_waveform_overview(const GetWaveformOverviewArgs& args,
                                                       const globals::Services& services);
core::Result<float> estimate_analysis_time(const EstimateAnalysisTimeArgs& args, const globals::Services& services);
core::Result<float> get_audio_peak(const GetAudioPeakArgs& args, const globals::Services& services);

} // namespace commands::analysis

template <>
struct core::json::Record<commands::analysis::PrepareAudioResult> {
    using T = commands::analysis::PrepareAudioResult;
    static constexpr std::string_view name = "PrepareAudioResult";
    static auto fields() { return std::tuple{field("params", &T::params), field("overview", &T::overview)}; }
};
