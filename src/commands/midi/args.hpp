/*
 * Describes how the named arguments of the MIDI commands land in typed structs, one struct for
 * each command that takes any. A struct's args() ties each wire key to a member, and or_default
 * supplies the value for a key the caller may leave out. Range rules are not kept here but in the
 * handlers or the service.
 */
#pragma once
// Wire arguments of the MIDI commands. Every MIDI handler also receives the
// managed MIDI service, which is never read from the arguments. Commands
// without wire arguments (midi_get_bindings, midi_list_inputs,
// midi_list_outputs, midi_send_notes_reset, midi_status, midi_stop_input,
// midi_stop_output) read lib::NoArgs.
#include "lib/dispatch/args.hpp"
#include "midi/records.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace commands::midi {

using ::midi::MidiCcBinding;
using ::midi::MidiTarget;

struct MidiBeginLearnArgs {
    MidiTarget target;
    bool pair_xy = false;
    static auto args() {
        using A = MidiBeginLearnArgs;
        // The default repeats the member's initialiser; change both together.
        return std::tuple{lib::arg("target", &A::target), lib::arg("pairXy", &A::pair_xy).or_default(false)};
    }
};

struct MidiSendNoteArgs {
    uint8_t note = 0;
    uint8_t velocity = 0;
    uint8_t channel = 0;
    bool note_on = true;
    static auto args() {
        using A = MidiSendNoteArgs;
        // A call with just note 60 and velocity 100 becomes a note-on on channel 0.
        return std::tuple{lib::arg("note", &A::note), lib::arg("velocity", &A::velocity),
                          lib::arg("channel", &A::channel).or_default(uint8_t{0}),
                          lib::arg("noteOn", &A::note_on).or_default(true)};
    }
};

struct MidiSendXyFromNormArgs {
    float x = 0.0f;
    float y = 0.0f;
    static auto args() {
        using A = MidiSendXyFromNormArgs;
        return std::tuple{lib::arg("x", &A::x), lib::arg("y", &A::y)};
    }
};

struct MidiSetBindingsArgs {
    std::vector<MidiCcBinding> bindings;
    static auto args() { return std::tuple{lib::arg("bindings", &MidiSetBindingsArgs::bindings)}; }
};

struct MidiSetInputChannelArgs {
    // The handler accepts 0 to 16 and answers anything above with an error.
    uint8_t channel = 0;
    static auto args() { return std::tuple{lib::arg("channel", &MidiSetInputChannelArgs::channel)}; }
};

struct MidiStartInputArgs {
    std::string input_id;
    static auto args() { return std::tuple{lib::arg("inputId", &MidiStartInputArgs::input_id)}; }
};

struct MidiStartOutputArgs {
    std::string output_id;
    static auto args() { return std::tuple{lib::arg("outputId", &MidiStartOutputArgs::output_id)}; }
};

} // namespace commands::midi

// Gives the dispatcher a type name for a MidiTarget argument. It stands outside commands::midi
// because a specialisation must be declared in a namespace that encloses the template.
template <>
struct lib::ArgType<midi::MidiTarget> {
    static std::string name() { return "MidiTarget"; }
};
