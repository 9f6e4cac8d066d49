/*
 * Runs queued jobs on detached threads that start on demand and end after a spell without work.
 * `submit` queues a job, then wakes a waiting worker or starts a thread; `worker` takes jobs from
 * the front and runs them with the lock released. `mutex_` guards the queue, both counters and the
 * stop flag.
 */
#include "lib/dispatch/blocking_pool.hpp"

#include "lib/support/log.hpp"

#include <pthread.h>
#include <system_error>
#include <thread>

namespace lib {

// Zero becomes 1: with a limit of 0, `submit` would only queue and no thread would ever start.
BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive, std::string thread_name)
    : max_threads_(max_threads == 0 ? 1 : max_threads), keep_alive_(keep_alive), thread_name_(std::move(thread_name)) {}

BlockingPool::~BlockingPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    work_cv_.notify_all();
    done_cv_.wait(lock, [&] { return threads_ == 0; });
}

void BlockingPool::submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    // A notified worker counts as idle until it has the lock again, so idle threads are weighed
    // against queued jobs: with 2 idle, a second queued job needs no thread, a third does.
    if (idle_ >= jobs_.size() || threads_ >= max_threads_) {
        lock.unlock();
        work_cv_.notify_one();
        return;
    }
    // Counted before the thread exists, so concurrent submits keep to the limit and the destructor
    // waits for it.
    ++threads_;
    lock.unlock();
    try {
        std::thread([this] { worker(); }).detach();
    } catch (const std::system_error& e) {
        log::get(log::kTargetLib)->error("blocking pool could not start a thread: {}", e.what());
        lock.lock();
        --threads_;
        if (threads_ > 0 || jobs_.empty()) return; // a running thread takes the job later
        // No thread at all: run the oldest job here rather than never.
        auto oldest = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        try {
            oldest();
        } catch (...) {
            log::get(log::kTargetLib)->error("blocking job failed");
        }
    }
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

void BlockingPool::worker() {
    pthread_setname_np(pthread_self(), thread_name_.substr(0, 15).c_str());
    std::unique_lock lock(mutex_);
    for (;;) {
        while (jobs_.empty() && !stopping_) {
            ++idle_;
            const bool woke = work_cv_.wait_for(lock, keep_alive_) == std::cv_status::no_timeout;
            --idle_;
            if (!woke && jobs_.empty()) break;
        }
        if (jobs_.empty()) break;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            log::get(log::kTargetLib)->error("blocking job failed: {}", e.what());
        } catch (...) {
            log::get(log::kTargetLib)->error("blocking job failed");
        }
        // Destroys the job's captures while the lock is still released, so their destructors do
        // not run under the mutex.
        job = nullptr;
        lock.lock();
    }
    --threads_;
    done_cv_.notify_all();
}

BlockingPool& blocking_pool() {
    static auto* pool = new BlockingPool();
    return *pool;
}

} // namespace lib
