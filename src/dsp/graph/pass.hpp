/*
 * Copies each input channel unchanged to the output channel of the same index, holding no state
 * but the channel count.
 */
#pragma once
// Pass-through with any channel count (the empty effect of a slot).
#include "dsp/graph/unit.hpp"

#include <algorithm>

namespace dsp::graph {

class Pass final : public Unit {
public:
    explicit Pass(std::size_t channels = 2) : channels_(channels) {}
    std::size_t inputs() const override { return channels_; }
    std::size_t outputs() const override { return channels_; }
    // One interleaved frame: both pointers cover channels_ floats, unlike process(), which takes
    // one pointer per channel.
    void tick(const float* input, float* output) override { std::copy_n(input, channels_, output); }
    void process(std::size_t frames, const float* const* input, float* const* output) override {
        for (std::size_t c = 0; c < channels_; ++c) std::copy_n(input[c], frames, output[c]);
    }

private:
    std::size_t channels_;
};

} // namespace dsp::graph
