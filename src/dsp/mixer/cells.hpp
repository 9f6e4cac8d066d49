#pragma once
// Shared cells: one heap-allocated, reference-counted atomic value each.
// Copies of a cell share its value; every access is a single relaxed atomic
// load or store, so the render thread and the schedulers exchange values
// without locks or tearing (floats travel as their bit patterns).
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace dsp::mixer {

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
        if constexpr (std::is_same_v<Value, Storage>) return v;
        else return std::bit_cast<Storage>(v);
    }
    static constexpr Value decode(Storage s) {
        if constexpr (std::is_same_v<Value, Storage>) return s;
        else return std::bit_cast<Value>(s);
    }

    std::atomic<Storage> bits_;
    static_assert(std::atomic<Storage>::is_always_lock_free);
};

// A shared handle to one Relaxed value.
template <class Value>
class Cell {
public:
    explicit Cell(Value initial = Value{}) : cell_(std::make_shared<Relaxed<Value>>(initial)) {}

    Value load() const { return cell_->load(); }
    void store(Value v) const { cell_->store(v); }
    Value exchange(Value v) const { return cell_->exchange(v); }

    bool same_cell(const Cell& other) const { return cell_ == other.cell_; }

private:
    std::shared_ptr<Relaxed<Value>> cell_;
};

using FlagCell = Cell<bool>;
using U8Cell = Cell<std::uint8_t>;
using U16Cell = Cell<std::uint16_t>;
using U64Cell = Cell<std::uint64_t>;
using I64Cell = Cell<std::int64_t>;
using F32Cell = Cell<float>;
using F64Cell = Cell<double>;

} // namespace dsp::mixer
