#pragma once
// Lock-free single-producer single-consumer ring of plain samples, for
// streaming audio from the render thread to a writer thread. A push is all
// or nothing, so interleaved frames are never split.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

namespace dsp::graph {

template <class T>
class SampleRing {
public:
    explicit SampleRing(std::size_t capacity) : data_(capacity) {}

    std::size_t capacity() const { return data_.size(); }

    // Producer: writes all `count` values or none.
    bool try_push(const T* values, std::size_t count) {
        const std::size_t write = write_.load(std::memory_order_relaxed);
        const std::size_t read = read_.load(std::memory_order_acquire);
        if (data_.size() - (write - read) < count) return false;
        for (std::size_t i = 0; i < count; ++i) data_[(write + i) % data_.size()] = values[i];
        write_.store(write + count, std::memory_order_release);
        return true;
    }

    // Consumer: takes up to `max` values, returns how many.
    std::size_t pop(T* out, std::size_t max) {
        const std::size_t read = read_.load(std::memory_order_relaxed);
        const std::size_t write = write_.load(std::memory_order_acquire);
        const std::size_t n = std::min(max, write - read);
        for (std::size_t i = 0; i < n; ++i) out[i] = data_[(read + i) % data_.size()];
        read_.store(read + n, std::memory_order_release);
        return n;
    }

    std::size_t size() const { return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire); }

private:
    std::vector<T> data_;
    alignas(64) std::atomic<std::size_t> write_{0};
    alignas(64) std::atomic<std::size_t> read_{0};
};

} // namespace dsp::graph
