#pragma once
// Predicted size of the archive for a payload, from file metadata and the
// payload's own data; nothing is written or compressed.
#include "sessions/records.hpp"

#include <cstdint>

namespace sessions {

// ceil(compressible * 0.58 + incompressible * 0.92 + 32768), sums saturating at 2^64 - 1.
core::Result<uint64_t> estimate_archive_size(SessionSavePayload payload);

} // namespace sessions
