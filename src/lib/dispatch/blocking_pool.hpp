#pragma once
// A pool of threads for work that blocks (decoding, analysis, GPU waits).
// It grows by one thread whenever a job arrives and no idle thread can take
// it (up to `max_threads`), and a thread left idle for `keep_alive` ends, so
// a job that waits for another job of the same pool cannot starve it.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

namespace lib {

class BlockingPool {
public:
    explicit BlockingPool(std::size_t max_threads = 512,
                          std::chrono::milliseconds keep_alive = std::chrono::seconds(10),
                          std::string thread_name = "tv-blocking");
    // Runs every queued job, then waits for the threads to end.
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // An exception escaping `job` is logged and dropped.
    void submit(std::function<void()> job);

    // Runs `f` on the pool; the future holds its value or exception.
    template <class F>
    auto run(F&& f) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
        using R = std::invoke_result_t<std::decay_t<F>>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
        auto future = task->get_future();
        submit([task] { (*task)(); });
        return future;
    }

    std::size_t thread_count() const;

private:
    void worker();

    const std::size_t max_threads_;
    const std::chrono::milliseconds keep_alive_;
    const std::string thread_name_;
    mutable std::mutex mutex_;
    std::condition_variable work_cv_;
    std::condition_variable done_cv_;
    std::deque<std::function<void()>> jobs_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

// The process's pool; never destroyed.
BlockingPool& blocking_pool();

} // namespace lib
