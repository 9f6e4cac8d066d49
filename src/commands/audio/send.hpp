#pragma once
// The one way a command handler reaches the audio runtime: a clone of the
// shared sender taken under the state lock, the send made after it.
#include "core/audio_command/audio_command.hpp"
#include "core/result.hpp"

namespace globals {
class Services;
}

namespace commands::audio {

// Fails with the channel's own text ("sending on a closed channel"); the
// command is then dropped.
core::Result<void> send_audio_command(const globals::Services& services, core::AudioCommand command);

} // namespace commands::audio
