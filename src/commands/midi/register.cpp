#include "commands/midi/args.hpp"
#include "commands/midi/handlers.hpp"
#include "lib/dispatch/registry.hpp"

namespace commands::midi {

// The fourteen MIDI commands, each with the MIDI service injected.
void register_commands(lib::Registry& registry) {
    registry.begin_area(lib::Area::Midi);
    register_handlers(registry);
}

} // namespace commands::midi
