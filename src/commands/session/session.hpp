#pragma once
// Session commands: save the working state as an archive, load one, and
// estimate an archive's size before saving.
#include "core/result.hpp"
#include "sessions/records.hpp"

#include <cstdint>
#include <string>

namespace globals {
class Services;
}

namespace commands::session {

using sessions::SessionLoadResult;
using sessions::SessionSavePayload;

core::Result<void> save_session(std::string path, SessionSavePayload payload);
core::Result<SessionLoadResult> load_session(std::string path, const globals::Services& services);
core::Result<uint64_t> estimate_session_archive_size(SessionSavePayload payload);

} // namespace commands::session
