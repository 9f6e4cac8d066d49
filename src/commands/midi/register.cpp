#include "commands/midi/args.hpp"
#include "lib/registry.hpp"

namespace commands::midi {

// A command gets its handler by turning its declaration into registry.add
// (add_with_app, add_with_state) with the handler.
void register_commands(lib::Registry& registry) {
    registry.begin_area(lib::Area::Midi);
    registry.declare<MidiBeginLearnArgs>("midi_begin_learn");
    registry.declare<lib::NoArgs>("midi_get_bindings");
    registry.declare<lib::NoArgs>("midi_list_inputs");
    registry.declare<lib::NoArgs>("midi_list_outputs");
    registry.declare<MidiSendNoteArgs>("midi_send_note");
    registry.declare<lib::NoArgs>("midi_send_notes_reset");
    registry.declare<MidiSendXyFromNormArgs>("midi_send_xy_from_norm");
    registry.declare<MidiSetBindingsArgs>("midi_set_bindings");
    registry.declare<MidiSetInputChannelArgs>("midi_set_input_channel");
    registry.declare<MidiStartInputArgs>("midi_start_input");
    registry.declare<MidiStartOutputArgs>("midi_start_output");
    registry.declare<lib::NoArgs>("midi_status");
    registry.declare<lib::NoArgs>("midi_stop_input");
    registry.declare<lib::NoArgs>("midi_stop_output");
}

} // namespace commands::midi
