#pragma once
// The output ports connected to a JACK MIDI input, kept by the thread that
// hears of connections and read by the process thread, which never waits
// for it and never misses a cycle over a change: the list is published in
// one of two copies, and the writer only fills the copy the reader is not
// on. The reader reads the first kRead connections; later ones wait, in
// the order they came, and are read as places free.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::midi {

template <class Port>
class ConnectedSources {
public:
    static constexpr std::size_t kRead = 16;

    ConnectedSources() { all_.reserve(64); }

    // From the connection notices; never the process thread. Returns how
    // many connections now wait beyond kRead.
    std::size_t change(Port* port, bool connected) {
        std::lock_guard lock(writer_);
        auto at = std::find(all_.begin(), all_.end(), port);
        if (connected && at == all_.end()) all_.push_back(port);
        if (!connected && at != all_.end()) all_.erase(at);
        publish();
        const std::size_t waiting = all_.size() > kRead ? all_.size() - kRead : 0;
        waiting_.store(waiting, std::memory_order_relaxed);
        return waiting;
    }

    // The process thread: no lock, no allocation, no wait on the writer.
    std::size_t read(std::array<Port*, kRead>& out) const {
        for (;;) {
            const int slot = current_.load(std::memory_order_seq_cst);
            reading_.store(slot, std::memory_order_seq_cst);
            // The writer flipped in between: it may be filling `slot` now.
            if (current_.load(std::memory_order_seq_cst) != slot) continue;
            const Copy& copy = copies_[static_cast<std::size_t>(slot)];
            std::copy(copy.ports.begin(), copy.ports.end(), out.begin());
            const std::size_t n = copy.count;
            reading_.store(kNone, std::memory_order_release);
            return n;
        }
    }

    std::size_t waiting() const { return waiting_.load(std::memory_order_relaxed); }

private:
    static constexpr int kNone = -1;

    struct Copy {
        std::array<Port*, kRead> ports{};
        std::size_t count = 0;
    };

    void publish() {
        const int next = 1 - current_.load(std::memory_order_relaxed);
        // The reader is on `next` only for the few reads of one copy; a
        // process thread gone for a whole second no longer reads at all.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (reading_.load(std::memory_order_seq_cst) == next && std::chrono::steady_clock::now() < give_up)
            std::this_thread::yield();
        Copy& copy = copies_[static_cast<std::size_t>(next)];
        copy.count = std::min(all_.size(), kRead);
        copy.ports.fill(nullptr);
        std::copy_n(all_.begin(), copy.count, copy.ports.begin());
        current_.store(next, std::memory_order_seq_cst);
    }

    std::mutex writer_;
    std::vector<Port*> all_; // in connection order
    std::array<Copy, 2> copies_{};
    std::atomic<int> current_{0};
    mutable std::atomic<int> reading_{kNone};
    std::atomic<std::size_t> waiting_{0};
};

} // namespace platform::midi
