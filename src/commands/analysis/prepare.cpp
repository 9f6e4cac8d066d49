/*
 * Serves the commands that run before an analysis, deriving parameters, overviews, a time estimate
 * or a peak from audio held in the shared decode caches. Commands that report progress go through
 * run_with_progress, which starts a forwarder and hands its sender to a job; the job wraps the
 * sender in a sink that the rough decode calls with percentages. The full decode supplies the
 * pre-normalised overviews, the time estimate and the peak, and takes no progress callback.
 */
#include "commands/analysis/prepare.hpp"

#include "commands/analysis/normalize.hpp"
#include "commands/analysis/params.hpp"
#include "core/audio_io/overview.hpp"
#include "globals/services.hpp"

#include <exception>
#include <string>
#include <utility>

namespace commands::analysis {

namespace {

namespace aio = core::audio_io;

// The overview of the mid channel, scaled by the pre-normalise gain when asked.
std::vector<float> mid_overview(const aio::AudioData& audio, std::uint64_t bins, bool pre_normalize) {
    // An empty channel skips the gain step, so pre_normalized is never given an empty signal here.
    if (!pre_normalize || audio.mid.empty()) return aio::compute_overview_from_samples(audio.mid, bins);
    return aio::compute_overview_from_samples(pre_normalized(audio.mid, audio.sample_rate), bins);
}

// The callback holds a reference, so the sink must outlive the decode call it is passed to; the
// jobs meet this by keeping the sink as a local.
aio::ProgressFn sink_fn(PrepareAudioProgressSink& sink) {
    return [&sink](std::uint8_t p) { sink(p); };
}

// Starts the forwarder and runs `job(sender)`. The dispatcher already runs
// these commands on the blocking pool, so the job runs right here.
template <class Job>
auto run_with_progress(const globals::Services& services, Job job) -> std::invoke_result_t<Job, ProgressSender> {
    ProgressSender tx = start_progress_forwarder(services.app());
    try {
        // The job takes over the sender, so it is released when the job ends, by return or by
        // exception, and the forwarder's loop can finish.
        return job(std::move(tx));
    } catch (const std::exception& e) {
        // The error converts to the job's own Result type, so a throw reaches the caller as an
        // ordinary failure.
        return core::err(std::string("task failed: ") + e.what());
    } catch (...) {
        return core::err("task failed");
    }
}

} // namespace

void PrepareAudioProgressSink::operator()(std::uint8_t percent) {
    // With last_ starting at 0, the sequence 0, 10, 10, 7, 12 sends 10 and 12, so a decode stage
    // that counts from the start again cannot move the display backwards.
    if (percent <= last_) return;
    last_ = percent;
    (void)tx_.send(percent);
}

core::Result<PrepareAudioResult> prepare_audio_job(const PrepareAudioArgs& args, ProgressSender progress,
                                                   const globals::Services& services) {
    PrepareAudioProgressSink sink(std::move(progress));
    auto rough = services.get_rough_cached_with_progress(args.path, args.bins, sink_fn(sink));
    if (!rough) return core::err(rough.error());
    const aio::RoughAudio& r = *rough.value();
    PrepareAudioResult out;
    out.params = estimate_params(r.source_frames, r.source_sample_rate, r.samples, r.rough_sample_rate,
                                 args.output_sample_rate_hz);
    // The rough decode is not told about pre_normalize, so its overview serves the plain case
    // alone; the gain is worked out from the full mid channel.
    if (!args.pre_normalize) {
        out.overview = r.overview;
        return out;
    }
    auto audio = services.get_audio_cached(args.path);
    if (!audio) return core::err(audio.error());
    out.overview = mid_overview(*audio.value(), args.bins, true);
    return out;
}

core::Result<analysis_types::AnalysisParams> estimate_analysis_params_job(const EstimateAnalysisParamsArgs& args,
                                                                          ProgressSender progress,
                                                                          const globals::Services& services) {
    PrepareAudioProgressSink sink(std::move(progress));
    // One bin is enough, because the overview is not read here.
    auto rough = services.get_rough_cached_with_progress(args.path, 1, sink_fn(sink));
    if (!rough) return core::err(rough.error());
    const aio::RoughAudio& r = *rough.value();
    return estimate_params(r.source_frames, r.source_sample_rate, r.samples, r.rough_sample_rate);
}

core::Result<std::vector<float>> get_waveform_overview_job(const GetWaveformOverviewArgs& args, ProgressSender progress,
                                                           const globals::Services& services) {
    PrepareAudioProgressSink sink(std::move(progress));
    // Checked before any cache access, so a bad bin count fails without starting a decode.
    if (auto bins_error = aio::overview_bins_error(args.bins)) return core::err(*bins_error);
    const auto cached = services.find_audio_cached(args.path); // look-up only
    // A full decode already in the cache answers either setting of pre_normalize, without sending
    // a percentage.
    if (cached) return mid_overview(*cached, args.bins, args.pre_normalize);
    // Runs for pre_normalize too: this step reports the progress, while the overview then comes
    // from the full decode below.
    auto rough = services.get_rough_cached_with_progress(args.path, args.bins, sink_fn(sink));
    if (!rough) return core::err(rough.error());
    if (!args.pre_normalize) return rough.value()->overview;
    auto audio = services.get_audio_cached(args.path);
    if (!audio) return core::err(audio.error());
    return mid_overview(*audio.value(), args.bins, true);
}

core::Result<PrepareAudioResult> prepare_audio(const PrepareAudioArgs& args, const globals::Services& services) {
    return run_with_progress(services,
                             [&](ProgressSender tx) { return prepare_audio_job(args, std::move(tx), services); });
}

core::Result<analysis_types::AnalysisParams> estimate_analysis_params(const EstimateAnalysisParamsArgs& args,
                                                                      const globals::Services& services) {
    return run_with_progress(
        services, [&](ProgressSender tx) { return estimate_analysis_params_job(args, std::move(tx), services); });
}

core::Result<std::vector<float>> get_waveform_overview(const GetWaveformOverviewArgs& args,
                                                       const globals::Services& services) {
    return run_with_progress(
        services, [&](ProgressSender tx) { return get_waveform_overview_job(args, std::move(tx), services); });
}

core::Result<float> estimate_analysis_time(const EstimateAnalysisTimeArgs& args, const globals::Services& services) {
    // Runs on the blocking pool (the dispatcher's mode for this command).
    auto audio = services.get_audio_cached(args.path);
    if (!audio) return core::err(audio.error());
    return estimate_analysis_seconds(audio.value()->mid.size(), audio.value()->sample_rate, args.params,
                                     args.pre_normalize);
}

core::Result<float> get_audio_peak(const GetAudioPeakArgs& args, const globals::Services& services) {
    auto audio = services.get_audio_cached(args.path);
    if (!audio) return core::err(audio.error());
    // Measured on the mid channel as cached, without the pre-normalise gain.
    return peak_abs(audio.value()->mid);
}

} // namespace commands::analysis
