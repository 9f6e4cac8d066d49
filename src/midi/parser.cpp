/*
 * Turns the raw bytes of one MIDI message into typed events for the inbound channel. Clock bytes
 * are picked out first, wherever they stand in the buffer; then the first byte is read as a status
 * and yields at most one program change, controller or note event. The channel filter applies to
 * those three, not to clock.
 */
#include "midi/inbound.hpp"

#include "core/types/audio_params.hpp"

#include <algorithm>

namespace midi {

// Runs on the port layer's thread: one clock read, no lock, no allocation.
// No running status: a message must start with its status byte.
void enqueue_midi_message(const uint8_t* bytes, std::size_t size, uint8_t filter, InboundSender& tx) {
    if (size == 0) return;
    const Instant now = std::chrono::steady_clock::now();
    for (std::size_t k = 0; k < size; ++k)
        if (bytes[k] == 0xF8) tx.try_send(MidiInboundEvent::clock(now));

    const uint8_t status = bytes[0];
    const uint8_t kind = status & 0xF0;
    const uint8_t channel = status & 0x0F;
    // Values above 16 act as 15, so the base stays a valid channel.
    const uint8_t base = filter == 16 ? 0 : std::min<uint8_t>(filter, 15);
    const bool passes = filter == 16 || channel == base;
    switch (kind) {
        case 0xC0:
            if (size >= 2 && passes) tx.try_send(MidiInboundEvent::program_change(bytes[1] & 0x7F));
            break;
        case 0xB0:
            if (size >= 3 && passes) tx.try_send(MidiInboundEvent::cc(channel, bytes[1] & 0x7F, bytes[2] & 0x7F));
            break;
        case 0x90: {
            if (size < 3) break;
            const uint8_t velocity = bytes[2] & 0x7F;
            // Velocity 0 is MIDI's other form of note-off, so it triggers nothing.
            if (velocity == 0 || !passes) break;
            // With filter 16, channel 3 gives slot 3; with filter 5, channel 5 gives (5 - 5 + 16)
            // % 16 = 0.
            const uint8_t slot = static_cast<uint8_t>((channel - base + 16) % 16);
            if (slot > core::params::kLastSlot) break;
            tx.try_send(MidiInboundEvent::note_on(slot, bytes[1] & 0x7F, velocity, channel));
            break;
        }
        default: break;
    }
}

} // namespace midi
