#pragma once
// The state that outlives a single command: the way into the audio runtime,
// the shared playback statistics, the caches of analyses and of decoded and
// rough audio, and the current grain envelope table. Reached only through
// statics::with_state / statics::with_mut_state.
#include "core/types/file_stamp.hpp"
#include "lib/support/channel.hpp"

#include <memory>
#include <string>
#include <unordered_map>

namespace core {
struct AudioCommand;
}
namespace core::audio_io {
struct AudioData;
struct RoughAudio;
class AudioStore;
} // namespace core::audio_io
namespace dsp::mixer {
struct CloudStats;
}
namespace dsp::window {
struct WindowTable;
}
namespace analysis_types {
struct AnalysisResult;
}

namespace globals {

using AudioSender = lib::Sender<core::AudioCommand>;
using AnalysisShare = std::shared_ptr<const analysis_types::AnalysisResult>;
using AudioShare = std::shared_ptr<const core::audio_io::AudioData>;
using RoughShare = std::shared_ptr<const core::audio_io::RoughAudio>;
// The table is immutable apart from its live morph (an atomic inside it).
using WindowTableShare = std::shared_ptr<dsp::window::WindowTable>;

// A cached analysis and the file it was made from.
struct AnalysisEntry {
    AnalysisShare result;
    core::FileStamp source;
};

struct VqmAppState {
    // `window_table` is the default table built by the window module. The
    // decoded and rough audio live in `audio_store`, shared with the audio
    // runtime when start-up gives both the same one; without it the state
    // has a store of its own with the default budget.
    VqmAppState(AudioSender audio_tx, std::shared_ptr<dsp::mixer::CloudStats> cloud_stats,
                WindowTableShare window_table, std::shared_ptr<core::audio_io::AudioStore> audio_store = nullptr);

    AudioSender audio_tx;
    std::shared_ptr<dsp::mixer::CloudStats> cloud_stats;
    // Keys are compared as exact byte strings (no path normalisation).
    // Analyses are small and stay until cleared.
    std::unordered_map<std::string, AnalysisEntry> analysis_cache;
    // Kept as the state's (StoreHolder::App) entries: past the store's
    // budget the least recently used records nobody else holds are dropped.
    std::shared_ptr<core::audio_io::AudioStore> audio_store;
    WindowTableShare window_table;

    // Lookups hand out a new share (nullptr on a miss); inserts replace an
    // entry under the same key. An analysis is found only while its file's
    // stamp is still `now`.
    AnalysisShare find_analysis(const std::string& key, const core::FileStamp& now) const;
    AudioShare find_audio(const std::string& path) const;
    RoughShare find_rough(const std::string& path) const;
    // Caches a full copy of `result`, made from the file `source` ("no
    // file" when it was not made from one).
    void insert_analysis(std::string key, const analysis_types::AnalysisResult& result,
                         const core::FileStamp& source = {});
    void insert_audio(const std::string& path, AudioShare audio);
    void insert_rough(const std::string& path, RoughShare rough);
    // Empties the analysis cache and lets the state's audio entries go
    // (those the audio runtime keeps too stay in the store for it).
    void clear_caches();
};

} // namespace globals
