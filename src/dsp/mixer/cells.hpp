#pragma once
// Shared cells: one heap-allocated, reference-counted atomic value each.
// Copies of a cell share its value; every access is a single relaxed atomic
// load or store, so the render thread and the schedulers exchange values
// without locks or tearing (floats travel as their bit patterns).
#include "dsp/graph/relaxed.hpp"

#include <cstdint>
#include <memory>

namespace dsp::mixer {

using graph::Relaxed;

// A shared handle to one Relaxed value.
template <class Value>
class Cell {
public:
    explicit Cell(Value initial = Value{}) : cell_(std::make_shared<Relaxed<Value>>(initial)) {}

    Value load() const { return cell_->load(); }
    void store(Value v) const { cell_->store(v); }
    Value exchange(Value v) const { return cell_->exchange(v); }

    bool same_cell(const Cell& other) const { return cell_ == other.cell_; }
    // The value itself, for a reader that loads it frame after frame.
    const Relaxed<Value>& value() const { return *cell_; }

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
