#pragma once
// The decoded and rough audio records kept for later, one per file, shared
// by everything that caches them (the application state's caches and the
// audio runtime's), so a file decoded by one is never decoded again by the
// other. Keys are the caches' keys (canonical paths). Each entry names its
// holders; an entry leaves when its last holder lets it go, or when the
// records together pass the byte budget: then the least recently used
// entries whose record nobody else holds (no slot, engine or running
// command) are dropped, and a later request decodes the file again.
// Whether a record still matches its file is the caller's to check (each
// record carries the stamp of its file). Safe to use from any thread.
#include "core/types/audio_data.hpp"

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace core::audio_io {

// Who keeps an entry.
enum class StoreHolder : std::uint8_t {
    App = 1,     // the application state's caches, emptied by clear_runtime_caches
    Runtime = 2, // the audio runtime's cache, never emptied
};

class AudioStore {
public:
    explicit AudioStore(std::uint64_t budget_bytes);
    AudioStore(const AudioStore&) = delete;
    AudioStore& operator=(const AudioStore&) = delete;

    // The record under `key` (nullptr when there is none), now kept by
    // `holder` too and used most recently.
    AudioDataPtr find_audio(const std::string& key, StoreHolder holder);
    // Replaces the entry under `key` (its holders with it), then drops
    // what the budget asks for. The rough record of the same key leaves
    // too: the decoded record answers its file's rough requests while it
    // is current (get_rough_cached_with_progress).
    void insert_audio(const std::string& key, AudioDataPtr audio, StoreHolder holder);
    // The same for rough records, which only the application state keeps.
    RoughAudioPtr find_rough(const std::string& key);
    void insert_rough(const std::string& key, RoughAudioPtr rough);

    // `holder` lets every entry go: those nobody else keeps leave.
    void release(StoreHolder holder);

    bool holds_audio(const std::string& key, StoreHolder holder) const;
    bool holds_rough(const std::string& key) const;
    std::size_t rough_count() const;
    // Bytes of the samples of every entry.
    std::uint64_t bytes() const;
    std::uint64_t budget() const { return budget_; }

    static std::uint64_t bytes_of(const AudioData& audio);
    static std::uint64_t bytes_of(const RoughAudio& rough);

private:
    enum class Kind : std::uint8_t { Audio, Rough };
    struct Entry {
        Kind kind;
        std::string key;
        AudioDataPtr audio;
        RoughAudioPtr rough;
        std::uint64_t bytes = 0;
        std::uint8_t holders = 0;
        bool unheld() const { return kind == Kind::Audio ? audio.use_count() <= 1 : rough.use_count() <= 1; }
    };
    using Order = std::list<Entry>; // most recently used first
    using Index = std::unordered_map<std::string, Order::iterator>;

    Index& index_of(Kind kind) { return kind == Kind::Audio ? audio_ : rough_; }
    // Under the lock; the dropped entries go to `dropped`, to be freed after it.
    void insert(Entry entry, Order& dropped);
    void erase(Order::iterator it, Order& dropped);
    void drop_over_budget(Order& dropped);

    const std::uint64_t budget_;
    mutable std::mutex mutex_;
    std::uint64_t bytes_ = 0;
    Order order_;
    Index audio_;
    Index rough_;
};

// The process's one store, with default_audio_budget(); the program's
// start-up gives it to the application state and to the runtime.
std::shared_ptr<AudioStore> process_audio_store();

} // namespace core::audio_io
