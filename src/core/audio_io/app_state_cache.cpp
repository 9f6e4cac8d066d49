// The decode caches as kept in the application's shared state.
#include "core/audio_io/cache.hpp"
#include "globals/statics.hpp"

namespace core::audio_io {
namespace {

// Holds no data of its own: each call runs one lambda on the shared state, so separate instances
// see the same records and one can be made per request.
class AppStateCacheStore final : public DecodeCacheStore {
public:
    AudioDataPtr find_audio(const std::string& path) override {
        return globals::statics::with_state([&](const globals::VqmAppState& s) { return s.find_audio(path); });
    }
    void insert_audio(const std::string& path, AudioDataPtr audio) override {
        // The lambda moves from this method's own parameter, so it fits a single run; a second
        // would insert a null pointer.
        globals::statics::with_mut_state([&](globals::VqmAppState& s) { s.insert_audio(path, std::move(audio)); });
    }
    RoughAudioPtr find_rough(const std::string& path) override {
        return globals::statics::with_state([&](const globals::VqmAppState& s) { return s.find_rough(path); });
    }
    void insert_rough(const std::string& path, RoughAudioPtr rough) override {
        globals::statics::with_mut_state([&](globals::VqmAppState& s) { s.insert_rough(path, std::move(rough)); });
    }
};

} // namespace

Result<AudioDataPtr> get_audio_cached(const std::string& path) {
    AppStateCacheStore store;
    // The extra argument selects the overload that does the lookup and decoding; with `path` alone
    // this function would call itself.
    return get_audio_cached(store, path);
}

Result<RoughAudioPtr> get_rough_cached_with_progress(const std::string& path, std::uint64_t bins,
                                                     const ProgressFn& progress) {
    AppStateCacheStore store;
    // The callee uses the store only during the call, so a local one is enough.
    return get_rough_cached_with_progress(store, path, bins, progress);
}

} // namespace core::audio_io
