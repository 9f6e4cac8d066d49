#pragma once
// Runs an engine's two scheduler threads in step with a test: between two
// passes each thread waits until the test has rendered the next millisecond,
// so offline renders on the fake host come out the same on every run.
#include "audio_engine/engine/engine.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tests::engine {

class Lockstep {
public:
    static constexpr int kThreads = 2;

    ~Lockstep() { release(); }

    // Hooks the sleeps of `host` (an EngineHost, or a runtime's RuntimeEnv,
    // which hands them to every engine it starts); every pass after the first
    // waits for step().
    template <class Host>
    void attach(Host& host) {
        host.cloud_sleep = sleeper();
        host.loop_sleep = sleeper();
    }

    // Both threads have finished the pass of the current tick.
    void settle() {
        std::unique_lock lock(m_);
        done_.wait_for(lock, std::chrono::seconds(5), [&] { return released_ || arrived_ >= expected_; });
    }

    // Lets both threads run one more pass and waits for them.
    void step() {
        std::unique_lock lock(m_);
        done_.wait_for(lock, std::chrono::seconds(5), [&] { return released_ || arrived_ >= expected_; });
        ++tick_;
        expected_ += kThreads;
        go_.notify_all();
        done_.wait_for(lock, std::chrono::seconds(5), [&] { return released_ || arrived_ >= expected_; });
    }

    // The threads run free from now on (before an engine is stopped).
    void release() {
        std::lock_guard lock(m_);
        released_ = true;
        go_.notify_all();
        done_.notify_all();
    }

private:
    dsp::mixer::PassSleep sleeper() {
        return [this, seen = std::uint64_t{0}]() mutable {
            std::unique_lock lock(m_);
            ++arrived_;
            done_.notify_all();
            go_.wait(lock, [&] { return released_ || tick_ > seen; });
            seen = tick_;
            if (released_) {
                lock.unlock();
                dsp::mixer::sleep_one_millisecond();
            }
        };
    }

    std::mutex m_;
    std::condition_variable go_, done_;
    std::uint64_t tick_ = 0;
    std::uint64_t arrived_ = 0;
    std::uint64_t expected_ = kThreads;
    bool released_ = false;
};

} // namespace tests::engine
