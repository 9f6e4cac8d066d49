#pragma once
// Start-up: builds the MIDI service on the system's MIDI ports and registers
// it as managed state. Never fails; port failures are logged.
#include <memory>

namespace globals {
class AppHandle;
}

namespace commands::midi {

void manage_midi_service(const std::shared_ptr<globals::AppHandle>& app);

} // namespace commands::midi
