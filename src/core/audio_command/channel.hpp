#pragma once
// The audio command channel: unbounded, many senders, one receiver (the
// runtime thread, which keeps a sender of its own so its receive never ends).
#include "core/audio_command/audio_command.hpp"
#include "lib/support/channel.hpp"

#include <utility>

namespace core {

using AudioCommandSender = lib::Sender<AudioCommand>;
using AudioCommandReceiver = lib::Receiver<AudioCommand>;

inline std::pair<AudioCommandSender, AudioCommandReceiver> audio_command_channel() {
    return lib::unbounded<AudioCommand>();
}

} // namespace core
