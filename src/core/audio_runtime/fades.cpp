/*
 * Ramps the edges of each segment in place and leaves samples outside the segments alone. The fade
 * length comes from a hash of the segment's clipped bounds and list index, so equal input gives
 * equal fades. Baking copies the record first, then fades both channels with the same segments.
 */
#include "core/audio_runtime/fades.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

namespace core::audio_runtime {

namespace {

std::uint64_t fade_samples(std::uint64_t s, std::uint64_t j, std::uint64_t e, std::uint64_t len, std::uint32_t rate) {
    const std::uint64_t h = ((s * 1009u) ^ (j * 7919u) ^ (e * 9176u)) % 997u;
    const double fraction = 0.03 + 0.025 * std::min(static_cast<double>(h) / 997.0, 1.0);
    const double length_secs = static_cast<double>(len) / static_cast<double>(rate);
    double secs = std::clamp(fraction, 0.001, 0.25) * length_secs;
    // At 48000 Hz, 4800 samples last 0.1 s and get 144 to 264 fade samples; 48000 samples reach
    // the 20 ms cap, 960.
    secs = std::min(std::clamp(secs, 0.001, 0.02), length_secs / 2.0);
    const double f = std::round(secs * static_cast<double>(rate));
    return f < 1.0 ? 1 : static_cast<std::uint64_t>(f);
}

} // namespace

void apply_segment_burn_in_fades(std::span<float> samples, std::span<const Segment> segments,
                                 std::uint32_t sample_rate) {
    const std::uint64_t total = samples.size();
    if (sample_rate == 0 || segments.empty() || total < 2) return;
    for (std::size_t j = 0; j < segments.size(); ++j) {
        const std::uint64_t s = segments[j].start;
        if (s >= total) continue;
        const std::uint64_t e = std::min<std::uint64_t>(segments[j].end, total);
        // Also skips reversed bounds, which would wrap the unsigned length below.
        if (s + 1 >= e) continue;
        const std::uint64_t len = e - s;
        // Half an odd length may round up; this cap keeps the two ramps from overlapping.
        const std::uint64_t n = std::min(fade_samples(s, j, e, len, sample_rate), len / 2);
        // The ramp would divide by n - 1, zero here.
        if (n == 1) {
            samples[s] = 0.0f;
            samples[e - 1] = 0.0f;
            continue;
        }
        const float last = static_cast<float>(n - 1);
        for (std::uint64_t k = 0; k < n; ++k) {
            // With n = 4 the gains are 0, 1/3, 2/3, 1 going in and the reverse going out.
            const float g = static_cast<float>(k) / last;
            samples[s + k] *= g;
            samples[e - n + k] *= 1.0f - g;
        }
    }
}

audio_io::AudioDataPtr bake_segment_fades_into_audio(const audio_io::AudioData& audio,
                                                     std::span<const Segment> segments, bool burn_fades) {
    auto out = std::make_shared<audio_io::AudioData>(audio);
    if (burn_fades) {
        apply_segment_burn_in_fades(out->mid, segments, out->sample_rate);
        apply_segment_burn_in_fades(out->side, segments, out->sample_rate);
    }
    return out;
}

} // namespace core::audio_runtime
