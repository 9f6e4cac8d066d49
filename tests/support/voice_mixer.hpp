#pragma once
// Shaped like the engine's mixer: the stereo sum of a sequencer's voices
// runs through a slot's unit. Shared by the render tests and benchmarks.
#include "dsp/graph/sequencer.hpp"
#include "dsp/graph/slot.hpp"

#include <array>
#include <memory>

namespace tests::support {

class VoiceMixer final : public dsp::graph::Unit {
public:
    VoiceMixer(std::unique_ptr<dsp::graph::SequencerRender> seq, std::unique_ptr<dsp::graph::SlotRender> slot);
    std::size_t inputs() const override { return 0; }
    std::size_t outputs() const override { return 2; }
    void set_sample_rate(double rate) override;
    void tick(const float*, float*) override {}
    void process(std::size_t n, const float* const*, float* const* out) override;

private:
    std::unique_ptr<dsp::graph::SequencerRender> seq_;
    std::unique_ptr<dsp::graph::SlotRender> slot_;
    std::array<std::array<float, dsp::graph::kMaxBlock>, 2> bus_{};
};

} // namespace tests::support
