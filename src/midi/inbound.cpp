/*
 * Passes events through a queue and uses a semaphore only to wake the receiver. A send pushes
 * first and posts after, so a woken receiver finds the event; closing sets the flag and posts as
 * well, so a waiting receiver notices.
 */
#include "midi/inbound.hpp"

#include <cerrno>
#include <ctime>

namespace midi {

InboundChannel::InboundChannel(std::size_t capacity) : queue_(capacity) { ::sem_init(&ready_, 0, 0); }
InboundChannel::~InboundChannel() { ::sem_destroy(&ready_); }

bool InboundChannel::try_send(const MidiInboundEvent& event) {
    if (closed_.load(std::memory_order_acquire)) return false;
    MidiInboundEvent copy = event;
    if (!queue_.try_push(copy)) return false;
    ::sem_post(&ready_);
    return true;
}

void InboundChannel::close() {
    closed_.store(true, std::memory_order_release);
    ::sem_post(&ready_);
}

InboundChannel::Recv InboundChannel::recv(MidiInboundEvent& out, std::chrono::milliseconds timeout) {
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    const long long ns = deadline.tv_nsec + static_cast<long long>(timeout.count()) * 1'000'000;
    deadline.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
    // Carries whole seconds over, since tv_nsec must stay below one second: 900 ms plus a 250 ms
    // time-out becomes one more second and 150 ms.
    deadline.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    for (;;) {
        if (auto e = queue_.pop()) {
            out = *e;
            return Recv::Event;
        }
        if (closed()) return Recv::Closed;
        // The deadline is absolute, so going round again after a post or an interrupted wait does
        // not lengthen the time-out.
        if (::sem_clockwait(&ready_, CLOCK_MONOTONIC, &deadline) != 0 && errno == ETIMEDOUT) {
            if (auto e = queue_.pop()) {
                out = *e;
                return Recv::Event;
            }
            return closed() ? Recv::Closed : Recv::Timeout;
        }
    }
}

} // namespace midi
