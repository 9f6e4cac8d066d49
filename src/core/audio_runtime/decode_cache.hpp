#pragma once
// The runtime thread's decoded audio, kept in the store of decoded records
// it shares with the application state (core/audio_io/audio_store.hpp): a
// file that either side decoded is taken from the other, never decoded
// twice, as long as it has not changed since. Its entries are never let go
// by clear_runtime_caches; past the store's budget the least recently used
// records nobody holds are dropped (a slot or an engine playing a file
// keeps it). Used by one thread only.
#include "core/audio_io/audio_store.hpp"
#include "core/audio_io/memory_budget.hpp"
#include "core/audio_runtime/merge.hpp"
#include "core/result.hpp"
#include "core/types/audio_data.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace core::audio_runtime {

using DecodeFn = std::function<core::Result<audio_io::AudioDataPtr>(const std::string& path)>;

// The full decoder without progress.
DecodeFn default_decoder();

class RuntimeDecodeCache {
public:
    // Over a store of its own with this budget.
    explicit RuntimeDecodeCache(DecodeFn decode = default_decoder(),
                                std::uint64_t budget_bytes = audio_io::default_audio_budget());
    RuntimeDecodeCache(DecodeFn decode, std::shared_ptr<audio_io::AudioStore> store);

    // A share of the record of `path`, decoding and inserting when there is
    // none or its file changed since; the decoder's error on failure
    // (nothing is inserted).
    core::Result<audio_io::AudioDataPtr> get(const std::string& path);
    // The record get() would hand out without decoding; nullptr when it
    // would decode.
    audio_io::AudioDataPtr find(const std::string& path);

    // Whether the runtime keeps a record of `path` (current or not).
    bool contains(const std::string& path) const;
    // Path texts that found or made a record still kept.
    std::size_t size() const;
    // Bytes of every record of the store (the application state's too when shared).
    std::uint64_t bytes() const { return store_->bytes(); }
    const std::shared_ptr<audio_io::AudioStore>& store() const { return store_; }

    static std::uint64_t bytes_of(const audio_io::AudioData& audio) { return audio_io::AudioStore::bytes_of(audio); }

    // The last multi-source start's merged audio, derived from entries here.
    MergedAudioMemo merged;
    // Multi-source starts that merged the samples themselves.
    std::uint64_t start_merges = 0;

private:
    DecodeFn decode_;
    std::shared_ptr<audio_io::AudioStore> store_;
    // Each path text asked for and its store key (texts of one file share it).
    std::unordered_map<std::string, std::string> keys_;
};

} // namespace core::audio_runtime
