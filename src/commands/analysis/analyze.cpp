#include "commands/analysis/analyze.hpp"

#include "commands/analysis/epoch.hpp"
#include "commands/analysis/normalize.hpp"
#include "core/audio_io/cache.hpp"
#include "globals/statics.hpp"
#include "lib/blocking_pool.hpp"

#include <pthread.h>
#include <sched.h>

#include <exception>

namespace commands::analysis {

namespace {

using globals::VqmAppState;
using globals::statics::with_mut_state;
using globals::statics::with_state;

// The decode caches of the shared state; each call is one short lock.
class StateDecodeStore final : public core::audio_io::DecodeCacheStore {
public:
    core::audio_io::AudioDataPtr find_audio(const std::string& path) override {
        return with_state([&](const VqmAppState& s) { return s.find_audio(path); });
    }
    void insert_audio(const std::string& path, core::audio_io::AudioDataPtr audio) override {
        with_mut_state([&](VqmAppState& s) { s.insert_audio(path, std::move(audio)); });
    }
    core::audio_io::RoughAudioPtr find_rough(const std::string& path) override {
        return with_state([&](const VqmAppState& s) { return s.find_rough(path); });
    }
    void insert_rough(const std::string& path, core::audio_io::RoughAudioPtr rough) override {
        with_mut_state([&](VqmAppState& s) { s.insert_rough(path, std::move(rough)); });
    }
};

void raise_thread_priority() {
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) return;
    const int top = sched_get_priority_max(policy);
    if (top < 0) return;
    param.sched_priority = top;
    (void)pthread_setschedparam(pthread_self(), policy, &param);
}

void emit_to_interface(std::uint8_t percent) {
    if (auto app = globals::statics::APP_HANDLE.try_get()) emit_analysis_progress(&*app, percent);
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
    raise_thread_priority();
    const std::vector<float>& mid = audio->mid;
    std::vector<float> normalized;
    std::span<const float> samples = mid;
    if (pre_normalize) {
        normalized = pre_normalized(mid, audio->sample_rate);
        samples = normalized;
    }
    const ProgressSink sink = [&progress](std::uint8_t p) { (void)progress.send(p); };
    AnalysisResult result =
        pipeline(samples, params, loop_locked, epoch, static_cast<float>(audio->sample_rate), sink);
    audio.reset();
    progress.reset();
    return result;
}

core::Result<AnalysisResult> analyze_audio_with(const AnalyzeAudioArgs& args, const AnalysisPipeline& pipeline) {
    const std::uint64_t my_epoch = next_epoch();
    std::string key = analysis_cache_key(args);
    auto app = globals::statics::APP_HANDLE.get_shared();

    if (auto hit = with_state([&](const VqmAppState& s) { return s.find_analysis(key); })) {
        emit_analysis_progress(&*app, 100);
        return *hit;
    }

    StateDecodeStore store;
    auto audio = core::audio_io::get_audio_cached(store, args.path);
    if (!audio) return core::err(audio.error());

    ProgressSender tx = start_progress_forwarder(app);
    auto job = lib::blocking_pool().run(
        [tx = std::move(tx), audio = std::move(audio).value(), &args, my_epoch, &pipeline]() mutable {
            return analyze_audio_job(std::move(tx), std::move(audio), args.params, args.pre_normalize,
                                     args.loop_locked, my_epoch, pipeline);
        });
    AnalysisResult result;
    try {
        result = job.get();
    } catch (const std::exception& e) {
        return core::err(std::string("analysis job failed: ") + e.what());
    } catch (...) {
        return core::err("analysis job failed");
    }

    if (current_epoch() != my_epoch) return core::err(kAnalysisCancelled);
    with_mut_state([&](VqmAppState& s) { s.insert_analysis(std::move(key), result); });
    return result;
}

core::Result<AnalysisResult> analyze_audio(const AnalyzeAudioArgs& args) {
    return analyze_audio_with(args, &analyze_corpus_with_progress_flucoma);
}

void cancel_analysis(const lib::NoArgs&) {
    (void)next_epoch();
    emit_to_interface(0);
}

void clear_runtime_caches(const lib::NoArgs&) {
    (void)next_epoch();
    with_mut_state([](VqmAppState& s) { s.clear_caches(); });
    emit_to_interface(0);
}

} // namespace commands::analysis
