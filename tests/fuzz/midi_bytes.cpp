// The MIDI input parser over arbitrary messages; the first byte picks the
// channel filter. Properties: every queued event comes from the message's
// bytes (a clock per 0xF8 byte; other events from the status byte and the
// two bytes after it), within the filter, with 7-bit data.
#include "fuzz_check.hpp"
#include "midi/inbound.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t filter = data[0] % 17;
    const uint8_t* msg = data + 1;
    const std::size_t len = size - 1;

    auto channel = std::make_shared<midi::InboundChannel>(midi::kInboundCapacity);
    {
        midi::InboundSender tx(channel);
        midi::enqueue_midi_message(msg, len, filter, tx);
    }

    std::size_t clocks_in_message = 0;
    for (std::size_t k = 0; k < len; ++k) clocks_in_message += msg[k] == 0xF8;

    std::size_t clocks = 0, others = 0;
    midi::MidiInboundEvent e;
    while (channel->recv(e, std::chrono::milliseconds(0)) == midi::InboundChannel::Recv::Event) {
        using Kind = midi::MidiInboundEvent::Kind;
        if (e.kind == Kind::Clock) {
            ++clocks;
            continue;
        }
        ++others;
        FUZZ_CHECK(len >= 2);
        const uint8_t status = msg[0];
        FUZZ_CHECK(filter == 16 || (status & 0x0F) == filter);
        FUZZ_CHECK(e.number == (msg[1] & 0x7F));
        switch (e.kind) {
            case Kind::ProgramChange: FUZZ_CHECK((status & 0xF0) == 0xC0); break;
            case Kind::Cc:
                FUZZ_CHECK((status & 0xF0) == 0xB0 && len >= 3);
                FUZZ_CHECK(e.channel == (status & 0x0F) && e.value == (msg[2] & 0x7F));
                break;
            case Kind::NoteOn:
                FUZZ_CHECK((status & 0xF0) == 0x90 && len >= 3);
                FUZZ_CHECK(e.channel == (status & 0x0F) && e.value == (msg[2] & 0x7F) && e.value != 0);
                FUZZ_CHECK(e.slot < 4);
                break;
            default: FUZZ_CHECK(false);
        }
    }
    FUZZ_CHECK(others <= 1);
    FUZZ_CHECK(clocks <= clocks_in_message);
    if (clocks_in_message + 1 < midi::kInboundCapacity / 2) FUZZ_CHECK(clocks == clocks_in_message);
    return 0;
}
