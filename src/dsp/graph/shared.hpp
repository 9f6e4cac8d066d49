#pragma once
// A control value shared between threads: written by control threads,
// read by units every sample. Relaxed atomics: a change shows up at the
// reader's next load, and no two values are updated as one.
#include <atomic>
#include <memory>

namespace dsp::graph {

class Shared {
public:
    explicit Shared(float initial = 0.0f) : cell_(std::make_shared<std::atomic<float>>(initial)) {}

    float value() const { return cell_->load(std::memory_order_relaxed); }
    void set(float v) const { cell_->store(v, std::memory_order_relaxed); }

    // Copies share one cell.
    bool same_cell(const Shared& other) const { return cell_ == other.cell_; }

private:
    std::shared_ptr<std::atomic<float>> cell_;
};

static_assert(std::atomic<float>::is_always_lock_free);

} // namespace dsp::graph
