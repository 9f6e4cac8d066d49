#include "core/audio_runtime/decode_cache.hpp"

#include "core/audio_io/decode.hpp"

namespace core::audio_runtime {

DecodeFn default_decoder() {
    return [](const std::string& path) -> core::Result<audio_io::AudioDataPtr> {
        auto decoded = audio_io::decode_audio_mono_with_progress(path);
        if (!decoded) return std::move(decoded).take_error();
        return audio_io::decoded_to_audio_data(std::move(decoded).value());
    };
}

RuntimeDecodeCache::RuntimeDecodeCache(DecodeFn decode, std::uint64_t budget_bytes)
    : decode_(std::move(decode)), budget_(budget_bytes) {}

std::uint64_t RuntimeDecodeCache::bytes_of(const audio_io::AudioData& audio) {
    return (audio.mid.size() + audio.side.size()) * sizeof(float);
}

core::Result<audio_io::AudioDataPtr> RuntimeDecodeCache::get(const std::string& path) {
    if (auto hit = index_.find(path); hit != index_.end()) {
        order_.splice(order_.begin(), order_, hit->second);
        return hit->second->audio;
    }
    auto decoded = decode_(path);
    if (!decoded) return decoded;
    audio_io::AudioDataPtr audio = std::move(decoded).value();
    if (!audio) return core::err("decoder returned no audio");
    const std::uint64_t size = bytes_of(*audio);
    order_.push_front(Entry{path, audio, size});
    index_.emplace(path, order_.begin());
    bytes_ += size;
    evict_over_budget();
    return audio;
}

void RuntimeDecodeCache::evict_over_budget() {
    for (auto it = order_.end(); bytes_ > budget_ && it != order_.begin();) {
        --it;
        // use_count 1: only this cache holds the record, so dropping it
        // frees the memory; records in use stay.
        if (it->audio.use_count() != 1) continue;
        bytes_ -= it->bytes;
        index_.erase(it->path);
        it = order_.erase(it);
    }
}

} // namespace core::audio_runtime
