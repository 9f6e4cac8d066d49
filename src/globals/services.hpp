#pragma once
// What command handlers reach, handed to each area's registration: the
// application handle (and through it the event sinks), the shared
// VqmAppState behind its lock, the runtime's command sender and the decode
// caches kept in that state. Start-up builds the process's one over
// statics::APP_HANDLE (lib::app_services()); a test may build its own over a
// handle of its own. The object must outlive the registry it was given to.
#include "core/audio_io/cache.hpp"
#include "globals/app_handle/app_handle.hpp"
#include "globals/app_state.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

namespace globals {

class Services {
public:
    // Yields the application handle, or nullptr while there is none.
    using AppSource = std::function<std::shared_ptr<AppHandle>()>;

    explicit Services(AppSource app);
    ~Services();
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    // nullptr while there is no handle.
    std::shared_ptr<AppHandle> try_app() const { return app_ ? app_() : nullptr; }
    // Stops the program with "APP_HANDLE not initialized" while there is none.
    std::shared_ptr<AppHandle> app() const;

    // The shared state under its exclusive, non-re-entrant lock: `f` must
    // not reach the state again. Stops the program when the handle is
    // missing or manages no VqmAppState.
    template <class F>
    auto with_state(F&& f) const {
        auto state = state_cell();
        std::lock_guard lock(state->mutex);
        return std::forward<F>(f)(std::as_const(state->value));
    }
    template <class F>
    auto with_mut_state(F&& f) const {
        auto state = state_cell();
        std::lock_guard lock(state->mutex);
        return std::forward<F>(f)(state->value);
    }

    // The runtime's command sender: a clone taken under the state lock, to
    // be used after it is released.
    AudioSender audio_sender() const;

    // The decoders' caches over the shared state (core/audio_io/cache.hpp):
    // each look-up and insertion is one short lock, never held while
    // decoding.
    core::audio_io::DecodeCacheStore& decode_cache() const { return *cache_; }
    core::audio_io::Result<core::audio_io::AudioDataPtr> get_audio_cached(const std::string& path) const;
    // The cached record of `path`, never decoding; nullptr when there is none.
    core::audio_io::AudioDataPtr find_audio_cached(const std::string& path) const;
    std::variant<core::audio_io::AudioDataPtr, core::audio_io::TooLong, core::audio_io::Error> get_audio_within(
        const std::string& path, float max_seconds, core::audio_io::KeepDecoded keep) const;
    core::audio_io::Result<core::audio_io::RoughAudioPtr> get_rough_cached_with_progress(
        const std::string& path, std::uint64_t bins, const core::audio_io::ProgressFn& progress = {}) const;

    // fn(const A&, const Services&) as a handler of its argument record
    // alone, for lib::Registry::add.
    template <class F>
    auto bind(F fn) const {
        return [fn = std::move(fn), this](const auto& args) { return fn(args, *this); };
    }

private:
    std::shared_ptr<Managed<VqmAppState>> state_cell() const;

    AppSource app_;
    std::unique_ptr<core::audio_io::DecodeCacheStore> cache_;
};

} // namespace globals
