#include "commands/analysis/analyze.hpp"

#include "commands/analysis/epoch.hpp"
#include "commands/analysis/normalize.hpp"
#include "core/audio_io/file_stamp.hpp"
#include "globals/services.hpp"
#include "sessions/current_folder.hpp"

#include <pthread.h>
#include <sched.h>

#include <exception>

namespace commands::analysis {

namespace {

using globals::VqmAppState;

// Raises the calling thread to the top priority of its policy (the policy
// is kept) and puts the old priority back when it ends: the job borrows a
// pool thread that runs other commands afterwards. Failures are ignored.
class RaisedPriority {
public:
    RaisedPriority() {
        if (pthread_getschedparam(pthread_self(), &policy_, &saved_) != 0) return;
        const int top = sched_get_priority_max(policy_);
        if (top < 0) return;
        sched_param raised = saved_;
        raised.sched_priority = top;
        raised_ = pthread_setschedparam(pthread_self(), policy_, &raised) == 0;
    }
    ~RaisedPriority() {
        if (raised_) (void)pthread_setschedparam(pthread_self(), policy_, &saved_);
    }
    RaisedPriority(const RaisedPriority&) = delete;
    RaisedPriority& operator=(const RaisedPriority&) = delete;

private:
    int policy_ = 0;
    sched_param saved_{};
    bool raised_ = false;
};

void emit_to_interface(const globals::Services& services, std::uint8_t percent) {
    if (auto app = services.try_app()) emit_analysis_progress(&*app, percent);
}

} // namespace

std::string analysis_cache_key(const AnalyzeAudioArgs& args) {
    std::string key = args.path;
    key += '|';
    key += analysis_types::serialize(args.params);
    key += args.pre_normalize ? "|true" : "|false";
    key += args.loop_locked ? "|true" : "|false";
    return key;
}

AnalysisResult analyze_audio_job(ProgressSender progress, core::audio_io::AudioDataPtr audio,
                                 const AnalysisParams& params, bool pre_normalize, bool loop_locked,
                                 std::uint64_t epoch, const AnalysisPipeline& pipeline) {
    const RaisedPriority priority;
    const std::vector<float>& mid = audio->mid;
    std::vector<float> normalized;
    std::span<const float> samples = mid;
    if (pre_normalize) {
        normalized = pre_normalized(mid, audio->sample_rate);
        samples = normalized;
    }
    const ProgressSink sink = [&progress](std::uint8_t p) { (void)progress.send(p); };
    AnalysisResult result = pipeline(samples, params, loop_locked, epoch, static_cast<float>(audio->sample_rate), sink);
    audio.reset();
    progress.reset();
    return result;
}

core::Result<AnalysisResult> analyze_audio_with(const AnalyzeAudioArgs& args, const AnalysisPipeline& pipeline,
                                                const globals::Services& services) {
    const std::uint64_t my_epoch = next_epoch();
    std::string key = analysis_cache_key(args);
    auto app = services.app();

    // A result serves only the file it was made from.
    const core::FileStamp now = core::audio_io::stamp_of_path(args.path);
    if (auto hit = services.with_state([&](const VqmAppState& s) { return s.find_analysis(key, now); })) {
        emit_analysis_progress(&*app, 100);
        return *hit;
    }

    auto audio = services.get_audio_cached(args.path);
    if (!audio) return core::err(audio.error());
    const core::FileStamp source = audio.value()->source;

    // The dispatcher runs this command on the blocking pool already, so the
    // job runs right here rather than on a second pool thread.
    AnalysisResult result;
    try {
        result = analyze_audio_job(start_progress_forwarder(app), std::move(audio).value(), args.params,
                                   args.pre_normalize, args.loop_locked, my_epoch, pipeline);
    } catch (const std::exception& e) {
        return core::err(std::string("analysis job failed: ") + e.what());
    } catch (...) {
        return core::err("analysis job failed");
    }

    if (current_epoch() != my_epoch) return core::err(kAnalysisCancelled);
    services.with_mut_state([&](VqmAppState& s) { s.insert_analysis(std::move(key), result, source); });
    return result;
}

core::Result<AnalysisResult> analyze_audio(const AnalyzeAudioArgs& args, const globals::Services& services) {
    return analyze_audio_with(args, &analyze_corpus_with_progress_flucoma, services);
}

void cancel_analysis(const lib::NoArgs&, const globals::Services& services) {
    (void)next_epoch();
    emit_to_interface(services, 0);
}

void clear_runtime_caches(const lib::NoArgs&, const globals::Services& services) {
    (void)next_epoch();
    services.with_mut_state([](VqmAppState& s) { s.clear_caches(); });
    // A new session: the loaded one's extracted files are no longer the document's.
    sessions::release_current_session_folder();
    emit_to_interface(services, 0);
}

} // namespace commands::analysis
