/*
 * Mixes the grains one after another into the stereo buffers, working on local copies of position
 * and phase that are written back so the next call resumes where this one ended.
 */
#include "reference_grains.hpp"

namespace bench::reference {

void render(const std::vector<float>& source, const std::vector<float>& window, std::vector<Grain>& grains, float* left,
            float* right, std::size_t frames) {
    const float* src = source.data();
    const float* win = window.data();
    const float last = static_cast<float>(window.size() - 1);
    for (Grain& g : grains) {
        // A grain with 100 frames left adds 100 of a 256-frame call and ends at 0; one already at
        // 0 adds nothing.
        const std::size_t n = g.frames_left < frames ? static_cast<std::size_t>(g.frames_left) : frames;
        double pos = g.position;
        float phase = g.phase;
        for (std::size_t k = 0; k < n; ++k) {
            const auto i = static_cast<std::int64_t>(pos);
            const float f = static_cast<float>(pos - static_cast<double>(i));
            // Reads one sample past i, so the caller must choose positions that leave room.
            const float s = src[i] + (src[i + 1] - src[i]) * f;
            const float x = phase * last;
            const auto w0 = static_cast<std::int32_t>(x);
            const float w = win[w0] + (win[w0 + 1] - win[w0]) * (x - static_cast<float>(w0));
            const float v = s * w;
            left[k] += v * g.left;
            right[k] += v * g.right;
            pos += g.step;
            phase += g.phase_step;
        }
        g.position = pos;
        g.phase = phase;
        g.frames_left -= n;
    }
}

} // namespace bench::reference
