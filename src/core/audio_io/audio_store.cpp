/*
 * Keeps decoded and rough records in one list ordered by use, with an index per kind pointing into
 * it. Finds move an entry to the front, and inserts add there and then trim from the back until
 * the byte total fits the budget. Public methods take the mutex and the private ones rely on it
 * being held. Removed entries are moved to a caller's list.
 */
#include "core/audio_io/audio_store.hpp"

#include "core/audio_io/memory_budget.hpp"

namespace core::audio_io {
namespace {

// The holder values are separate bits, so a mask can name several: App 1 with Runtime 2 gives 3.
constexpr std::uint8_t bit(StoreHolder h) { return static_cast<std::uint8_t>(h); }

} // namespace

AudioStore::AudioStore(std::uint64_t budget_bytes) : budget_(budget_bytes) {}

// Counts samples in use, not reserved room: 1000 mid and 1000 side floats make 8000 bytes.
std::uint64_t AudioStore::bytes_of(const AudioData& audio) {
    return (audio.mid.size() + audio.side.size()) * sizeof(float);
}

std::uint64_t AudioStore::bytes_of(const RoughAudio& rough) {
    return (rough.samples.size() + rough.overview.size()) * sizeof(float);
}

AudioDataPtr AudioStore::find_audio(const std::string& key, StoreHolder holder) {
    std::lock_guard lock(mutex_);
    auto it = audio_.find(key);
    if (it == audio_.end()) return nullptr;
    // Relinks the node without copying it, so the iterators stored in the index stay valid.
    order_.splice(order_.begin(), order_, it->second);
    it->second->holders |= bit(holder);
    return it->second->audio;
}

RoughAudioPtr AudioStore::find_rough(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = rough_.find(key);
    if (it == rough_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->rough;
}

void AudioStore::insert_audio(const std::string& key, AudioDataPtr audio, StoreHolder holder) {
    Entry entry{Kind::Audio, key, std::move(audio), nullptr, 0, bit(holder)};
    entry.bytes = entry.audio ? bytes_of(*entry.audio) : 0;
    // Declared before the lock so that it is destroyed after it: large sample buffers are then
    // freed without blocking other threads.
    Order dropped;
    std::lock_guard lock(mutex_);
    // The decoded record gives the rough form of its file from now on.
    if (auto rough = rough_.find(key); rough != rough_.end() && entry.audio) erase(rough->second, dropped);
    insert(std::move(entry), dropped);
}

void AudioStore::insert_rough(const std::string& key, RoughAudioPtr rough) {
    Entry entry{Kind::Rough, key, nullptr, std::move(rough), 0, bit(StoreHolder::App)};
    entry.bytes = entry.rough ? bytes_of(*entry.rough) : 0;
    Order dropped;
    std::lock_guard lock(mutex_);
    insert(std::move(entry), dropped);
}

void AudioStore::insert(Entry entry, Order& dropped) {
    Index& index = index_of(entry.kind);
    // The old entry must go first: its bytes would otherwise stay counted, and emplace would keep
    // the existing index item.
    if (auto old = index.find(entry.key); old != index.end()) erase(old->second, dropped);
    bytes_ += entry.bytes;
    order_.push_front(std::move(entry));
    index.emplace(order_.front().key, order_.begin());
    drop_over_budget(dropped);
}

void AudioStore::erase(Order::iterator it, Order& dropped) {
    bytes_ -= it->bytes;
    index_of(it->kind).erase(it->key);
    dropped.splice(dropped.end(), order_, it);
}

void AudioStore::drop_over_budget(Order& dropped) {
    // Walks from the oldest entry forward. After a removal `it` rests on the node behind the
    // removed one, so the next decrement reaches the next older candidate's neighbour towards the
    // front. If the remaining records are all held elsewhere, the total stays above the budget.
    for (auto it = order_.end(); bytes_ > budget_ && it != order_.begin();) {
        --it;
        // Only records nobody else holds: dropping the others frees nothing.
        if (!it->unheld()) continue;
        erase(it++, dropped);
    }
}

void AudioStore::release(StoreHolder holder) {
    Order dropped;
    std::lock_guard lock(mutex_);
    for (auto it = order_.begin(); it != order_.end();) {
        // Clears one bit: with App released, a mask of 3 becomes 2 and stays, while 1 becomes 0
        // and leaves.
        it->holders &= static_cast<std::uint8_t>(~bit(holder));
        if (it->holders == 0)
            erase(it++, dropped);
        else
            ++it;
    }
}

bool AudioStore::holds_audio(const std::string& key, StoreHolder holder) const {
    std::lock_guard lock(mutex_);
    auto it = audio_.find(key);
    return it != audio_.end() && (it->second->holders & bit(holder)) != 0;
}

bool AudioStore::holds_rough(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return rough_.count(key) != 0;
}

std::size_t AudioStore::rough_count() const {
    std::lock_guard lock(mutex_);
    return rough_.size();
}

std::uint64_t AudioStore::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

// The static is initialised once even under concurrent first calls, so the budget is fixed then.
std::shared_ptr<AudioStore> process_audio_store() {
    // Never destroyed: records may still be released while the process ends.
    static auto* store = new std::shared_ptr<AudioStore>(std::make_shared<AudioStore>(default_audio_budget()));
    return *store;
}

} // namespace core::audio_io
