/*
 * Runs a thread that emits a JSON snapshot of the shared statistics at once and then after each
 * period, until the destructor sets stopping_, wakes it and joins.
 */
#include "dsp/mixer/stats_emitter.hpp"

#include "dsp/mixer/cloud_stats.hpp"

namespace dsp::mixer {

CloudStatsEmitter::CloudStatsEmitter(std::shared_ptr<const CloudStats> stats, Emit emit,
                                     std::chrono::milliseconds period)
    : stats_(std::move(stats)), emit_(std::move(emit)), period_(period), thread_([this] { loop(); }) {}

CloudStatsEmitter::~CloudStatsEmitter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void CloudStatsEmitter::loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // The lock is released while emitting, so a slow emit_ does not hold mutex_; the
        // destructor's join still waits for it to return.
        lock.unlock();
        try {
            emit_(kCloudStatsEvent, to_json(stats_->snapshot()));
        } catch (...) {
            // An emit that throws is dropped like one that fails.
        }
        lock.lock();
        // The predicate ignores spurious wakeups and ends the wait early on stopping.
        wake_.wait_for(lock, period_, [this] { return stopping_; });
    }
}

} // namespace dsp::mixer
