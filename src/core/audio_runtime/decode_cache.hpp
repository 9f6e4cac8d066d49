#pragma once
// The runtime thread's own decoded audio, keyed by the exact path text.
// Past a memory budget it evicts, least recently used first, entries that
// nobody but the cache holds (an engine playing a file keeps its entry).
// Used by one thread only; no lock.
#include "core/audio_runtime/merge.hpp"
#include "core/result.hpp"
#include "core/types/audio_data.hpp"

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>

namespace core::audio_runtime {

using DecodeFn = std::function<core::Result<audio_io::AudioDataPtr>(const std::string& path)>;

// The full decoder without progress.
DecodeFn default_decoder();

// About eight five-minute stereo files at 48 kHz.
inline constexpr std::uint64_t kDefaultDecodeBudget = 1024ull * 1024 * 1024;

class RuntimeDecodeCache {
public:
    explicit RuntimeDecodeCache(DecodeFn decode = default_decoder(), std::uint64_t budget_bytes = kDefaultDecodeBudget);

    // A share of the cached record, decoding and inserting on a miss; the
    // decoder's error on failure (nothing is inserted).
    core::Result<audio_io::AudioDataPtr> get(const std::string& path);

    bool contains(const std::string& path) const { return index_.count(path) != 0; }
    std::size_t size() const { return index_.size(); }
    std::uint64_t bytes() const { return bytes_; }

    static std::uint64_t bytes_of(const audio_io::AudioData& audio);

    // The last multi-source start's merged audio, derived from entries here.
    MergedAudioMemo merged;
    // Multi-source starts that merged the samples themselves.
    std::uint64_t start_merges = 0;

private:
    struct Entry {
        std::string path;
        audio_io::AudioDataPtr audio;
        std::uint64_t bytes = 0;
    };
    void evict_over_budget();

    DecodeFn decode_;
    std::uint64_t budget_;
    std::uint64_t bytes_ = 0;
    std::list<Entry> order_; // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

} // namespace core::audio_runtime
