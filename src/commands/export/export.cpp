/*
 * Turns an analysis into a CSV table, or into one WAV that joins the segments end to end with a
 * marker at each start. csv_text and build_wav_export build the whole output in memory; write_csv
 * and write_wav call them, check the target and write the file. For a WAV, each segment is copied,
 * faded over the count from fade_length, labelled and appended. The per-segment lists may be
 * shorter than the segment list, and a fallback value then stands in.
 */
#include "commands/export/export.hpp"

#include "core/atomic_file.hpp"
#include "core/sort_indices.hpp"
#include "core/wav_markers.hpp"
#include "core/write_target.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

namespace commands::export_ {
namespace {

// Fixed notation with `decimals` places; NaN and infinities spelled out.
void append_fixed(std::string& out, float v, int decimals) {
    // The C library may print NaN in several spellings, even with a sign, so non-finite values are
    // written by hand.
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v > 0 ? "inf" : "-inf";
        return;
    }
    // The largest float has 39 digits before the point; with a sign, the point and six decimals
    // that makes 47 characters, which fit. More than 22 decimals might not.
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(v));
    out.append(buf, static_cast<std::size_t>(n));
}

float value_or_zero(const std::vector<float>& v, std::size_t i) { return i < v.size() ? v[i] : 0.0f; }

// Half away from zero; negatives and NaN give 0.
uint64_t round_to_frames(float x) {
    // Negated so that NaN, which fails every ordered comparison, also returns 0.
    if (!(x > 0.0f)) return 0;
    float r = std::round(x);
    // As a float this constant is 2^64, the first value too large for the cast, which would be
    // undefined.
    if (r >= 18446744073709551615.0f) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(r);
}

// Ramps the start up from 0 and the end down to 0, in place. Half the length caps the ramp so the
// two never overlap. Five samples with n = 3 give L = 2: the gains are 0, 1 at the front and 1, 0
// at the back, and the middle sample is untouched.
void fade(std::vector<float>& v, uint64_t n) {
    const std::size_t len = v.size();
    if (len < 2) return;
    const std::size_t L = static_cast<std::size_t>(std::min<uint64_t>(len / 2, n));
    if (L == 0) return;
    // The general ramp would divide by L - 1, which is 0 here.
    if (L == 1) {
        v.front() = 0.0f;
        v.back() = 0.0f;
        return;
    }
    for (std::size_t j = 0; j < L; ++j) {
        float g = static_cast<float>(j) / static_cast<float>(L - 1);
        v[j] *= g;
        v[len - L + j] *= 1.0f - g;
    }
}

} // namespace

// Derives a fade length in frames from the segment alone, so the same segment gets the same
// slightly varied fade on each export. For start 0, end 4800, index 0 at 48000 Hz, r is 58620 and
// the fraction about 0.01243; times 0.1 s that is about 0.00124 s, or 60 frames.
uint64_t fade_length(uint64_t start, uint64_t end, uint64_t index, uint32_t rate) {
    const uint64_t h = (start * 1009u) ^ (end * 9176u) ^ (index * 7919u);
    const uint64_t r = h % 104729u;
    // r is below 104729, so the factor runs from 0.7 to 1.3 and the fraction from 0.0084 to about
    // 0.0156.
    float fraction = 0.012f * (0.7f + 0.6f * static_cast<float>(r) / 104729.0f);
    fraction = std::clamp(fraction, 0.004f, 0.03f);
    const uint64_t len = end > start ? end - start : 0; // unsigned wrap guarded: skipped segments never fade
    float seconds =
        fraction * (static_cast<float>(std::max<uint64_t>(len, 1)) / static_cast<float>(std::max<uint32_t>(rate, 1)));
    seconds = std::clamp(seconds, 0.0005f, 0.012f);
    // At least one frame, even when a rate of 0 makes the product 0.
    return std::max<uint64_t>(round_to_frames(seconds * static_cast<float>(rate)), 1);
}

std::string csv_text(const analysis_types::AnalysisResult& a, uint32_t sample_rate) {
    std::string out = "index,start_sample,end_sample,start_sec,end_sec,position_norm,loudness,novelty,rms,x,y\n";
    // With a rate of 0 the seconds columns become NaN or inf, which append_fixed spells out.
    const float rate = static_cast<float>(sample_rate);
    for (std::size_t i = 0; i < a.segments.size(); ++i) {
        const auto& s = a.segments[i];
        out += std::to_string(i);
        out += ',';
        out += std::to_string(s.start);
        out += ',';
        out += std::to_string(s.end);
        // Loudness is the first entry of the segment's feature row; a missing or empty row gives
        // 0.
        float loudness = (i < a.features.size() && !a.features[i].empty()) ? a.features[i][0] : 0.0f;
        float x = i < a.points.size() ? a.points[i][0] : 0.0f;
        float y = i < a.points.size() ? a.points[i][1] : 0.0f;
        // The order must match the header from start_sec onwards, as nothing else ties a value to
        // its column.
        const std::array<float, 8> cols{static_cast<float>(s.start) / rate,
                                        static_cast<float>(s.end) / rate,
                                        value_or_zero(a.positions, i),
                                        loudness,
                                        value_or_zero(a.novelty, i),
                                        value_or_zero(a.rms, i),
                                        x,
                                        y};
        for (float c : cols) {
            out += ',';
            append_fixed(out, c, 6);
        }
        out += '\n';
    }
    return out;
}

