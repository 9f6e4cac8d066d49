/*
 * Free functions that forward to the process-wide services, so callers reach the one shared decode
 * cache without holding a Services object.
 */
#include "globals/decode_cache.hpp"

#include "globals/app_services.hpp"

namespace globals {

namespace aio = core::audio_io;

aio::DecodeCacheStore& app_decode_cache() { return app_services().decode_cache(); }

aio::Result<aio::AudioDataPtr> get_audio_cached(const std::string& path) {
    return app_services().get_audio_cached(path);
}

aio::AudioDataPtr find_audio_cached(const std::string& path) { return app_services().find_audio_cached(path); }

// Callers must tell three outcomes apart: the audio, TooLong, which is separate from a failure,
// and an Error.
std::variant<aio::AudioDataPtr, aio::TooLong, aio::Error> get_audio_within(const std::string& path, float max_seconds,
                                                                           aio::KeepDecoded keep) {
    return app_services().get_audio_within(path, max_seconds, keep);
}

aio::Result<aio::RoughAudioPtr> get_rough_cached_with_progress(const std::string& path, std::uint64_t bins,
                                                               const aio::ProgressFn& progress) {
    return app_services().get_rough_cached_with_progress(path, bins, progress);
}

} // namespace globals
