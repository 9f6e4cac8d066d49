#pragma once
// A mono generator that plays a window table over time: the phase runs from
// the offset through one window length, then wraps. Pushed by the schedulers
// beside each grain or loop repetition they schedule.
#include "dsp/graph/unit.hpp"

#include <cstdint>
#include <memory>

namespace dsp::window {
struct WindowTable;
}

namespace dsp::mixer {

struct GrainEnvelope final : graph::Unit {
    static constexpr std::uint64_t kId = 0x45A272EE20D6B3F1ull;

    // Absent: a constant 1.0.
    std::shared_ptr<const window::WindowTable> table;
    std::uint64_t samples = 0;
    // Fixed for the envelope's life (the live morph is not read).
    float morph = 0.0f;
    float duration = 0.5f;
    float offset = 0.0f;
    float sample_rate = 48000.0f;
    bool reverse = false;

    // The value of the next frame; advances the count.
    float next_value();

    std::size_t inputs() const override { return 0; }
    std::size_t outputs() const override { return 1; }
    std::uint64_t id() const override { return kId; }
    void reset() override { samples = 0; }
    void set_sample_rate(double rate) override { sample_rate = static_cast<float>(rate > 1.0 ? rate : 1.0); }
    void tick(const float* input, float* output) override;
    void process(std::size_t frames, const float* const* input, float* const* output) override;
    void process_add(std::size_t frames, const float* const* input, float* const* output, float gain,
                     float* const* scratch) override;
    // Output into `channels` buffers (0: frames counted and dropped).
    void render(std::size_t frames, float* const* output, std::size_t channels);

private:
    float value_at(std::uint64_t n) const;
    // render() for a one-frame table, the common case.
    // Add: out += value * gain instead of out = value.
    template <bool Add>
    void render_one_frame(std::size_t frames, float* out, float gain = 1.0f);
    bool one_frame_table() const;
};

} // namespace dsp::mixer
