/*
 * Renders the sequencer into the stereo bus_, then runs that sum through the slot into the
 * caller's output.
 */
#include "tests/support/voice_mixer.hpp"

namespace tests::support {

VoiceMixer::VoiceMixer(std::unique_ptr<dsp::graph::SequencerRender> seq, std::unique_ptr<dsp::graph::SlotRender> slot)
    : seq_(std::move(seq)), slot_(std::move(slot)) {}

void VoiceMixer::set_sample_rate(double rate) {
    seq_->set_sample_rate(rate);
    slot_->set_sample_rate(rate);
}

void VoiceMixer::process(std::size_t n, const float* const*, float* const* out) {
    // Each bus_ channel holds kMaxBlock samples, so n must not exceed that.
    float* bus[2] = {bus_[0].data(), bus_[1].data()};
    seq_->process(n, nullptr, bus);
    const float* in[2] = {bus_[0].data(), bus_[1].data()};
    slot_->process(n, in, out);
}

} // namespace tests::support
