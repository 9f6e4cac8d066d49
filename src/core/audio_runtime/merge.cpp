#include "core/audio_runtime/merge.hpp"

#include "core/audio_runtime/resample.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace core::audio_runtime {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

// round(x * ratio), half away from zero, saturating.
std::uint64_t scaled(std::uint64_t x, double ratio) {
    if (ratio == 1.0) return x;
    const double r = std::round(static_cast<double>(x) * ratio);
    if (!(r > 0.0)) return 0;
    return r >= 18446744073709551615.0 ? kMax : static_cast<std::uint64_t>(r);
}

void append(std::vector<float>& to, std::span<const float> from) { to.insert(to.end(), from.begin(), from.end()); }

} // namespace

MergedSources merge_sources(std::span<const MergeSource> sources) {
    MergedSources m;
    std::size_t total_segments = 0;
    for (const auto& s : sources) total_segments += s.segments.size();
    m.segments.reserve(total_segments);
    m.rms.reserve(total_segments);
    m.points.reserve(total_segments);
    m.pans.reserve(total_segments);
    m.slot_index.reserve(total_segments);

    // Reserved once: the merged audio is hundreds of megabytes, and growing
    // it by doubling copies and faults it in several times over.
    {
        std::uint32_t rate = 0;
        std::size_t frames = 0;
        for (const auto& s : sources) {
            if (!s.audio) continue;
            const audio_io::AudioData& a = *s.audio;
            if (rate == 0) rate = a.sample_rate;
            const std::size_t n = std::max(a.mid.size(), a.side.size());
            frames += a.sample_rate != rate && n > 0 && a.sample_rate != 0 && rate != 0
                          ? static_cast<std::size_t>(resampled_length(n, a.sample_rate, rate))
                          : n;
        }
        m.mid.reserve(frames);
        m.side.reserve(frames);
    }

    bool have_rate = false;
    for (const auto& s : sources) {
        if (!s.audio) continue;
        const audio_io::AudioData& a = *s.audio;
        if (!have_rate) {
            m.sample_rate = a.sample_rate;
            have_rate = true;
        }
        const std::uint64_t offset = m.mid.size();
        double ratio = 1.0;
        if (a.sample_rate != m.sample_rate) {
            ratio = static_cast<double>(m.sample_rate) / static_cast<double>(a.sample_rate);
            append(m.mid, resample_linear_mono(a.mid, a.sample_rate, m.sample_rate));
            append(m.side, resample_linear_mono(a.side, a.sample_rate, m.sample_rate));
        } else {
            append(m.mid, a.mid);
            append(m.side, a.side);
        }
        const std::uint64_t source_end = m.mid.size();
        // The side list follows the mid list even when a record's channels
        // differ in length, so the offsets of later sources stay aligned.
        m.side.resize(m.mid.size(), 0.0f);

        const std::uint8_t slot = std::min<std::uint8_t>(s.slot, 3);
        for (std::size_t i = 0; i < s.segments.size(); ++i) {
            std::uint64_t start = sat_add(offset, scaled(s.segments[i].start, ratio));
            std::uint64_t end = sat_add(offset, scaled(s.segments[i].end, ratio));
            end = std::max(end, sat_add(start, 1));
            if (source_end == offset) {
                start = end = offset;
            } else {
                end = std::min(end, source_end);
                start = std::min(start, end - 1);
            }
            m.segments.push_back(Segment{start, end});
            m.rms.push_back(s.rms && i < s.rms->size() ? (*s.rms)[i] : 1.0f);
            m.points.push_back(s.points && i < s.points->size() ? (*s.points)[i] : Point{0.0f, 0.0f});
            m.pans.push_back(s.pans && i < s.pans->size() ? (*s.pans)[i] : 0.0f);
            m.slot_index.push_back(slot);
            if (m.slot_counts[slot] != kMax) ++m.slot_counts[slot];
        }
    }
    return m;
}

} // namespace core::audio_runtime
