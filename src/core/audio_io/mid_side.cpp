#include "core/audio_io/mid_side.hpp"

namespace core::audio_io {

void append_mid_side(const float* samples, std::size_t frames, int channels, std::vector<float>& mid,
                     std::vector<float>& side) {
    if (channels < 1 || frames == 0) return;
    const std::size_t start = mid.size();
    mid.resize(start + frames);
    side.resize(start + frames, 0.0f);
    float* m = mid.data() + start;
    if (channels == 1) {
        for (std::size_t i = 0; i < frames; ++i) m[i] = samples[i];
        return;
    }
    float* s = side.data() + start;
    if (channels == 2) {
        for (std::size_t i = 0; i < frames; ++i) {
            const float l = samples[2 * i];
            const float r = samples[2 * i + 1];
            m[i] = (l + r) * 0.5f;
            s[i] = (l - r) * 0.5f;
        }
        return;
    }
    const int left_count = channels / 2;
    const int right_count = channels - left_count;
    const float left_div = static_cast<float>(left_count);
    const float right_div = static_cast<float>(right_count);
    for (std::size_t i = 0; i < frames; ++i) {
        const float* frame = samples + i * static_cast<std::size_t>(channels);
        float left = 0.0f;
        float right = 0.0f;
        for (int c = 0; c < left_count; ++c) left += frame[c];
        for (int c = left_count; c < channels; ++c) right += frame[c];
        const float l = left / left_div;
        const float r = right / right_div;
        m[i] = (l + r) * 0.5f;
        s[i] = (l - r) * 0.5f;
    }
}

} // namespace core::audio_io
