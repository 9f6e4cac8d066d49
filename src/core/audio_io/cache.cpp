/*
 * Answers requests for decoded and rough audio from a store, decoding only when no current record
 * fits. Each request turns its path into a key, looks the key up and compares the record's stamp
 * with the file's present one. On a miss the decode runs on the caller's own path, and a success
 * is wrapped in a shared record. Failures return before anything is inserted.
 */
#include "core/audio_io/cache.hpp"

#include "core/audio_io/decode.hpp"
#include "core/audio_io/file_stamp.hpp"
#include "core/audio_io/overview.hpp"
#include "core/audio_io/rough.hpp"
#include "core/audio_io/rough_pcm.hpp"

#include <filesystem>
#include <system_error>

namespace core::audio_io {

std::string cache_key(const std::string& path) {
    // The system would read such a name only up to the NUL: keep it apart.
    if (path.empty() || path.find('\0') != std::string::npos) return path;
    std::error_code error;
    // The weak form accepts a path whose last parts don't exist, so a missing file still gets a
    // key and its error comes from the decoder.
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    if (error || canonical.empty()) return path;
    return canonical.string();
}

namespace {

// The entry of `key` while its file is still the one it was made from.
AudioDataPtr current_audio(DecodeCacheStore& store, const std::string& key, const std::string& path) {
    AudioDataPtr hit = store.find_audio(key);
    return hit && hit->source == stamp_of_path(path) ? hit : nullptr;
}

} // namespace

// A null result covers both no entry and an entry whose file has changed since.
AudioDataPtr find_audio_cached(DecodeCacheStore& store, const std::string& path) {
    return current_audio(store, cache_key(path), path);
}

Result<AudioDataPtr> get_audio_cached(DecodeCacheStore& store, const std::string& path) {
    const std::string key = cache_key(path);
    if (AudioDataPtr hit = current_audio(store, key, path)) return hit;
    auto decoded = decode_audio_mono_with_progress(path);
    if (!decoded) return Error{decoded.error()};
    AudioDataPtr audio = decoded_to_audio_data(std::move(decoded).value());
    // Passes a copy of the pointer, so the record is also held here while the store trims itself
    // and can't be dropped for its budget at this point.
    store.insert_audio(key, audio);
    return audio;
}

std::variant<AudioDataPtr, TooLong, Error> get_audio_within(DecodeCacheStore& store, const std::string& path,
                                                            float max_seconds, KeepDecoded keep) {
    const std::string key = cache_key(path);
    if (AudioDataPtr hit = current_audio(store, key, path)) {
        const float seconds = seconds_of(hit->mid.size(), hit->sample_rate);
        // A length equal to the limit passes: 480000 frames at 48000 Hz are 10 seconds, accepted
        // for a limit of 10 and refused for 9.5.
        if (seconds > max_seconds) return TooLong{seconds};
        return hit;
    }
    auto decoded = decode_audio_within(path, max_seconds);
    if (auto* error = std::get_if<Error>(&decoded)) return std::move(*error);
    // Returns before the conversion and the insert, so a refused file leaves the store as it was.
    if (auto* too_long = std::get_if<TooLong>(&decoded)) return *too_long;
    AudioDataPtr audio = decoded_to_audio_data(std::get<DecodedAudio>(std::move(decoded)));
    if (keep == KeepDecoded::Yes) store.insert_audio(key, audio);
    return audio;
}

Result<RoughAudio> decode_rough_uncached(const std::string& path, std::uint64_t bins, const ProgressFn& progress) {
    // Three outcomes are possible: a record, an error that ends the request, or neither, and only
    // the last goes on to the fallback decoder.
    FastRoughOutcome fast = decode_rough_pcm_fast(path, bins, progress);
    if (auto* rough = std::get_if<RoughAudio>(&fast)) return std::move(*rough);
    if (auto* error = std::get_if<Error>(&fast)) return std::move(*error);
    return decode_rough_audio_with_progress_fallback(path, bins, progress);
}

Result<RoughAudioPtr> get_rough_cached_with_progress(DecodeCacheStore& store, const std::string& path,
                                                     std::uint64_t bins, const ProgressFn& progress) {
    const std::string key = cache_key(path);
    // The cheap checks come first, so the file's stamp is taken only when the bin count matches
    // and an overview exists.
    if (RoughAudioPtr hit = store.find_rough(key);
        hit && hit->bins == bins && !hit->overview.empty() && hit->source == stamp_of_path(path))
        return hit;
    // A file decoded in full already (a loaded layer's, an analysed one's):
    // its record gives the rough form without reading the file again, and
    // costs no memory once the request is answered.
    if (AudioDataPtr held = current_audio(store, key, path); held && !overview_bins_error(bins))
        return RoughAudioPtr(std::make_shared<const RoughAudio>(rough_of_decoded(*held, bins)));
    // A bin count that overview_bins_error objects to also gets here, even when a decoded record
    // is held.
    auto decoded = decode_rough_uncached(path, bins, progress);
    if (!decoded) return Error{decoded.error()};
    auto rough = std::make_shared<const RoughAudio>(std::move(decoded).value());
    // The key names the file alone, so a record of 1024 bins takes the place of one with 512.
    store.insert_rough(key, rough);
    return RoughAudioPtr(rough);
}

} // namespace core::audio_io
