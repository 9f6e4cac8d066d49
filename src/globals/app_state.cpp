#include "globals/app_state.hpp"

#include "analysis-types/analysis_types.hpp"

namespace globals {

namespace {
template <class Map>
typename Map::mapped_type find_in(const Map& map, const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second;
}
} // namespace

VqmAppState::VqmAppState(AudioSender tx, std::shared_ptr<dsp::mixer::CloudStats> stats, WindowTableShare table)
    : audio_tx(std::move(tx)), cloud_stats(std::move(stats)), window_table(std::move(table)) {}

AnalysisShare VqmAppState::find_analysis(const std::string& key) const { return find_in(analysis_cache, key); }
AudioShare VqmAppState::find_audio(const std::string& path) const { return find_in(audio_cache, path); }
RoughShare VqmAppState::find_rough(const std::string& path) const { return find_in(rough_cache, path); }

void VqmAppState::insert_analysis(std::string key, const analysis_types::AnalysisResult& result) {
    analysis_cache.insert_or_assign(std::move(key), std::make_shared<const analysis_types::AnalysisResult>(result));
}

void VqmAppState::insert_audio(const std::string& path, AudioShare audio) {
    audio_cache.insert_or_assign(path, std::move(audio));
}

void VqmAppState::insert_rough(const std::string& path, RoughShare rough) {
    rough_cache.insert_or_assign(path, std::move(rough));
}

void VqmAppState::clear_caches() {
    analysis_cache.clear();
    audio_cache.clear();
    rough_cache.clear();
}

} // namespace globals
