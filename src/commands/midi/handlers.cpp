/*
 * Runs each MIDI command against the service held in the shared cell. Every handler goes through
 * with_service, which checks that the service is usable, calls the handler's lambda and turns a
 * thrown exception into an error. The cell's poisoned flag links the commands: once one call has
 * thrown, later ones are refused. register_handlers ties the handlers to their wire names, all on
 * one lane.
 */
#include "commands/midi/handlers.hpp"

#include "lib/dispatch/registry.hpp"
#include "midi/service.hpp"

#include <exception>

namespace commands::midi {

namespace svc = ::midi;

namespace {

// The return type is whatever `f` returns, and it must also accept core::err, so each lambda has
// to yield a core::Result. Lambdas around a service call that returns a plain value or nothing
// therefore spell out their return type.
template <class F>
auto with_service(MidiServiceCell& cell, F&& f) -> decltype(f(*cell.service)) {
    // The pointer is null while no service has been built, and the poisoned flag is set when
    // building it or an earlier call threw. Both cases give the same text, and `f` does not run.
    if (cell.poisoned || !cell.service) return core::err("Failed to acquire MIDI service lock.");
    try {
        return f(*cell.service);
    } catch (const std::exception& e) {
        // An exception may have left the service half changed, so the cell is closed to later
        // commands; nothing in this file opens it again. The failing call itself answers with the
        // exception's text. An error returned as a core::Result does not poison the cell.
        cell.poisoned = true;
        return core::err(e.what());
    }
}

} // namespace

core::Result<svc::MidiStatus> midi_status(const lib::NoArgs&, MidiServiceCell& cell) {
    return with_service(cell, [](svc::MidiService& s) -> core::Result<svc::MidiStatus> { return s.status(); });
}

core::Result<std::vector<svc::MidiInputDevice>> midi_list_inputs(const lib::NoArgs&, MidiServiceCell& cell) {
    return with_service(cell, [](svc::MidiService& s) { return s.list_inputs(); });
}

core::Result<void> midi_start_input(const MidiStartInputArgs& args, MidiServiceCell& cell) {
    return with_service(cell, [&](svc::MidiService& s) { return s.start_input(args.input_id); });
}

core::Result<void> midi_stop_input(const lib::NoArgs&, MidiServiceCell& cell) {
    // stop_input gives back nothing to forward, so the lambda answers success itself; an exception
    // is the one way it can fail here.
    return with_service(cell, [](svc::MidiService& s) -> core::Result<void> {
        s.stop_input();
        return {};
    });
}

core::Result<void> midi_set_input_channel(const MidiSetInputChannelArgs& args, MidiServiceCell& cell) {
    return with_service(cell, [&](svc::MidiService& s) -> core::Result<void> {
        // Channel 16 passes and 17 answers "MIDI channel out of range: 17". The check runs inside
        // with_service, so an unusable service is reported ahead of a bad channel. On an error the
        // stored channel stays as it was.
        if (args.channel > 16) return core::err("MIDI channel out of range: " + std::to_string(args.channel));
        // Relaxed order makes the store atomic but orders no other memory around it. That is
        // enough for a lone number; data that had to be seen together with it would need a
        // stronger order.
        s.input_channel().store(args.channel, std::memory_order_relaxed);
        return {};
    });
}

core::Result<std::vector<svc::MidiOutputDevice>> midi_list_outputs(const lib::NoArgs&, MidiServiceCell& cell) {
    return with_service(cell, [](svc::MidiService& s) { return s.list_outputs(); });
}

core::Result<void> midi_start_output(const MidiStartOutputArgs& args, MidiServiceCell& cell) {
    return with_service(cell, [&](svc::MidiService& s) { return s.start_output(args.output_id); });
}

core::Result<void> midi_stop_output(const lib::NoArgs&, MidiServiceCell& cell) {
    return with_service(cell, [](svc::MidiService& s) -> core::Result<void> {
        s.stop_output();
        return {};
    });
}

// The values go on unchecked, so any refusal of a note, velocity or channel comes from the
// service.
core::Result<void> midi_send_note(const MidiSendNoteArgs& args, MidiServiceCell& cell) {
    return with_service(
        cell, [&](svc::MidiService& s) { return s.send_note(args.note, args.velocity, args.channel, args.note_on); });
}

core::Result<void> midi_send_notes_reset(const lib::NoArgs&, MidiServiceCell& cell) {
    return with_service(cell, [](svc::MidiService& s) { return s.send_notes_reset(); });
}

core::Result<void> midi_send_xy_from_norm(const MidiSendXyFromNormArgs& args, MidiServiceCell& cell) {
    return with_service(cell, [&](svc::MidiService& s) { return s.send_xy_from_norm(args.x, args.y); });
}

// The lambda may hold `args` by reference because with_service calls it before returning.
core::Result<void> midi_begin_learn(const MidiBeginLearnArgs& args, MidiServiceCell& cell) {
    return with_service(cell,
                        [&](svc::MidiService& s) { return s.begin_learn_with_options(args.target, args.pair_xy); });
}

core::Result<std::vector<svc::MidiCcBinding>> midi_get_bindings(const lib::NoArgs&, MidiServiceCell& cell) {
    return with_service(
        cell, [](svc::MidiService& s) -> core::Result<std::vector<svc::MidiCcBinding>> { return s.bindings(); });
}

// Hands over the complete list in one call; there is no command here for changing a single
// binding.
core::Result<void> midi_set_bindings(const MidiSetBindingsArgs& args, MidiServiceCell& cell) {
    return with_service(cell, [&](svc::MidiService& s) { return s.set_bindings(args.bindings); });
}

void register_handlers(lib::Registry& r) {
    using lib::NoArgs;
    using C = MidiServiceCell;
    // The ports can take as long as a stalled JACK server: the MIDI lane keeps
    // the commands in order among themselves and out of the way of the others.
    const lib::CommandOptions lane{lib::Lane::Midi};
    // The template arguments name the injected state and the argument struct, and both must match
    // the handler's parameters. Every entry takes the same `lane`, since a command left off it
    // would lose its place in the order.
    r.add_with_state<C, MidiBeginLearnArgs>("midi_begin_learn", lib::Injected::Midi, &midi_begin_learn, lane);
    r.add_with_state<C, NoArgs>("midi_get_bindings", lib::Injected::Midi, &midi_get_bindings, lane);
    r.add_with_state<C, NoArgs>("midi_list_inputs", lib::Injected::Midi, &midi_list_inputs, lane);
    r.add_with_state<C, NoArgs>("midi_list_outputs", lib::Injected::Midi, &midi_list_outputs, lane);
    r.add_with_state<C, MidiSendNoteArgs>("midi_send_note", lib::Injected::Midi, &midi_send_note, lane);
    r.add_with_state<C, NoArgs>("midi_send_notes_reset", lib::Injected::Midi, &midi_send_notes_reset, lane);
    r.add_with_state<C, MidiSendXyFromNormArgs>("midi_send_xy_from_norm", lib::Injected::Midi, &midi_send_xy_from_norm,
                                                lane);
    r.add_with_state<C, MidiSetBindingsArgs>("midi_set_bindings", lib::Injected::Midi, &midi_set_bindings, lane);
    r.add_with_state<C, MidiSetInputChannelArgs>("midi_set_input_channel", lib::Injected::Midi, &midi_set_input_channel,
                                                 lane);
    r.add_with_state<C, MidiStartInputArgs>("midi_start_input", lib::Injected::Midi, &midi_start_input, lane);
    r.add_with_state<C, MidiStartOutputArgs>("midi_start_output", lib::Injected::Midi, &midi_start_output, lane);
    r.add_with_state<C, NoArgs>("midi_status", lib::Injected::Midi, &midi_status, lane);
    r.add_with_state<C, NoArgs>("midi_stop_input", lib::Injected::Midi, &midi_stop_input, lane);
    r.add_with_state<C, NoArgs>("midi_stop_output", lib::Injected::Midi, &midi_stop_output, lane);
}

} // namespace commands::midi
