/*
 * Reaches the application state through the handle and runs the cached decodes over it. A decode
 * call hands the cache adapter to core::audio_io, whose look-ups and inserts come back through the
 * adapter and its Services to the state. A Services can therefore be built before the handle
 * exists, but using the state before then is fatal.
 */
#include "globals/services.hpp"

#include "core/fatal.hpp"

namespace globals {
namespace {

namespace aio = core::audio_io;

// Stateless: every call goes to the shared state.
class StateDecodeCache final : public aio::DecodeCacheStore {
public:
    // The adapter keeps a plain reference to the Services that owns it, so that object must stay
    // at its address.
    explicit StateDecodeCache(const Services& services) : services_(services) {}
    aio::AudioDataPtr find_audio(const std::string& path) override {
        // The share leaves the state with its own ownership, so the audio remains usable after the
        // caches are cleared.
        return services_.with_state([&](const VqmAppState& s) { return s.find_audio(path); });
    }
    void insert_audio(const std::string& path, aio::AudioDataPtr audio) override {
        services_.with_mut_state([&](VqmAppState& s) { s.insert_audio(path, std::move(audio)); });
    }
    aio::RoughAudioPtr find_rough(const std::string& path) override {
        return services_.with_state([&](const VqmAppState& s) { return s.find_rough(path); });
    }
    void insert_rough(const std::string& path, aio::RoughAudioPtr rough) override {
        services_.with_mut_state([&](VqmAppState& s) { s.insert_rough(path, std::move(rough)); });
    }

private:
    const Services& services_;
};

} // namespace

// The adapter gets *this while construction is still under way, which works because its
// constructor only stores the reference.
Services::Services(AppSource app) : app_(std::move(app)), cache_(std::make_unique<StateDecodeCache>(*this)) {}

Services::~Services() = default;

std::shared_ptr<AppHandle> Services::app() const {
    auto app = try_app();
    // state_cell dereferences the result without a check, so a missing handle has to stop here.
    if (!app) core::fatal("APP_HANDLE not initialized");
    return app;
}

std::shared_ptr<Managed<VqmAppState>> Services::state_cell() const {
    // The registry looks up by exact type: the state must be registered as Managed<VqmAppState>,
    // not as a bare VqmAppState.
    auto state = app()->state<Managed<VqmAppState>>();
    if (!state) core::fatal("state not managed: VqmAppState");
    return state;
}

AudioSender Services::audio_sender() const {
    // Returns a copy of the sender, so sending needs no further access to the state.
    return with_state([](const VqmAppState& s) { return s.audio_tx; });
}

aio::Result<aio::AudioDataPtr> Services::get_audio_cached(const std::string& path) const {
    return aio::get_audio_cached(*cache_, path);
}

aio::AudioDataPtr Services::find_audio_cached(const std::string& path) const {
    return aio::find_audio_cached(*cache_, path);
}

std::variant<aio::AudioDataPtr, aio::TooLong, aio::Error> Services::get_audio_within(const std::string& path,
                                                                                     float max_seconds,
                                                                                     aio::KeepDecoded keep) const {
    return aio::get_audio_within(*cache_, path, max_seconds, keep);
}

aio::Result<aio::RoughAudioPtr> Services::get_rough_cached_with_progress(const std::string& path, std::uint64_t bins,
                                                                         const aio::ProgressFn& progress) const {
    return aio::get_rough_cached_with_progress(*cache_, path, bins, progress);
}

} // namespace globals
