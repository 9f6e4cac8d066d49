#pragma once
// The state that outlives a single command: the way into the audio runtime,
// the shared playback statistics, three caches of shared immutable records
// and the current grain envelope table. Reached only through
// statics::with_state / statics::with_mut_state.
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

struct VqmAppState {
    // `window_table` is the default table built by the window module.
    VqmAppState(AudioSender audio_tx, std::shared_ptr<dsp::mixer::CloudStats> cloud_stats,
                WindowTableShare window_table);

    AudioSender audio_tx;
    std::shared_ptr<dsp::mixer::CloudStats> cloud_stats;
    // Keys are compared as exact byte strings (no path normalisation).
    std::unordered_map<std::string, AnalysisShare> analysis_cache;
    std::unordered_map<std::string, AudioShare> audio_cache;
    std::unordered_map<std::string, RoughShare> rough_cache;
    WindowTableShare window_table;

    // Lookups hand out a new share (nullptr on a miss); inserts replace an
    // entry under the same key.
    AnalysisShare find_analysis(const std::string& key) const;
    AudioShare find_audio(const std::string& path) const;
    RoughShare find_rough(const std::string& path) const;
    // Caches a full copy of `result`.
    void insert_analysis(std::string key, const analysis_types::AnalysisResult& result);
    void insert_audio(const std::string& path, AudioShare audio);
    void insert_rough(const std::string& path, RoughShare rough);
    // Empties the analysis, audio and rough caches, in this order.
    void clear_caches();
};

} // namespace globals
