#pragma once
// The decode caches of core::audio_io as kept in the application's shared
// state (VqmAppState::audio_store, the store the audio runtime shares).
// Each look-up and each insertion is one short lock of the state, never
// held while decoding. Needs APP_HANDLE set.
#include "core/audio_io/cache.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace globals {

// The store over the shared state; one for the process.
core::audio_io::DecodeCacheStore& app_decode_cache();

// core::audio_io's cached decodes over that store (keys are canonical
// paths, core/audio_io/cache.hpp).
core::audio_io::Result<core::audio_io::AudioDataPtr> get_audio_cached(const std::string& path);
// The cached record of `path`, never decoding; nullptr when there is none.
core::audio_io::AudioDataPtr find_audio_cached(const std::string& path);
// core::audio_io::get_audio_within over the shared state.
std::variant<core::audio_io::AudioDataPtr, core::audio_io::TooLong, core::audio_io::Error> get_audio_within(
    const std::string& path, float max_seconds, core::audio_io::KeepDecoded keep);
core::audio_io::Result<core::audio_io::RoughAudioPtr> get_rough_cached_with_progress(
    const std::string& path, std::uint64_t bins, const core::audio_io::ProgressFn& progress = {});

} // namespace globals
