#pragma once
// Bounded single-producer single-consumer queue for move-only messages.
// All storage is allocated at construction; push and pop never allocate.
// The producer side may be used from several threads as long as they take
// turns under a lock of their own; the same holds for the consumer side.
#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace dsp::graph {

template <class T>
class SpscQueue {
public:
    explicit SpscQueue(std::size_t capacity) : size_(capacity + 1), slots_(new Slot[capacity + 1]) {}
    ~SpscQueue() {
        while (pop()) {
        }
    }
    SpscQueue(const SpscQueue&) = delete;
    SpscQueue& operator=(const SpscQueue&) = delete;

    std::size_t capacity() const { return size_ - 1; }

    // Moves `value` in when there is room; otherwise leaves it untouched.
    bool try_push(T& value) {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t next = tail + 1 == size_ ? 0 : tail + 1;
        if (next == head_.load(std::memory_order_acquire)) return false;
        new (slots_[tail].ptr()) T(std::move(value));
        tail_.store(next, std::memory_order_release);
        return true;
    }
    bool try_push(T&& value) { return try_push(value); }

    std::optional<T> pop() {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return std::nullopt;
        T* item = slots_[head].ptr();
        std::optional<T> out(std::move(*item));
        item->~T();
        head_.store(head + 1 == size_ ? 0 : head + 1, std::memory_order_release);
        return out;
    }

    bool empty() const { return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire); }

private:
    struct Slot {
        alignas(T) unsigned char bytes[sizeof(T)];
        T* ptr() { return std::launder(reinterpret_cast<T*>(bytes)); }
    };
    const std::size_t size_;
    std::unique_ptr<Slot[]> slots_;
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
};

} // namespace dsp::graph
