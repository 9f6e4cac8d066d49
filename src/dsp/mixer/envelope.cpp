#include "dsp/mixer/envelope.hpp"

#include "dsp/mixer/grain.hpp"
#include "dsp/window/window_table.hpp"

#include <algorithm>
#include <array>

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
        : inv_rate(1.0 / static_cast<double>(e.sample_rate)),
          inv_duration(1.0f / e.duration),
          offset(e.offset),
          reverse(e.reverse) {}

    [[gnu::always_inline]] float phase(std::uint64_t n) const { return phase_of(static_cast<double>(n)); }

    // n: a frame count held in a double.
    [[gnu::always_inline]] float phase_of(double n) const {
        const float t = static_cast<float>(n * inv_rate) * inv_duration + offset;
        // Floats from 2^23 on have no fraction; NaN stays NaN (read as 0).
        const float whole = t > -8388608.0f && t < 8388608.0f ? static_cast<float>(static_cast<std::int32_t>(t)) : t;
        float p = t - whole;
        if (p < 0.0f) p += 1.0f;
        return reverse ? 1.0f - p : p;
    }
};

// Frame counts up to here are exact in a double, so a block's counts can be
// formed as base + k in doubles, which vectorise, instead of converting each
// 64-bit count.
constexpr std::uint64_t kExactCount = std::uint64_t{1} << 52;
// Table indices then fit 32-bit integers, which also convert cheaply.
constexpr std::uint64_t kFastTableLength = std::uint64_t{1} << 24;

// The reads of one stretch. Mode 0 stores the values, 1 adds them, 2 adds
// them times gain. The output is a bus buffer, never the table or the index
// arrays: saying so lets the reads vectorise.
template <int Mode>
[[gnu::always_inline]] inline void lookup(float* __restrict out, const float* __restrict a,
                                          const std::int32_t* __restrict lo, const std::int32_t* __restrict hi,
                                          const float* __restrict fraction, std::size_t n, float gain) {
    for (std::size_t k = 0; k < n; ++k) {
        const float v = a[lo[k]] + (a[hi[k]] - a[lo[k]]) * fraction[k];
        if constexpr (Mode == 0) {
            out[k] = v;
        } else if constexpr (Mode == 1) {
            out[k] += v;
        } else {
            out[k] += v * gain;
        }
    }
}

} // namespace

bool GrainEnvelope::one_frame_table() const {
    return table && table->frame_count() == 1 && table->frame_length >= 2 && table->frame_length <= kFastTableLength &&
           samples <= kExactCount;
}

template <bool Add>
void GrainEnvelope::render_one_frame(std::size_t frames, float* out, float gain) {
    // The one-frame lookup without the morph blend, in two passes per
    // stretch: the table indices and fractions without branches or memory
    // reads, so they vectorise, then the reads. The arithmetic is
    // PhaseClock::phase() and WindowTable::sample_with_morph(), value for
    // value; only the order of the steps differs.
    const float* a = (*table->frames)[0].data();
    const float last = static_cast<float>(table->frame_length - 1);
    const auto top = static_cast<std::int32_t>(table->frame_length - 1);
    const PhaseClock clock(*this);
    // reverse: 1 - p; forward: 0 + p (p >= 0, so no sign changes).
    const float flip_add = clock.reverse ? 1.0f : 0.0f;
    const float flip_mul = clock.reverse ? -1.0f : 1.0f;
    std::array<std::int32_t, graph::kMaxBlock> lo;
    std::array<std::int32_t, graph::kMaxBlock> hi;
    std::array<float, graph::kMaxBlock> fraction;
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(frames - done, graph::kMaxBlock);
        const double base = static_cast<double>(samples + done);
        auto time_of = [&](std::size_t k) {
            const double count = base + static_cast<double>(static_cast<std::int32_t>(k));
            return static_cast<float>(count * clock.inv_rate) * clock.inv_duration + clock.offset;
        };
        // t is monotonic in k, so when both ends of the stretch lie in
        // [0, 2^22) every t does: it then has a fraction part, p = t - trunc(t)
        // lies in [0, 1) and the flipped phase in [0, 1], and the steps for
        // the other cases change nothing.
        const float t_first = time_of(0), t_last = time_of(n - 1);
        const bool plain = t_first >= 0.0f && t_first < 4194304.0f && t_last >= 0.0f && t_last < 4194304.0f;
        for (std::size_t k = 0; plain && k < n; ++k) {
            const float t = time_of(k);
            const float p = flip_add + flip_mul * (t - static_cast<float>(static_cast<std::int32_t>(t)));
            const float x = p * last;
            const auto i0 = static_cast<std::int32_t>(x);
            lo[k] = i0;
            hi[k] = i0 + 1 < top ? i0 + 1 : top;
            fraction[k] = x - static_cast<float>(i0);
        }
        for (std::size_t k = 0; !plain && k < n; ++k) {
            const double count = base + static_cast<double>(static_cast<std::int32_t>(k));
            const float t = static_cast<float>(count * clock.inv_rate) * clock.inv_duration + clock.offset;
            // trunc(t) where it has a fraction; t itself from 2^23 on and
            // for NaN. The clamp only keeps the conversion in range.
            const bool has_fraction = (t > -8388608.0f) & (t < 8388608.0f);
            const float inside = t > -8388608.0f ? (t < 8388608.0f ? t : 8388608.0f) : -8388608.0f;
            const float whole = has_fraction ? static_cast<float>(static_cast<std::int32_t>(inside)) : t;
            float p = t - whole;
            p += p < 0.0f ? 1.0f : 0.0f;
            p = flip_add + flip_mul * p;
            const float x = (p > 0.0f ? (p < 1.0f ? p : 1.0f) : 0.0f) * last;
            const auto i0 = static_cast<std::int32_t>(x);
            lo[k] = i0;
            hi[k] = i0 + 1 < top ? i0 + 1 : top;
            fraction[k] = x - static_cast<float>(i0);
        }
        if constexpr (Add) {
            // x * 1 is x: an unscaled event (the common case) skips the gain.
            if (gain == 1.0f) {
                lookup<1>(out + done, a, lo.data(), hi.data(), fraction.data(), n, gain);
            } else {
                lookup<2>(out + done, a, lo.data(), hi.data(), fraction.data(), n, gain);
            }
        } else {
            lookup<0>(out + done, a, lo.data(), hi.data(), fraction.data(), n, gain);
        }
        done += n;
    }
    samples += frames;
}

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
    } else if (one_frame_table()) {
        render_one_frame<false>(frames, out);
        return;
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

void GrainEnvelope::process_add(std::size_t frames, const float* const* input, float* const* output, float gain,
                                float* const* scratch) {
    if (one_frame_table()) {
        render_one_frame<true>(frames, output[0], gain);
        return;
    }
    Unit::process_add(frames, input, output, gain, scratch);
}

} // namespace dsp::mixer
