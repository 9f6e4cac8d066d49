#pragma once
// The decode caches of the shared application state as the decoders' store.
#include "core/audio_io/cache.hpp"

namespace commands::analysis {

// Each call takes the shared-state lock for one look-up or insertion only.
core::audio_io::DecodeCacheStore& shared_decode_store();

} // namespace commands::analysis
