#pragma once
// MIDI input on the JACK client library itself, used for JACK instead of
// RtMidi's, which hands the callback whatever pointer libjack gives for an
// event. libjack1's writer places the bytes of an event that fills the port
// buffer exactly one byte too low, over the top byte of that event's own
// data offset: its reader then points anywhere in the address space.
#include "platform/midi/ports.hpp"

namespace platform::midi {

// A client on the running JACK server; fails with a text when none answers.
core::Result<std::unique_ptr<InputClient>> open_jack_input_client(const std::string& client_name);

// Whether one event of a port buffer goes to the callback: it is not empty,
// its bytes lie within the buffer, and it is neither a system exclusive
// message (JACK carries one whole in one event) nor active sensing, both of
// which the input ignores. Every other message, data bytes first included,
// is the parser's to judge.
bool jack_event_deliverable(const void* buffer, std::size_t buffer_size, const uint8_t* bytes, std::size_t size);

} // namespace platform::midi
