#pragma once
// The current session's extract folder. It is held while the session is the
// current one (the interface still names its files: postcards' window files,
// sources not yet replayed); a later load or a new session ends that hold,
// and the folder is removed once nothing leases it any more (a source slot
// still playing one of its files, a command still running over one).
#include <string>

namespace sessions {

// `folder`, a folder a load filled, becomes the current session's; the
// previous current folder loses its hold.
void make_current_session_folder(const std::string& folder);

// No session is current any more.
void release_current_session_folder();

} // namespace sessions
