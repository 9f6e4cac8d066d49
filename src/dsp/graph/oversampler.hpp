#pragma once
// Runs a unit at twice the sample rate: each channel is upsampled with a
// 63-tap halfband FIR (Kaiser window), the inner unit processes 2n frames,
// and the result is filtered again and decimated. Latency: 31 frames.
#include "dsp/graph/unit.hpp"

#include <array>
#include <vector>

namespace dsp::graph {

class Oversampler2x final : public Unit {
public:
    static constexpr std::size_t kTaps = 63;
    static constexpr std::size_t kLatency = 31;

    explicit Oversampler2x(UnitBox inner);

    std::size_t inputs() const override { return inputs_; }
    std::size_t outputs() const override { return outputs_; }
    std::uint64_t id() const override { return 0x2C0; }

    void set_sample_rate(double rate) override;
    void allocate() override;
    void reset() override;
    void tick(const float* input, float* output) override;
    void process(std::size_t frames, const float* const* input, float* const* output) override;

    Unit& inner() { return *inner_; }

private:
    static constexpr std::size_t kPhase = (kTaps + 1) / 2; // 32 taps of the even phase
    static constexpr std::size_t kCentre = kTaps / 2;      // 31

    UnitBox inner_;
    std::size_t inputs_;
    std::size_t outputs_;
    std::array<float, kPhase> even_{}; // h[0], h[2], ..., h[62]
    // Per channel: history followed by the current block.
    std::vector<std::array<float, kPhase + kMaxBlock>> up_hist_;
    std::vector<std::array<float, kPhase + kMaxBlock>> down_even_;
    std::vector<std::array<float, kPhase + kMaxBlock>> down_odd_;
    std::vector<std::array<float, 2 * kMaxBlock>> fast_in_;
    std::vector<std::array<float, 2 * kMaxBlock>> fast_out_;
};

} // namespace dsp::graph
