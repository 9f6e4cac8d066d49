#pragma once
// Path-keyed caches of decoded and rough audio. Keys are the path text byte
// for byte; entries are shared records, never copied.
#include <cstdint>
#include <string>

#include "core/audio_io/audio_data.hpp"
#include "core/audio_io/result.hpp"

namespace core::audio_io {

// Where the cached records live. The application keeps them in its shared
// state; each call is one short locked operation, never held while decoding.
class DecodeCacheStore {
public:
    virtual ~DecodeCacheStore() = default;
    virtual AudioDataPtr find_audio(const std::string& path) = 0;
    virtual void insert_audio(const std::string& path, AudioDataPtr audio) = 0;
    virtual RoughAudioPtr find_rough(const std::string& path) = 0;
    virtual void insert_rough(const std::string& path, RoughAudioPtr rough) = 0;
};

// Decodes `path` once and keeps it under the path; later calls share the
// same record. Failed decodes leave no entry.
Result<AudioDataPtr> get_audio_cached(DecodeCacheStore& store, const std::string& path);

// An entry serves only a request for the same bin count and only when its
// overview is not empty; otherwise the file is decoded again (fast WAV/AIFF
// path first, the framework when that does not handle it) and the new
// record replaces the entry. A cache hit reports no progress.
Result<RoughAudioPtr> get_rough_cached_with_progress(DecodeCacheStore& store, const std::string& path,
                                                     std::uint64_t bins, const ProgressFn& progress = {});

// The rough decode itself, without any cache.
Result<RoughAudio> decode_rough_uncached(const std::string& path, std::uint64_t bins, const ProgressFn& progress);

} // namespace core::audio_io
