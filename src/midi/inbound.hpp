#pragma once
// Parsed input events and the bounded channel from the input callback (the
// port layer's thread) to the worker. Sending never blocks, locks or
// allocates; the worker waits on a semaphore with a time-out.
#include "dsp/graph/spsc_queue.hpp"

#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace midi {

using Instant = std::chrono::steady_clock::time_point;

struct MidiInboundEvent {
    enum class Kind : uint8_t { Cc, Clock, NoteOn, ProgramChange };
    Kind kind = Kind::Clock;
    uint8_t channel = 0; // Cc, NoteOn
    uint8_t number = 0;  // Cc: controller; NoteOn: note; ProgramChange: program
    uint8_t value = 0;   // Cc: value; NoteOn: velocity
    uint8_t slot = 0;    // NoteOn
    Instant at{};        // Clock

    static MidiInboundEvent cc(uint8_t channel, uint8_t cc, uint8_t value) {
        return {Kind::Cc, channel, cc, value, 0, {}};
    }
    static MidiInboundEvent clock(Instant t) { return {Kind::Clock, 0, 0, 0, 0, t}; }
    static MidiInboundEvent note_on(uint8_t slot, uint8_t note, uint8_t velocity, uint8_t channel) {
        return {Kind::NoteOn, channel, note, velocity, slot, {}};
    }
    static MidiInboundEvent program_change(uint8_t program) { return {Kind::ProgramChange, 0, program, 0, 0, {}}; }
    friend bool operator==(const MidiInboundEvent&, const MidiInboundEvent&) = default;
};

inline constexpr std::size_t kInboundCapacity = 1024;

class InboundChannel {
public:
    explicit InboundChannel(std::size_t capacity = kInboundCapacity);
    ~InboundChannel();
    InboundChannel(const InboundChannel&) = delete;
    InboundChannel& operator=(const InboundChannel&) = delete;

    // False (the event dropped) when full or closed.
    bool try_send(const MidiInboundEvent& event);
    void close();
    bool closed() const { return closed_.load(std::memory_order_acquire); }

    enum class Recv { Event, Timeout, Closed };
    // Queued events are still handed out after the channel closed.
    Recv recv(MidiInboundEvent& out, std::chrono::milliseconds timeout);

private:
    dsp::graph::SpscQueue<MidiInboundEvent> queue_;
    std::atomic<bool> closed_{false};
    sem_t ready_;
};

// The one sending end; releasing it closes the channel.
class InboundSender {
public:
    explicit InboundSender(std::shared_ptr<InboundChannel> channel) : channel_(std::move(channel)) {}
    InboundSender(InboundSender&&) noexcept = default;
    InboundSender& operator=(InboundSender&&) = delete;
    InboundSender(const InboundSender&) = delete;
    ~InboundSender() {
        if (channel_) channel_->close();
    }
    bool try_send(const MidiInboundEvent& event) { return channel_->try_send(event); }

private:
    std::shared_ptr<InboundChannel> channel_;
};

// Parses one incoming message and queues its events (see parser.cpp).
// `filter`: 0..15 admits that channel only, 16 every channel.
void enqueue_midi_message(const uint8_t* bytes, std::size_t size, uint8_t filter, InboundSender& tx);

} // namespace midi
