#include "dsp/mixer/envelope.hpp"

#include "dsp/mixer/grain.hpp"
#include "dsp/window/window_table.hpp"

#include <algorithm>

namespace dsp::mixer {

namespace {

// The window phase of frame n, with the divisions by the rate and the
// duration taken as multiplications by their reciprocals (the envelope runs
// per frame per grain on the render thread).
struct PhaseClock {
    double inv_rate;
    float inv_duration;
    float offset;
    bool reverse;

    PhaseClock(const GrainEnvelope& e)
        : inv_rate(1.0 / static_cast<double>(e.sample_rate)), inv_duration(1.0f / e.duration), offset(e.offset),
          reverse(e.reverse) {}

    [[gnu::always_inline]] float phase(std::uint64_t n) const {
        const float t = static_cast<float>(static_cast<double>(n) * inv_rate) * inv_duration + offset;
        // Floats from 2^23 on have no fraction; NaN stays NaN (read as 0).
        const float whole = t > -8388608.0f && t < 8388608.0f ? static_cast<float>(static_cast<std::int32_t>(t)) : t;
        float p = t - whole;
        if (p < 0.0f) p += 1.0f;
        return reverse ? 1.0f - p : p;
    }
};

} // namespace

float GrainEnvelope::value_at(std::uint64_t n) const {
    return table ? table->sample_with_morph(PhaseClock(*this).phase(n), morph) : 1.0f;
}

float GrainEnvelope::next_value() {
    const float v = value_at(samples);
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
    if (channels == 0) {
        for (std::size_t k = 0; k < frames; ++k) next_value();
        return;
    }
    float* out = output[0];
    if (!table) {
        std::fill_n(out, frames, 1.0f);
    } else if (table->frame_count() == 1 && table->frame_length >= 2) {
        // One frame: the lookup without the morph blend, on a local pointer.
        const float* a = (*table->frames)[0].data();
        const float last = static_cast<float>(table->frame_length - 1);
        const std::uint64_t top = table->frame_length - 1;
        const PhaseClock clock(*this);
        std::uint64_t n = samples;
        for (std::size_t k = 0; k < frames; ++k) {
            const float phase = clock.phase(n);
            const float x = (phase > 0.0f ? (phase < 1.0f ? phase : 1.0f) : 0.0f) * last;
            const auto i0 = static_cast<std::uint64_t>(x);
            const std::uint64_t i1 = i0 + 1 < top ? i0 + 1 : top;
            out[k] = a[i0] + (a[i1] - a[i0]) * (x - static_cast<float>(i0));
            if (n != UINT64_MAX) ++n;
        }
    } else {
        const PhaseClock clock(*this);
        std::uint64_t n = samples;
        for (std::size_t k = 0; k < frames; ++k) {
            out[k] = table->sample_with_morph(clock.phase(n), morph);
            if (n != UINT64_MAX) ++n;
        }
    }
    samples = frames > UINT64_MAX - samples ? UINT64_MAX : samples + frames;
}

void GrainEnvelope::process(std::size_t frames, const float* const*, float* const* output) {
    render(frames, output, 1);
}

} // namespace dsp::mixer
