#pragma once
// Runs a unit over buffers of any length. A generator (no inputs) is always
// rendered in whole kMaxBlock blocks and the tail of the last block is kept
// for the next call, so its output and its block-rate bookkeeping do not
// depend on the caller's buffer sizes. A unit with inputs is run in chunks
// of at most kMaxBlock frames (units produce the same signal however a
// stream is cut, see Unit::process).
#include "dsp/graph/unit.hpp"

#include <array>
#include <cstddef>

namespace dsp::graph {

class BlockAdapter {
public:
    explicit BlockAdapter(UnitBox unit);

    std::size_t inputs() const { return inputs_; }
    std::size_t outputs() const { return outputs_; }
    // False when either side has more than kMaxChannels channels; such an
    // adapter renders nothing.
    bool fits() const { return inputs_ <= kMaxChannels && outputs_ <= kMaxChannels; }

    void set_sample_rate(double rate) { unit_->set_sample_rate(rate); }
    void allocate() { unit_->allocate(); }
    void reset();

    Unit& unit() { return *unit_; }

    // input[c], output[c]: per-channel buffers of at least `frames` values.
    void process(std::size_t frames, const float* const* input, float* const* output);

private:
    void process_generator(std::size_t frames, float* const* output);
    void process_filter(std::size_t frames, const float* const* input, float* const* output);

    UnitBox unit_;
    std::size_t inputs_;
    std::size_t outputs_;
    std::array<std::array<float, kMaxBlock>, kMaxChannels> held_{};
    std::size_t held_pos_ = 0;
    std::size_t held_count_ = 0;
};

} // namespace dsp::graph
