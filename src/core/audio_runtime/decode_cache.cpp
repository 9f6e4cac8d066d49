/*
 * Puts a decoder in front of a store of decoded records that other holders may share. A lookup
 * turns the path into a store key, asks for the record as the Runtime holder and accepts it only
 * while its stamp equals the file's present one. Otherwise get() decodes and inserts the new
 * record under that key. A side map from path text to key serves only size(), which asks the store
 * again because records can be dropped there at any time.
 */
#include "core/audio_runtime/decode_cache.hpp"

#include "core/audio_io/cache.hpp"
#include "core/audio_io/decode.hpp"
#include "core/audio_io/file_stamp.hpp"

namespace core::audio_runtime {

namespace aio = core::audio_io;

DecodeFn default_decoder() {
    return [](const std::string& path) -> core::Result<aio::AudioDataPtr> {
        auto decoded = aio::decode_audio_mono_with_progress(path);
        if (!decoded) return std::move(decoded).take_error();
        return aio::decoded_to_audio_data(std::move(decoded).value());
    };
}

RuntimeDecodeCache::RuntimeDecodeCache(DecodeFn decode, std::uint64_t budget_bytes)
    : RuntimeDecodeCache(std::move(decode), std::make_shared<aio::AudioStore>(budget_bytes)) {}

RuntimeDecodeCache::RuntimeDecodeCache(DecodeFn decode, std::shared_ptr<aio::AudioStore> store)
    : decode_(std::move(decode)), store_(std::move(store)) {}

aio::AudioDataPtr RuntimeDecodeCache::find(const std::string& path) {
    aio::AudioDataPtr hit = store_->find_audio(aio::cache_key(path), aio::StoreHolder::Runtime);
    // A record with an outdated stamp counts as a miss but is not removed here.
    return hit && hit->source == aio::stamp_of_path(path) ? hit : nullptr;
}

core::Result<aio::AudioDataPtr> RuntimeDecodeCache::get(const std::string& path) {
    const std::string key = aio::cache_key(path);
    if (aio::AudioDataPtr hit = find(path)) {
        keys_.insert_or_assign(path, key);
        return hit;
    }
    auto decoded = decode_(path);
    // A failed decode returns before the store or the key map is touched.
    if (!decoded) return decoded;
    aio::AudioDataPtr audio = std::move(decoded).value();
    if (!audio) return core::err("decoder returned no audio");
    store_->insert_audio(key, audio, aio::StoreHolder::Runtime);
    // Texts whose record the store dropped are forgotten with it.
    for (auto it = keys_.begin(); it != keys_.end();)
        it = store_->holds_audio(it->second, aio::StoreHolder::Runtime) ? std::next(it) : keys_.erase(it);
    // Added after the sweep, so this entry stays even if the store did not keep the record.
    keys_.insert_or_assign(path, key);
    return audio;
}

bool RuntimeDecodeCache::contains(const std::string& path) const {
    return store_->holds_audio(aio::cache_key(path), aio::StoreHolder::Runtime);
}

std::size_t RuntimeDecodeCache::size() const {
    std::size_t n = 0;
    // Two texts with one key count twice.
    for (const auto& [text, key] : keys_) n += store_->holds_audio(key, aio::StoreHolder::Runtime) ? 1 : 0;
    return n;
}

} // namespace core::audio_runtime
