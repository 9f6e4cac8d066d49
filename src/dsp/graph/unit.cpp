/*
 * Supplies default behaviour built on a unit's own tick(), so that a unit defining only tick() and
 * its channel counts can run in blocks, be added into a mix, or serve as a mono or stereo source
 * or filter. Local arrays of kMaxChannels values stand between tick() and the caller, which is why
 * neither channel count may exceed that limit.
 */
#include "dsp/graph/unit.hpp"

#include <algorithm>
#include <array>

namespace dsp::graph {

void Unit::process(std::size_t frames, const float* const* input, float* const* output) {
    const std::size_t in_count = inputs();
    const std::size_t out_count = outputs();
    std::array<float, kMaxChannels> in{};
    std::array<float, kMaxChannels> out{};
    for (std::size_t k = 0; k < frames; ++k) {
        for (std::size_t c = 0; c < in_count; ++c) in[c] = input[c][k];
        tick(in.data(), out.data());
        for (std::size_t c = 0; c < out_count; ++c) output[c][k] = out[c];
    }
}

void Unit::process_add(std::size_t frames, const float* const* input, float* const* output, float gain,
                       float* const* scratch) {
    process(frames, input, scratch);
    const std::size_t out_count = outputs();
    for (std::size_t c = 0; c < out_count; ++c) {
        float* out = output[c];
        const float* src = scratch[c];
        for (std::size_t k = 0; k < frames; ++k) out[k] += src[k] * gain;
    }
}

// With fewer values wanted than outputs(), tick() writes to a full-size buffer first, because it
// would run past the end of the caller's array.
void Unit::tick_into(const float* input, float* output, std::size_t count) {
    if (count >= outputs()) {
        tick(input, output);
        return;
    }
    std::array<float, kMaxChannels> out{};
    tick(input, out.data());
    std::copy_n(out.data(), count, output);
}

float Unit::filter_mono(float x) {
    std::array<float, kMaxChannels> in{};
    in[0] = x;
    float out = 0.0f;
    tick_into(in.data(), &out, 1);
    return out;
}

float Unit::source_mono() { return filter_mono(0.0f); }

StereoFrame Unit::filter_stereo(float left, float right) {
    std::array<float, kMaxChannels> in{};
    std::array<float, kMaxChannels> out{};
    in[0] = left;
    in[1] = right;
    tick(in.data(), out.data());
    return {out[0], outputs() > 1 ? out[1] : 0.0f};
}

// Calls tick() directly, since filter_stereo() would leave the right side of a one-output unit
// silent.
StereoFrame Unit::source_stereo() {
    std::array<float, kMaxChannels> in{};
    std::array<float, kMaxChannels> out{};
    tick(in.data(), out.data());
    return {out[0], outputs() > 1 ? out[1] : out[0]};
}

} // namespace dsp::graph
