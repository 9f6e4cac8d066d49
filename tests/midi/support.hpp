/*
 * Events emitted through the app handle collect in a mutex-guarded list, in order of arrival, and
 * tests copy them out or poll for them. Time is a stored value that changes only through
 * `advance`, and code under test reads it through the callable from `fn`. Each object has its own
 * lock, so a test may read or advance while another thread emits or asks the time.
 */
#pragma once
// Shared pieces of the MIDI tests: an event recorder and a settable clock.
#include "globals/app_handle/app_handle.hpp"
#include "midi/shared.hpp"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace midi_test {

class RecordingSink final : public globals::EventSink {
public:
    void emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), std::move(payload));
    }
    std::vector<std::pair<std::string, std::string>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> payloads(std::string_view name) const {
        std::vector<std::string> out;
        // `events()` returns a copy, so the lock is already released while the loop filters.
        for (auto& [n, p] : events())
            if (n == name) out.push_back(p);
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    // Waits up to `limit` for `count` events of `name`.
    bool wait_for(std::string_view name, std::size_t count,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        // Counts everything recorded since the last `clear()`, so earlier events count too; the
        // check precedes the deadline, so a zero `limit` still succeeds if enough are there.
        while (payloads(name).size() < count) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
};

struct App {
    std::shared_ptr<globals::AppHandle> app = std::make_shared<globals::AppHandle>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    App() { app->add_sink(sink); }
};

// A clock the test moves by hand.
class FakeClock {
public:
    midi::Instant now() const {
        std::lock_guard lock(mutex_);
        return t_;
    }
    void advance(std::chrono::nanoseconds d) {
        std::lock_guard lock(mutex_);
        t_ += d;
    }
    midi::NowFn fn() {
        // Captures `this`: the clock must outlive every copy of the callable.
        return [this] { return now(); };
    }

private:
    mutable std::mutex mutex_;
    // Starting an hour in lets a test subtract up to that much without going below `Instant{}`.
    midi::Instant t_ = midi::Instant{} + std::chrono::hours(1);
};

} // namespace midi_test
