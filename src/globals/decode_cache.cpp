#include "globals/decode_cache.hpp"

#include "globals/statics.hpp"

namespace globals {
namespace {

namespace aio = core::audio_io;

class AppStateDecodeCache final : public aio::DecodeCacheStore {
public:
    aio::AudioDataPtr find_audio(const std::string& path) override {
        return statics::with_state([&](const VqmAppState& s) { return s.find_audio(path); });
    }
    void insert_audio(const std::string& path, aio::AudioDataPtr audio) override {
        statics::with_mut_state([&](VqmAppState& s) { s.insert_audio(path, std::move(audio)); });
    }
    aio::RoughAudioPtr find_rough(const std::string& path) override {
        return statics::with_state([&](const VqmAppState& s) { return s.find_rough(path); });
    }
    void insert_rough(const std::string& path, aio::RoughAudioPtr rough) override {
        statics::with_mut_state([&](VqmAppState& s) { s.insert_rough(path, std::move(rough)); });
    }
};

} // namespace

aio::DecodeCacheStore& app_decode_cache() {
    static AppStateDecodeCache store;  // stateless: every call goes to the shared state
    return store;
}

aio::Result<aio::AudioDataPtr> get_audio_cached(const std::string& path) {
    return aio::get_audio_cached(app_decode_cache(), path);
}

aio::AudioDataPtr find_audio_cached(const std::string& path) { return aio::find_audio_cached(app_decode_cache(), path); }

std::variant<aio::AudioDataPtr, aio::TooLong, aio::Error> get_audio_within(const std::string& path, float max_seconds,
                                                                          aio::KeepDecoded keep) {
    return aio::get_audio_within(app_decode_cache(), path, max_seconds, keep);
}

aio::Result<aio::RoughAudioPtr> get_rough_cached_with_progress(const std::string& path, std::uint64_t bins,
                                                               const aio::ProgressFn& progress) {
    return aio::get_rough_cached_with_progress(app_decode_cache(), path, bins, progress);
}

} // namespace globals
