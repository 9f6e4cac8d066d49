/*
 * Refits segments to the beat of the audio so that they repeat well as loops. loop_grid derives
 * one onset sequence and takes both the tempo and the list of cuts from it.
 * enforce_loop_locked_segments then moves each start to a nearby cut, picks a length in beats,
 * snaps the end as well and scores the seam. keep_clean_seams drops the rough candidates and puts
 * the rest back in time order. The cuts have to be sorted, because snap searches them by
 * bisection.
 */
#include "commands/analysis/loop_locked.hpp"

#include "commands/analysis/estimator_math.hpp"
#include "commands/analysis/pipeline.hpp"
#include "commands/analysis/tempo_command.hpp"
#include "flucoma-bind/tempo.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

namespace commands::analysis {

namespace {

using analysis_types::Segment;

// An unsigned sum that wraps is smaller than either operand, which is how the overflow shows.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t s = a + b;
    return s < a ? std::numeric_limits<std::uint64_t>::max() : s;
}

// The nearest cut within `tolerance` of p (the earlier one on equal
// distance), else p.
std::uint64_t snap(const std::vector<std::uint64_t>& cuts, std::uint64_t p, std::int64_t tolerance) {
    // The first cut not below p; in a sorted list only this one and the one before it can be
    // nearest.
    const auto at = std::lower_bound(cuts.begin(), cuts.end(), p);
    std::optional<std::uint64_t> best;
    std::int64_t best_distance = 0;
    auto consider = [&](std::uint64_t c) {
        const std::int64_t d = std::abs(static_cast<std::int64_t>(c) - static_cast<std::int64_t>(p));
        if (d > tolerance) return;
        if (!best || d < best_distance) {
            best = c;
            best_distance = d;
        }
    };
    if (at != cuts.begin()) consider(*(at - 1)); // below p: earlier in the list
    if (at != cuts.end()) consider(*at);
    return best.value_or(p);
}

// Cuts 0, every onset hit at the adaptive threshold (debounce 0) and n;
// only 0 and n without a detection sequence or for input shorter than a frame.
std::vector<std::uint64_t> cut_points(const flucoma_bind::OnsetSequence* seq, double threshold, std::uint64_t n) {
    // Sorting and unique below also cover n == 0, where 0 and n are the same cut.
    std::vector<std::uint64_t> cuts{0};
    if (seq && n >= kOnsetWindow)
        for (std::size_t h : flucoma_bind::replay_onset_slices(seq->values.front(), threshold, 0))
            cuts.push_back(static_cast<std::uint64_t>(h) * kOnsetHop);
    cuts.push_back(n);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

// The estimator's refined tempo within 55..190; 120 when it fails.
double locked_bpm(const flucoma_bind::OnsetSequence* seq, double threshold, std::uint32_t rate) {
    if (!seq) return 120.0;
    flucoma_bind::TempoEstimatorConfig c;
    c.detection_function = 8;
    c.window_size = kOnsetWindow;
    c.fft_size = kOnsetWindow;
    c.hop_size = kOnsetHop;
    c.filter_size = kOnsetFilter;
    c.threshold = threshold;
    // Half of the inner value, rounded: 48000 Hz gives 29.6 * 0.5 = 14.8, so 15. The inner minimum
    // of 1 gives 0.5, which rounds up to 1, so the gap is not 0 even at very low rates.
    c.min_onset_gap = round_to<std::size_t>(std::max(60.0 * rate / 97280.0, 1.0) * 0.5);
    c.min_bpm = kTempoMinBpm;
    c.max_bpm = kTempoMaxBpm;
    auto est = flucoma_bind::TempoEstimator::estimate_from_sequence(c, *seq, rate);
    if (!est) return 120.0;
    return std::clamp(est->bpm, kTempoMinBpm, kTempoMaxBpm);
}

// Roughness of the jump from the last sample back to the first: the step in level plus 0.6 times
// the change of slope. A segment ending 0.1, 0.2 and starting 0.2, 0.3 scores about 0. Needs end
// <= n; two samples or fewer get a flat 1.
float seam_score(std::span<const float> x, std::uint64_t n, std::uint64_t start, std::uint64_t end) {
    if (end <= saturating_add(start, 2)) return 1.0f;
    const float jump = std::abs(x[end - 1] - x[start]);
    const float slope_end = x[end - 1] - x[end - 2];
    const float slope_start = x[std::min(n - 1, start + 1)] - x[start];
    return jump + 0.6f * std::abs(slope_end - slope_start);
}

// The candidate length closest to `target`, the shorter one on equal distance.
double locked_length(double beat, double min_length, double target) {
    // At 120 BPM and 48000 Hz a beat is 24000 samples. A target of 30000 picks 24000 (6000 away)
    // over 48000 (18000 away). The floor at min_length can make several candidates equal.
    const double lengths[] = {std::max(0.5 * beat, min_length), std::max(1.0 * beat, min_length),
                              std::max(2.0 * beat, min_length), std::max(4.0 * beat, min_length),
                              std::max(8.0 * beat, min_length)};
    double chosen = lengths[0];
    double best = std::abs(lengths[0] - target);
    // An infinite or NaN distance cannot be compared usefully, so the target itself stands until a
    // candidate at a finite distance replaces it.
    if (!std::isfinite(best)) {
        chosen = target;
        best = std::numeric_limits<double>::infinity();
    }
    for (int k = 1; k < 5; ++k) {
        const double d = std::abs(lengths[k] - target);
        if (d < best) {
            chosen = lengths[k];
            best = d;
        }
    }
    return chosen;
}

} // namespace

LoopGrid loop_grid(std::span<const float> samples, std::uint32_t sample_rate) {
    // One detection sequence serves the threshold (the same for the tempo
    // and the cuts), the tempo estimate and the cut scan.
    flucoma_bind::OnsetSequenceCache cache;
    // seq keeps the sequence alive; the raw pointer below borrows from it, and null stands for a
    // failed detection.
    auto seq = tempo_onset_sequence(samples, cache);
    const flucoma_bind::OnsetSequence* sequence = seq ? seq.value().get() : nullptr;
    const double threshold =
        sequence ? adaptive_tempo_threshold_from(sequence->values.front()).value_or(kDefaultOnsetThreshold)
                 : kDefaultOnsetThreshold;
    LoopGrid grid;
    grid.bpm = locked_bpm(sequence, threshold, sample_rate);
    grid.cuts = cut_points(sequence, threshold, samples.size());
    return grid;
}

std::vector<Segment> enforce_loop_locked_segments(std::span<const float> samples, std::uint64_t n,
                                                  std::uint32_t sample_rate, const std::vector<Segment>& segments,
                                                  std::uint64_t min_length) {
    if (sample_rate == 0 || n == 0 || segments.empty()) return segments;
    // Bounds later reads of x by the samples really present, whatever n the caller gave.
    n = std::min<std::uint64_t>(n, samples.size());
    if (n == 0) return segments;
    const auto x = samples.first(n);

    const LoopGrid grid = loop_grid(x, sample_rate);
    const double beat = std::max(60.0 / grid.bpm * sample_rate, 64.0);
    // A quarter of a beat, 6000 samples at 120 BPM and 48000 Hz, and at least one sample.
    const auto tolerance = std::max(saturate_to<std::int64_t>(0.25 * beat), std::int64_t{1});
    const double m = static_cast<double>(min_length);

    std::vector<LoopCandidate> yields;
    for (const Segment& seg : segments) {
        const std::uint64_t start = snap(grid.cuts, seg.start, tolerance);
        // A reversed segment counts as empty; the plain subtraction would wrap to a huge length.
        const std::uint64_t span = seg.end < seg.start ? 0 : seg.end - seg.start;
        const double target = static_cast<double>(std::max(span, min_length));
        const double length = locked_length(beat, m, target);

        std::uint64_t end = saturating_add(start, round_to<std::uint64_t>(length));
        const std::uint64_t shortest_end = saturating_add(start, min_length);
        // When the end of the audio cuts the length to the minimum or less, the minimum takes over
        // and the next line trims it to n.
        if (std::min(end, n) <= shortest_end) end = shortest_end;
        end = std::min(end, n);
        if (end <= start) continue;

        end = snap(grid.cuts, end, tolerance);
        // Snapping may have pulled the end below the minimum length, so both limits apply again.
        end = std::min(std::max(end, shortest_end), n);
        if (end <= start) continue;
        yields.push_back({{start, end}, seam_score(x, n, start, end)});
    }
    if (yields.empty()) return segments;

    return keep_clean_seams(std::move(yields), segments.front());
}

std::vector<Segment> keep_clean_seams(std::vector<LoopCandidate> yields, const Segment& fallback) {
    if (yields.empty()) return {fallback};
    // The total order key gives NaN scores a fixed place, which a plain < could not.
    std::sort(yields.begin(), yields.end(), [](const LoopCandidate& a, const LoopCandidate& b) {
        return total_order_key(a.score) < total_order_key(b.score);
    });
    // The upper middle score for an even count. Scores 0.1, 0.2 and 0.9 give 1.75 * 0.2 = 0.35, so
    // 0.9 is dropped.
    const float median = 1.75f * yields[yields.size() / 2].score;
    const float limit = median > 1e-4f ? median : 1e-4f; // a NaN median gives the floor
    std::vector<Segment> kept;
    // A NaN score fails the comparison and is dropped.
    for (const LoopCandidate& y : yields)
        if (y.score <= limit) kept.push_back(y.segment);
    if (kept.empty()) return {fallback};

    // Back from score order to time order, which also makes equal segments neighbours for unique;
    // two inputs can snap to the same start and end.
    std::sort(kept.begin(), kept.end(), [](const Segment& a, const Segment& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return kept;
}

} // namespace commands::analysis
