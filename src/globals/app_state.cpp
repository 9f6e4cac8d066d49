/*
 * Keeps analyses in a map of its own and passes decoded and rough audio through to the audio
 * store. Decoded audio is looked up and inserted under the App holder, the same claim that
 * clear_caches gives up. Nothing here locks, so callers must already hold the state's mutex.
 */
#include "globals/app_state.hpp"

#include "analysis-types/analysis_types.hpp"
#include "core/audio_io/audio_store.hpp"
#include "core/audio_io/memory_budget.hpp"

namespace globals {

namespace aio = core::audio_io;

VqmAppState::VqmAppState(AudioSender tx, std::shared_ptr<dsp::mixer::CloudStats> stats, WindowTableShare table,
                         std::shared_ptr<aio::AudioStore> store)
    : audio_tx(std::move(tx)),
      cloud_stats(std::move(stats)),
      audio_store(store ? std::move(store) : std::make_shared<aio::AudioStore>(aio::default_audio_budget())),
      window_table(std::move(table)) {}

AnalysisShare VqmAppState::find_analysis(const std::string& key, const core::FileStamp& now) const {
    auto it = analysis_cache.find(key);
    // An entry with another stamp counts as a miss but stays in the map until an insert under its
    // key replaces it or the cache is cleared.
    return it == analysis_cache.end() || it->second.source != now ? nullptr : it->second.result;
}

AudioShare VqmAppState::find_audio(const std::string& path) const {
    return audio_store->find_audio(path, aio::StoreHolder::App);
}

RoughShare VqmAppState::find_rough(const std::string& path) const { return audio_store->find_rough(path); }

void VqmAppState::insert_analysis(std::string key, const analysis_types::AnalysisResult& result,
                                  const core::FileStamp& source) {
    analysis_cache.insert_or_assign(
        std::move(key), AnalysisEntry{std::make_shared<const analysis_types::AnalysisResult>(result), source});
}

void VqmAppState::insert_audio(const std::string& path, AudioShare audio) {
    audio_store->insert_audio(path, std::move(audio), aio::StoreHolder::App);
}

void VqmAppState::insert_rough(const std::string& path, RoughShare rough) {
    audio_store->insert_rough(path, std::move(rough));
}

void VqmAppState::clear_caches() {
    analysis_cache.clear();
    audio_store->release(aio::StoreHolder::App);
}

} // namespace globals
