#include "commands/audio/send.hpp"

#include "core/audio_command/channel.hpp"
#include "globals/statics.hpp"

namespace commands::audio {

core::Result<void> send_audio_command(core::AudioCommand command) {
    core::AudioCommandSender tx =
        globals::statics::with_state([](const globals::VqmAppState& s) { return s.audio_tx; });
    return tx.send(std::move(command));
}

} // namespace commands::audio
