#pragma once
// Start-up: builds the MIDI service on the system's MIDI ports and registers
// it as managed state. Never fails; port failures are logged.
#include "core/audio_command/channel.hpp"
#include "midi/shared.hpp"

#include <memory>

namespace globals {
class AppHandle;
}

namespace commands::midi {

// A bound controller's value as the matching AudioCommand on `audio_tx`;
// false when the channel is closed. The value is already mapped onto the
// binding's range; the runtime clamps it like any command's.
::midi::ControlSink audio_control_sink(core::AudioCommandSender audio_tx);

void manage_midi_service(const std::shared_ptr<globals::AppHandle>& app, core::AudioCommandSender audio_tx);

} // namespace commands::midi
