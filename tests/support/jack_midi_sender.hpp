#pragma once
// A JACK client of a test's own that writes a list of raw MIDI events to one
// input port, one event per frame, as a controller or another program on the
// same server would; and seeded lists of random events to send with it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tests::support {

using MidiEvents = std::vector<std::vector<std::uint8_t>>;

// `count` events of 1 to 8 bytes, every byte drawn from 0..255.
MidiEvents random_midi_events(std::uint32_t seed, std::size_t count);

class JackMidiSender {
public:
    // Opens and activates the client with the output port `port_name`.
    JackMidiSender(const std::string& client_name, const std::string& port_name);
    ~JackMidiSender();
    JackMidiSender(const JackMidiSender&) = delete;
    JackMidiSender& operator=(const JackMidiSender&) = delete;

    // Empty when the client runs.
    const std::string& error() const { return error_; }
    // Frames per cycle: the events at multiples of it start a cycle, where
    // the buffer is empty, and are always written.
    std::uint32_t period() const { return period_; }
    // Whether the server has dropped the client (jackd1 drops one that it
    // finds late, as a starved machine makes any client).
    bool dropped() const { return dropped_.load(std::memory_order_acquire); }

    // Connects to the input port whose name (after "client:") is `port`, or
    // whose full name is `port` when it holds a ':', waiting up to `limit`
    // for it to appear. Empty on success, also when already connected.
    std::string connect_to(const std::string& port, std::chrono::milliseconds limit);
    // The full names of the server's MIDI inputs whose name (after "client:") is `port`.
    std::vector<std::string> inputs_named(const std::string& port) const;

    // Writes `events` from the next cycle on, one per frame; `events` must
    // outlive the following `wait`. A cycle's buffer holds only so much: an
    // event that does not fit is lost, as on any JACK port.
    void start(const MidiEvents& events);
    // Waits up to `limit` of wall time for the last event of `start`. Gives
    // per event whether it was written (all false when the time ran out).
    std::vector<bool> wait(std::chrono::milliseconds limit);
    std::vector<bool> play(const MidiEvents& events, std::chrono::milliseconds limit) {
        start(events);
        return wait(limit);
    }

private:
    static int on_cycle(std::uint32_t frames, void* self);
    static void on_shutdown(void* self);

    void* client_ = nullptr;
    void* port_ = nullptr;
    std::string error_;
    std::uint32_t period_ = 0;
    // Handed to the process thread by `armed_`; not touched by the test
    // thread while armed.
    const MidiEvents* events_ = nullptr;
    std::vector<std::uint8_t> written_;
    std::size_t next_ = 0;
    std::atomic<bool> armed_{false};
    std::atomic<bool> dropped_{false};
};

} // namespace tests::support
