#pragma once
// The base folder loads extract into. The shared name under the temporary
// folder ("tarvix-sessions") is used only when it is a real folder of this
// user that nobody else can write: a folder another user made, or one open
// to others, would let them swap what a session's paths lead to. Otherwise a
// folder of this user's own ("tarvix-sessions-{uid}"), then one under
// $XDG_RUNTIME_DIR. Folders made here are private (0700).
#include "core/result.hpp"

#include <string>
#include <vector>

namespace sessions {

// $TMPDIR (or /tmp) joined with "tarvix-sessions", then with
// "tarvix-sessions-{uid}", then $XDG_RUNTIME_DIR/tarvix-sessions when that
// is set: in the order they are tried.
std::vector<std::string> session_base_candidates();

// Empty when `base` is a folder (not a link to one) of this user that no
// other user can write; otherwise why it is not used.
std::string base_refusal(const std::string& base);

// The base a load would use now: the first candidate that is usable or does
// not exist yet (the shared one when none is).
std::string session_base_dir();

// The first candidate that is usable, made when absent (with any missing
// parents). Error: "Failed to create session temp dir: {}", naming what was
// wrong with each candidate.
core::Result<std::string> make_session_base();

} // namespace sessions
