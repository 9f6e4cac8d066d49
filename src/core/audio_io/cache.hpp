#pragma once
// Path-keyed caches of decoded and rough audio. Keys are canonical paths
// (absolute, symbolic links, "." and ".." resolved, no repeated
// separators), so every spelling of one file shares its entry; the
// decoders and their messages still get the path as the caller spelled it.
// Entries are shared records, never copied. An entry serves a request only
// while its file is the one it was made from (the record's stamp equals
// the file's current one); otherwise the file is decoded again.
#include <cstdint>
#include <string>
#include <variant>

#include "core/audio_io/decode.hpp"
#include "core/audio_io/result.hpp"
#include "core/types/audio_data.hpp"

namespace core::audio_io {

// Where the cached records live. The application keeps them in its shared
// state (core/audio_io/audio_store.hpp); each call is one short locked
// operation, never held while decoding.
class DecodeCacheStore {
public:
    virtual ~DecodeCacheStore() = default;
    virtual AudioDataPtr find_audio(const std::string& path) = 0;
    virtual void insert_audio(const std::string& path, AudioDataPtr audio) = 0;
    virtual RoughAudioPtr find_rough(const std::string& path) = 0;
    virtual void insert_rough(const std::string& path, RoughAudioPtr rough) = 0;
};

// The key of `path`: its canonical form, or the text unchanged when it has
// none (a path holding a NUL byte, a file system that cannot tell).
std::string cache_key(const std::string& path);

// The cached record of `path`, without decoding; nullptr when there is none.
AudioDataPtr find_audio_cached(DecodeCacheStore& store, const std::string& path);

// Decodes `path` once and keeps it under its key; later calls share the
// same record until the file changes. Failed decodes leave no entry.
Result<AudioDataPtr> get_audio_cached(DecodeCacheStore& store, const std::string& path);

// Whether a limited decode's record joins the cache.
enum class KeepDecoded : bool { No, Yes };

// A cached record of a file of at most `max_seconds`, or a decode of it as
// decode_audio_within makes it: a cached record past the limit is TooLong
// with its length; a fresh one is inserted only with KeepDecoded::Yes. A
// file refused as TooLong never enters the cache.
std::variant<AudioDataPtr, TooLong, Error> get_audio_within(DecodeCacheStore& store, const std::string& path,
                                                            float max_seconds, KeepDecoded keep);

// An entry serves only a request for the same bin count and only when its
// overview is not empty; otherwise a current decoded record of the file
// (one a slot holds, say) gives the rough form (rough_of_decoded, not kept),
// and without one the file is decoded again (fast WAV/AIFF path first, the
// framework when that does not handle it) and the new record replaces the
// entry. A cache hit reports no progress.
Result<RoughAudioPtr> get_rough_cached_with_progress(DecodeCacheStore& store, const std::string& path,
                                                     std::uint64_t bins, const ProgressFn& progress = {});

// The rough decode itself, without any cache.
Result<RoughAudio> decode_rough_uncached(const std::string& path, std::uint64_t bins, const ProgressFn& progress);

} // namespace core::audio_io