WavExport build_wav_export(const analysis_types::AnalysisResult& a, const SourceAudio& audio, std::string_view sort,
                           bool reverse) {
    WavExport out;
    out.channels = audio.mono ? 1 : 2;
    const std::size_t mid_len = audio.mid.size();
    const float total = static_cast<float>(std::max<std::size_t>(mid_len, 1));
    uint32_t offset = 0;
    std::vector<float> mid, side;
    // w is the index in the original list, whatever the sort, so a segment keeps its own fade and
    // label in any order.
    for (std::size_t w : core::sort_indices(a, sort, reverse)) {
        if (w >= a.segments.size()) continue;
        const auto& seg = a.segments[w];
        // Empty, reversed or overlong segments are skipped before a marker is added, so markers
        // and audio stay in step. The copies below rely on this check.
        if (seg.start >= seg.end || seg.end > mid_len) continue;
        const std::size_t start = static_cast<std::size_t>(seg.start);
        const std::size_t len = static_cast<std::size_t>(seg.end - seg.start);
        mid.assign(audio.mid.begin() + static_cast<std::ptrdiff_t>(start),
                   audio.mid.begin() + static_cast<std::ptrdiff_t>(start + len));
        // A side signal that does not cover the whole segment is replaced by silence, which makes
        // left and right equal.
        if (audio.side.size() >= seg.end)
            side.assign(audio.side.begin() + static_cast<std::ptrdiff_t>(start),
                        audio.side.begin() + static_cast<std::ptrdiff_t>(start + len));
        else
            side.assign(len, 0.0f);
        const uint64_t n = fade_length(seg.start, seg.end, w, audio.sample_rate);
        fade(mid, n);
        fade(side, n);

        // Without a stored position the label is the start as a share of the source: 24000 of
        // 96000 frames gives "0.2500".
        float label = w < a.positions.size() ? a.positions[w] : std::min(1.0f, static_cast<float>(seg.start) / total);
        std::string text;
        append_fixed(text, label, 4);
        out.marker_offsets.push_back(offset);
        out.marker_labels.push_back(std::move(text));
        // Offsets count frames, not interleaved samples. The sum is made in 64 bits and held at
        // the 32-bit maximum instead of wrapping.
        const uint64_t next = static_cast<uint64_t>(offset) + len;
        offset = next > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                             : static_cast<uint32_t>(next);

        if (audio.mono) {
            out.samples.insert(out.samples.end(), mid.begin(), mid.end());
        } else {
            for (std::size_t k = 0; k < len; ++k) {
                // Left is mid plus side and right is mid minus side: 0.5 and 0.2 give 0.7 and 0.3.
                out.samples.push_back(mid[k] + side[k]);
                out.samples.push_back(mid[k] - side[k]);
            }
        }
    }
    return out;
}

core::Result<void> write_csv(const std::string& output_path, const analysis_types::AnalysisResult& analysis,
                             uint32_t sample_rate) {
    if (std::string why = core::unwritable_target_reason(output_path); !why.empty()) return core::err(std::move(why));
    const std::string text = csv_text(analysis, sample_rate);
    // The piece is only a view, so `text` has to live until the write returns.
    const std::array<std::string_view, 1> pieces{text};
    return core::write_file_atomically(output_path, pieces);
}

core::Result<void> write_wav(const std::string& output_path, const analysis_types::AnalysisResult& analysis,
                             const SourceAudio& audio, std::string_view sort, bool reverse) {
    WavExport wav = build_wav_export(analysis, audio, sort, reverse);
    // An export in which no segment was usable stops here, before the target is checked or
    // written.
    if (wav.samples.empty()) return core::err("No audio slices to export");
    if (std::string why = core::unwritable_target_reason(output_path); !why.empty()) return core::err(std::move(why));
    return core::write_wav_with_markers_interleaved(output_path, wav.samples, audio.sample_rate, wav.channels,
                                                    wav.marker_offsets, wav.marker_labels);
}

} // namespace commands::export_
