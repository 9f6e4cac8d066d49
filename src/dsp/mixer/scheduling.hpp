#pragma once
// What the cloud and loop schedulers share: the tempo grid, the envelope
// length rule, and the thread that runs a scheduler's pass every millisecond
// until the engine's running flag clears.
#include "core/result.hpp"
#include "dsp/mixer/cells.hpp"

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace dsp::mixer {

// Runs between two passes; the default sleeps 1 ms. Tests inject one that
// renders a millisecond of audio instead.
using PassSleep = std::function<void()>;

inline void sleep_one_millisecond() { std::this_thread::sleep_for(std::chrono::nanoseconds(1'000'000)); }

// Starts a thread running `body`; throws std::system_error when it cannot.
// Tests inject one that fails.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

// Step of the tempo grid in seconds: a sixteenth note from 60 bpm up, finer
// subdivisions below.
inline double grid_step(float global_bpm) {
    double beats = 240.0;
    if (std::isfinite(global_bpm)) {
        const double b = std::fmin(std::fmax(static_cast<double>(global_bpm), 1.0), 480.0);
        beats = b < 15.0 ? 16.0 * b : (b < 60.0 ? 8.0 * b : 4.0 * b);
    }
    return 60.0 / std::fmax(beats, 0.000001);
}

// The first grid point at or after t.
inline double grid_time(double t, double anchor, float global_bpm) {
    const double a = std::isfinite(anchor) ? anchor : 0.0;
    const double step = grid_step(global_bpm);
    double g = a + std::ceil((t - a) / step) * step;
    if (g < t) g += step;
    return g;
}

// Length in seconds of a grain's envelope; `radius` is absent for a segment
// outside the radius list.
inline float envelope_seconds(float grain_seconds, std::optional<float> radius, float deviation, float window_duration,
                              bool use_segment_duration) {
    const float spread = radius ? std::fmin(0.5f, std::fmax(0.0f, deviation)) * (2.0f * *radius - 1.0f) : 0.0f;
    float g = std::fmax((spread + 1.0f) * std::fmax(window_duration, 0.001f), 0.01f);
    if (use_segment_duration) g = std::fmax(0.001f, grain_seconds * std::fmin(4.0f, std::fmax(0.01f, g)));
    return std::fmin(2.5f, std::fmax(0.001f, g));
}

// frac(v) = v - trunc(v), plus 1 when negative.
inline double fraction(double v) {
    double f = v - std::trunc(v);
    if (f < 0.0) f += 1.0;
    return f;
}

// A scheduler's thread. stop() clears the running flag and joins; the
// destructor stops, so an old thread never outlives its handle and writes
// into the next engine's shared values.
class SchedulerThread {
public:
    SchedulerThread() = default;
    SchedulerThread(std::thread thread, FlagCell running) : thread_(std::move(thread)), running_(std::move(running)) {}
    SchedulerThread(SchedulerThread&&) noexcept = default;
    SchedulerThread& operator=(SchedulerThread&& other) noexcept {
        if (this != &other) {
            stop();
            thread_ = std::move(other.thread_);
            running_ = std::move(other.running_);
        }
        return *this;
    }
    ~SchedulerThread() { stop(); }

    bool joinable() const { return thread_.joinable(); }
    // Waits for the thread to end (it ends within a pass of running clearing).
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    void stop() {
        if (!thread_.joinable()) return;
        running_.store(false);
        thread_.join();
    }

private:
    std::thread thread_;
    FlagCell running_;
};

// Moves `scheduler` into a new thread that repeats pass() and `sleep` while
// `running` holds; the thread drops the scheduler when it ends. An exception
// from a pass ends the thread quietly.
template <class Scheduler>
core::Result<SchedulerThread> run_scheduler_thread(std::unique_ptr<Scheduler> scheduler, FlagCell running,
                                                   PassSleep sleep, const ThreadStarter& start = {}) {
    if (!sleep) sleep = sleep_one_millisecond;
    // Shared so the body fits a copyable std::function.
    auto owned = std::shared_ptr<Scheduler>(std::move(scheduler));
    auto body = [s = std::move(owned), running, sleep = std::move(sleep)]() mutable {
        try {
            while (running.load()) {
                s->pass();
                sleep();
            }
        } catch (...) {
        }
        s.reset();
    };
    try {
        std::thread t = start ? start(std::move(body)) : std::thread(std::move(body));
        return SchedulerThread(std::move(t), std::move(running));
    } catch (const std::system_error&) {
        return core::err("failed to spawn thread");
    }
}

} // namespace dsp::mixer
