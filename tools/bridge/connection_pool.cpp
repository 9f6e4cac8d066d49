/*
 * Runs queued jobs on threads that share one deque, one mutex and the counts live_ and idle_. A
 * worker that ends moves its own list node to retired_, because a thread cannot join itself, and
 * the next enqueue or shutdown joins it outside the lock.
 */
#include "bridge/connection_pool.hpp"

#include <system_error>

#include <spdlog/spdlog.h>

namespace bridge {

ConnectionPool::ConnectionPool(std::size_t ready, std::size_t most, std::chrono::milliseconds linger)
    : ready_(ready), most_(most < 1 ? 1 : most), linger_(linger) {
    std::lock_guard lock(mutex_);
    while (live_ < ready_ && live_ < most_) start_worker();
}

ConnectionPool::~ConnectionPool() { shutdown(); }

void ConnectionPool::start_worker() {
    // Called with the lock held: the worker's first step takes the lock, so
    // its list entry is filled in before it can look at it.
    auto self = workers_.emplace(workers_.end());
    try {
        *self = std::thread([this, self] { work(self); });
        ++live_;
    } catch (const std::system_error& e) {
        workers_.erase(self);
        spdlog::warn("bridge: no further connection worker ({}); {} busy", e.what(), live_);
    }
}

void ConnectionPool::enqueue(std::function<void()> job) {
    Workers ended;
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        // Compares jobs with idle workers, since a notified worker still counts as idle until it
        // wakes: two quick jobs and one idle worker give 2 > 1 and start another.
        if (jobs_.size() > idle_ && live_ < most_) start_worker();
        ended.swap(retired_);
    }
    wake_.notify_one();
    for (std::thread& t : ended) t.join();
}

void ConnectionPool::work(Workers::iterator self) {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        const bool woken = wake_.wait_for(lock, linger_, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) {
            // Reached only with an empty queue, so stopping never drops a job. A timeout ends a
            // worker only above ready_.
            if (stopping_ || (!woken && live_ > ready_)) break;
            continue;
        }
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
    --live_;
    // Splicing keeps self valid and leaves the std::thread in place.
    retired_.splice(retired_.end(), workers_, self);
    ended_.notify_all();
}

void ConnectionPool::shutdown() {
    Workers ended;
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        wake_.notify_all();
        ended_.wait(lock, [this] { return live_ == 0; });
        ended.swap(retired_);
    }
    for (std::thread& t : ended) t.join();
}

} // namespace bridge
