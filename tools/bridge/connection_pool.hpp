#pragma once
// Workers for the bridge's requests. A request holds a worker while it runs,
// an open event stream for as long as it lasts (connections wait for their
// requests in the gate, without one): a few workers are kept ready, more
// start whenever every one is busy, up to a cap, and the extra ones end
// after idling a while.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include <httplib.h>

namespace bridge {

class ConnectionPool final : public httplib::TaskQueue {
public:
    ConnectionPool(std::size_t ready, std::size_t most, std::chrono::milliseconds linger);
    ~ConnectionPool() override;
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // Beyond `most` busy workers a job waits for the first one free.
    void enqueue(std::function<void()> job) override;
    // Runs the jobs still queued, then joins every worker.
    void shutdown() override;

private:
    using Workers = std::list<std::thread>;
    void start_worker();
    void work(Workers::iterator self);

    const std::size_t ready_;
    const std::size_t most_;
    const std::chrono::milliseconds linger_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable ended_;
    std::deque<std::function<void()>> jobs_;
    Workers workers_;
    Workers retired_; // ended, to be joined
    std::size_t live_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

} // namespace bridge
