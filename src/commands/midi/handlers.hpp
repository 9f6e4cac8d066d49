/*
 * Declares the functions the registry calls for the MIDI commands. They share one shape, an
 * argument struct and the service cell, so that a single registration template fits them all;
 * commands without arguments take lib::NoArgs for that reason. A missing service or a standard
 * exception from it comes back as an error in the core::Result.
 */
#pragma once
// The fourteen MIDI commands. Each gets the managed service cell, locked by
// the registry for the whole call, and forwards to one service operation.
#include "commands/midi/args.hpp"
#include "core/result.hpp"
#include "midi/records.hpp"
#include "midi/service_cell.hpp"

#include <vector>

namespace lib {
class Registry;
}

namespace commands::midi {

using ::midi::MidiServiceCell;

core::Result<::midi::MidiStatus> midi_status(const lib::NoArgs&, MidiServiceCell& cell);
core::Result<std::vector<::midi::MidiInputDevice>> midi_list_inputs(const lib::NoArgs&, MidiServiceCell& cell);
core::Result<void> midi_start_input(const MidiStartInputArgs& args, MidiServiceCell& cell);
core::Result<void> midi_stop_input(const lib::NoArgs&, MidiServiceCell& cell);
// Takes 0 to 16; a higher channel is an error and leaves the current one in place.
core::Result<void> midi_set_input_channel(const MidiSetInputChannelArgs& args, MidiServiceCell& cell);
core::Result<std::vector<::midi::MidiOutputDevice>> midi_list_outputs(const lib::NoArgs&, MidiServiceCell& cell);
core::Result<void> midi_start_output(const MidiStartOutputArgs& args, MidiServiceCell& cell);
core::Result<void> midi_stop_output(const lib::NoArgs&, MidiServiceCell& cell);
core::Result<void> midi_send_note(const MidiSendNoteArgs& args, MidiServiceCell& cell);
core::Result<void> midi_send_notes_reset(const lib::NoArgs&, MidiServiceCell& cell);
core::Result<void> midi_send_xy_from_norm(const MidiSendXyFromNormArgs& args, MidiServiceCell& cell);
core::Result<void> midi_begin_learn(const MidiBeginLearnArgs& args, MidiServiceCell& cell);
core::Result<std::vector<::midi::MidiCcBinding>> midi_get_bindings(const lib::NoArgs&, MidiServiceCell& cell);
core::Result<void> midi_set_bindings(const MidiSetBindingsArgs& args, MidiServiceCell& cell);

// Adds the commands to whichever area is open, so register_commands begins the MIDI area first.
void register_handlers(lib::Registry& registry);

} // namespace commands::midi
