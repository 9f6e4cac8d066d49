#include "dsp/mixer/envelope.hpp"

#include "dsp/mixer/grain.hpp"
#include "dsp/window/window_table.hpp"

namespace dsp::mixer {

float GrainEnvelope::next_value() {
    float v = 1.0f;
    if (table) v = table->sample_with_morph(window_phase(samples, sample_rate, duration, offset, reverse), morph);
    if (samples != UINT64_MAX) ++samples;
    return v;
}

void GrainEnvelope::tick(const float*, float* output) {
    const float v = next_value();
    if (output) output[0] = v;
}

void GrainEnvelope::render(std::size_t frames, float* const* output, std::size_t channels) {
    if (channels == 0 && !table) {
        samples = frames > UINT64_MAX - samples ? UINT64_MAX : samples + frames;
        return;
    }
    for (std::size_t k = 0; k < frames; ++k) {
        const float v = next_value();
        if (channels > 0) output[0][k] = v;
    }
}

void GrainEnvelope::process(std::size_t frames, const float* const*, float* const* output) {
    render(frames, output, 1);
}

} // namespace dsp::mixer
