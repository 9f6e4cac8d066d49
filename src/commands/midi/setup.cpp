#include "commands/midi/setup.hpp"

#include "commands/midi/handlers.hpp"
#include "globals/app_handle.hpp"
#include "midi/service.hpp"
#include "platform/midi/ports.hpp"

namespace commands::midi {

void manage_midi_service(const std::shared_ptr<globals::AppHandle>& app) {
    // Bound controllers reach the engine once the audio command channel
    // exists; until then their values only go to the interface.
    ::midi::ControlSink not_connected = [](const ::midi::ControlChange&) { return false; };
    auto service = std::make_unique<::midi::MidiService>(std::move(not_connected), app,
                                                         platform::midi::make_rtmidi_ports());
    app->manage(std::make_shared<globals::Managed<MidiServiceCell>>(std::move(service)));
}

} // namespace commands::midi
