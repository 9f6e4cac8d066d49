#pragma once
// Writing a session archive.
#include "sessions/load_limits.hpp"
#include "sessions/records.hpp"
#include "sessions/zip_writer.hpp"

#include <string>

namespace sessions {

struct SaveOptions {
    uint64_t max_entry_size = kZipMaxEntrySize; // lowered by tests
    // What loading accepts: an archive it would refuse is not written.
    LoadLimits limits;
};

// Writes the archive to a new file beside `path` and renames it over `path`
// once complete: a failed save leaves an earlier archive untouched. The file
// gets mode 0666 reduced by the file-creation mask; a symbolic link at `path`
// stays and the file it names is replaced. A relative `path` and one that
// names something other than a regular file are refused, and so are audio
// and window files that are not regular files. Audio and window files are
// streamed into their entries. Before anything is written, every entry is
// measured against what loading accepts (`limits`): an archive that loading
// would refuse fails the save with "Cannot save session: " and the load's own
// text.
core::Result<void> save_session(const std::string& path, SessionSavePayload payload, const SaveOptions& options = {});

} // namespace sessions
