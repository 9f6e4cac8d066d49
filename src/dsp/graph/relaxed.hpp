#pragma once
// One atomic value read and written with single relaxed loads and stores, so
// the render thread and the threads that steer it exchange controls without
// locks or tearing (floats travel as their bit patterns).
#include <atomic>
#include <bit>
#include <cstdint>
#include <type_traits>

namespace dsp::graph {

// One atomic value with relaxed single loads and stores; floats are kept as
// their bit patterns in an integer atomic of the same width.
template <class Value>
class Relaxed {
    using Storage = std::conditional_t<std::is_same_v<Value, float>, std::uint32_t,
                                       std::conditional_t<std::is_same_v<Value, double>, std::uint64_t, Value>>;

public:
    constexpr explicit Relaxed(Value initial = Value{}) : bits_(encode(initial)) {}

    Value load() const { return decode(bits_.load(std::memory_order_relaxed)); }
    void store(Value v) { bits_.store(encode(v), std::memory_order_relaxed); }
    // Atomic swap, for reset requests consumed by their reader.
    Value exchange(Value v) { return decode(bits_.exchange(encode(v), std::memory_order_relaxed)); }

private:
    static constexpr Storage encode(Value v) {
        if constexpr (std::is_same_v<Value, Storage>)
            return v;
        else
            return std::bit_cast<Storage>(v);
    }
    static constexpr Value decode(Storage s) {
        if constexpr (std::is_same_v<Value, Storage>)
            return s;
        else
            return std::bit_cast<Value>(s);
    }

    std::atomic<Storage> bits_;
    static_assert(std::atomic<Storage>::is_always_lock_free);
};

} // namespace dsp::graph
