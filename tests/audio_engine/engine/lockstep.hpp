#pragma once
// Runs an engine's two scheduler threads in step with a test: each thread's
// first pass ends before the start goes on, and between two passes each
// thread waits until the test has rendered the next millisecond, so offline
// renders on the fake host come out the same on every run.
#include "audio_engine/engine/engine.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tests::engine {

class Lockstep {
public:
    static constexpr int kThreads = 2;

    ~Lockstep() { release(); }

    // Hooks the sleeps and the thread start of `host` (an EngineHost, or a
    // runtime's RuntimeEnv, which hands them to every engine it starts),
    // keeping a thread starter it has: a start goes on once each thread has
    // made its first pass, and every later pass waits for step(). A thread
    // that got no processor at once would otherwise make that first pass
    // after the runtime's settings and the test's levels, and the loops
    // would start a pass later than on an idle machine.
    template <class Host>
    void attach(Host& host) {
        host.cloud_sleep = sleeper();
        host.loop_sleep = sleeper();
        host.start_thread = starter(std::move(host.start_thread));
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
    // Told once the thread it was made for has finished its first pass or
    // its body. A starter wrapped around another lockstep's (a runtime
    // attached again for its next engine) makes a second one for the same
    // thread: both are told alike.
    struct FirstPass {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    using FirstPasses = std::vector<std::shared_ptr<FirstPass>>;

    // The first passes the thread running here has still to tell.
    static FirstPasses& first_passes() {
        static thread_local FirstPasses pending;
        return pending;
    }

    static void tell_first_passes() {
        for (const auto& pass : first_passes()) {
            std::lock_guard lock(pass->m);
            pass->done = true;
            pass->cv.notify_all();
        }
        first_passes().clear();
    }

    static dsp::mixer::ThreadStarter starter(dsp::mixer::ThreadStarter start) {
        return [start = std::move(start)](std::function<void()> body) {
            auto pass = std::make_shared<FirstPass>();
            std::function<void()> wrapped = [pass, body = std::move(body)] {
                first_passes().push_back(pass);
                body();
                tell_first_passes(); // it ended before a first pass finished
            };
            std::thread t = start ? start(std::move(wrapped)) : std::thread(std::move(wrapped));
            std::unique_lock lock(pass->m);
            pass->cv.wait(lock, [&] { return pass->done; });
            return t;
        };
    }

    dsp::mixer::PassSleep sleeper() {
        return [this, seen = std::uint64_t{0}]() mutable {
            tell_first_passes();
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
