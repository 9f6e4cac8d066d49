/*
 * Sends one command to the audio runtime through a sender obtained from the services and returns
 * the send's own result.
 */
#include "commands/audio/send.hpp"

#include "core/audio_command/channel.hpp"
#include "globals/services.hpp"

namespace commands::audio {

core::Result<void> send_audio_command(const globals::Services& services, core::AudioCommand command) {
    core::AudioCommandSender tx = services.audio_sender();
    return tx.send(std::move(command));
}

} // namespace commands::audio
