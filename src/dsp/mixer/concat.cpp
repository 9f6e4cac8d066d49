/*
 * Finds possible cut points at both ends of each segment and picks the one that continues a
 * previous playback most smoothly. The constructor scans the samples once and packs the cut points
 * as small offsets into one shared array, with a table of bounds marking each list. select()
 * rebuilds value and slope from the samples it is given, scores the candidates against the
 * previous end state, and returns the range to play with the end state it will leave. The caller
 * hands that state back as `previous` on the next call.
 */
#include "dsp/mixer/concat.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace dsp::mixer {

namespace {

constexpr float kNearSilent = 1e-4f;

// Tests whether a cut at a is quiet or a crosses zero on the way to b: 0.2 then -0.1 qualifies,
// 0.2 then 0.1 does not. The bitwise operators evaluate every term, so no branch depends on the
// audio. A NaN in a fails all three tests.
bool qualifies(float a, float b) {
    return (std::fabs(a) <= kNearSilent) | ((a <= 0) & (b >= 0)) | ((a >= 0) & (b <= 0));
}
// End positions test the previous sample p against c, near silence on c.
bool qualifies_end(float p, float c) {
    return (std::fabs(c) <= kNearSilent) | ((p <= 0) & (c >= 0)) | ((p >= 0) & (c <= 0));
}

ConcatCandidate candidate(std::uint64_t index, float value, float slope) {
    return {index, value, slope, slope_direction(slope)};
}

// Total order of f32 as an integer key; every NaN sorts after every number.
std::int32_t total_order_key(float f) {
    if (f != f) return INT32_MAX;
    const auto bits = std::bit_cast<std::int32_t>(f);
    // The arithmetic shift gives all ones for a negative float, so the mask becomes 0x7fffffff and
    // flips everything but the sign bit; larger negative magnitudes then sort lower. Positive
    // floats get a zero mask and keep their bits.
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

// An empty or inverted range counts as one sample, so (10, 10) ends at 11 and e - 1 never falls
// below the start.
std::uint64_t effective_end(const SegmentRange& s) { return std::max(s.second, s.first + 1); }

// Cost of continuing `previous` with each candidate; the cheapest wins,
// the earlier of equal ones, and a NaN cost never beats a number.
template <class At>
std::uint64_t best_of(std::size_t count, At at, const std::optional<ConcatEndState>& previous, std::uint64_t fallback,
                      std::uint64_t anchor, std::uint64_t limit) {
    if (count == 0) return fallback;
    // With nothing to continue, the first entry wins, which is the cut point nearest the scanned
    // edge.
    if (!previous || count == 1) return at(0).index;
    // At least 1, so the division in the cost is defined even when limit does not exceed anchor.
    const float span = static_cast<float>(std::max<std::uint64_t>(limit > anchor ? limit - anchor : 0, 1));
    std::uint64_t best = 0;
    std::int32_t best_key = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const ConcatCandidate c = at(i);
        const float position = static_cast<float>(c.index > anchor ? c.index - anchor : 0);
        // Jumps in value weigh most per unit, then changes of slope; opposite directions add a
        // flat 2. Distance from the anchor adds at most about 0.2: with anchor 1000 and limit
        // 2000, index 1500 costs 0.1 extra.
        const float cost = std::fabs(c.value - previous->value) + 0.7f * std::fabs(c.slope - previous->slope) +
                           (c.direction != previous->direction ? 2.0f : 0.0f) + 0.2f * position / span;
        const std::int32_t key = total_order_key(cost);
        // The first candidate seeds the result even if its cost is NaN; any later number has a
        // smaller key and replaces it.
        if (i == 0 || key < best_key) {
            best = c.index;
            best_key = key;
        }
    }
    return best;
}

} // namespace

// Appends to offsets_ strictly in the order start list, end list, segment by segment, and records
// each list's beginning in bounds_. The samples themselves are not kept, so later calls must pass
// them again.
ConcatMatcher::ConcatMatcher(std::span<const float> x, std::vector<SegmentRange> segments)
    : segments_(std::move(segments)) {
    const std::uint64_t L = x.size();
    bounds_.reserve(2 * segments_.size() + 1);
    degenerate_.reserve(segments_.size());
    std::array<std::uint16_t, kMaxCandidates> scratch{};
    // An upper bound that reads no sample; pages never written stay unmapped.
    std::size_t bound = 0;
    for (const auto& seg : segments_) {
        const std::uint64_t len = effective_end(seg) - seg.first;
        // A segment of 100 samples reserves 200 offsets, one of 10000 reserves 4096, so the
        // appends below never reallocate.
        bound += 2 * static_cast<std::size_t>(std::clamp<std::uint64_t>(len, 1, kMaxCandidates));
    }
    offsets_.reserve(bound);
    for (const auto& seg : segments_) {
        const std::uint64_t s = seg.first;
        const std::uint64_t e = effective_end(seg);
        bounds_.push_back(offsets_.size());
        // Covers audio under two samples, one-sample segments and segments running past the audio.
        // Everything after this test may read neighbours inside the segment without further
        // checks.
        const bool degenerate = L < 2 || e - 1 <= s || e > L;
        degenerate_.push_back(degenerate);
        if (degenerate) {
            // One entry per list keeps two bounds per segment, which the indexing by 2 * j depends
            // on.
            offsets_.push_back(0);
            bounds_.push_back(offsets_.size());
            offsets_.push_back(0);
            continue;
        }
        // Branch-free compaction: noisy audio makes the test a coin toss.
        const std::uint64_t start_stop = std::min(s + kMaxCandidates, e - 1);
        std::size_t n = 0;
        // Each offset is written at scratch[n], but n advances only when it qualifies, so the next
        // write overwrites a rejected one. The loop stops before e - 1, so x[i + 1] stays in the
        // segment.
        for (std::uint64_t i = s; i < start_stop; ++i) {
            scratch[n] = static_cast<std::uint16_t>(i - s);
            n += qualifies(x[i], x[i + 1]);
        }
        // No cut point: the first sample (s <= L - 2 here).
        if (n == 0) scratch[n++] = 0;
        offsets_.insert(offsets_.end(), scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n));
        bounds_.push_back(offsets_.size());
        // Limits the scan to 2048 positions and keeps x[i - 1] inside the segment. With s = 1000
        // and e = 5000, i runs from 4999 down to 2952, giving offsets 0 to 2047.
        const std::uint64_t lo = std::max(e > kMaxCandidates ? e - kMaxCandidates : 0, s + 1);
        n = 0;
        for (std::uint64_t i = e - 1;; --i) {
            scratch[n] = static_cast<std::uint16_t>(e - 1 - i);
            n += qualifies_end(x[i - 1], x[i]);
            // Tested before the decrement, so the unsigned index never passes below lo.
            if (i == lo) break;
        }
        if (n == 0) scratch[n++] = 0;
        offsets_.insert(offsets_.end(), scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n));
    }
    bounds_.push_back(offsets_.size());
}

ConcatMatcher::List ConcatMatcher::start_list(std::size_t j) const {
    // Segment 1 starts its start list at bounds_[2] and its end list at bounds_[3]; bounds_[4]
    // closes the latter. The segment index must be below size().
    return {offsets_.data() + bounds_[2 * j], bounds_[2 * j + 1] - bounds_[2 * j]};
}

ConcatMatcher::List ConcatMatcher::end_list(std::size_t j) const {
    return {offsets_.data() + bounds_[2 * j + 1], bounds_[2 * j + 2] - bounds_[2 * j + 1]};
}

// Reads are clamped to the samples passed in, which select() may be given
// shorter than at construction.
ConcatCandidate ConcatMatcher::start_at(std::span<const float> x, std::size_t j, std::uint16_t offset) const {
    const std::uint64_t i = segments_[j].first + offset;
    // A position without a readable right neighbour becomes a silent, flat candidate instead of an
    // out-of-range read.
    if (degenerate_[j] || i + 1 >= x.size()) return {i, 0.0f, 0.0f, 1};
    return candidate(i, x[i], x[i + 1] - x[i]);
}

ConcatCandidate ConcatMatcher::end_at(std::span<const float> x, std::size_t j, std::uint16_t offset) const {
    const std::uint64_t i = effective_end(segments_[j]) - 1 - offset;
    if (degenerate_[j] || i == 0 || i >= x.size()) return {i, 0.0f, 0.0f, 1};
    // The slope points to the lower index because reverse playback leaves the cut point in that
    // direction.
    return candidate(i, x[i], x[i - 1] - x[i]);
}

std::vector<ConcatCandidate> ConcatMatcher::start_candidates(std::span<const float> x, std::size_t j) const {
    std::vector<ConcatCandidate> out;
    const List list = start_list(j);
    for (std::size_t k = 0; k < list.count; ++k) out.push_back(start_at(x, j, list.offsets[k]));
    return out;
}

std::vector<ConcatCandidate> ConcatMatcher::end_candidates(std::span<const float> x, std::size_t j) const {
    std::vector<ConcatCandidate> out;
    const List list = end_list(j);
    for (std::size_t k = 0; k < list.count; ++k) out.push_back(end_at(x, j, list.offsets[k]));
    return out;
}

// Forward playback moves only the start and reverse playback only the end; the opposite edge stays
// fixed. Value and slope describe the last sample played, with the slope taken in playing order so
// that it compares directly with candidate slopes.
ConcatSelection ConcatMatcher::select(std::span<const float> x, std::size_t j, bool reverse,
                                      const std::optional<ConcatEndState>& previous) const {
    if (j >= segments_.size()) return {};
    const std::uint64_t s = segments_[j].first;
    const std::uint64_t e = effective_end(segments_[j]);
    const std::uint64_t L = x.size();
    // Reads stay inside the samples; no samples read as silence.
    auto at = [&](std::uint64_t i) { return L == 0 ? 0.0f : x[std::min(i, L - 1)]; };

    ConcatSelection out;
    if (!reverse) {
        const List list = start_list(j);
        const std::uint64_t b = best_of(
            list.count, [&](std::size_t k) { return start_at(x, j, list.offsets[k]); }, previous, s, s, e);
        // Leaves at least one sample to play.
        out.start = std::clamp(b, s, e - 1);
        out.end = e;
        const std::uint64_t last = L == 0 ? 0 : std::min(L - 1, out.end - 1);
        // Never earlier than the chosen start, so a one-sample range has no predecessor and gets
        // slope 0. For the range 130 to 200, the slope is x[199] - x[198].
        const std::uint64_t before = std::max(last > 0 ? last - 1 : 0, out.start);
        out.value = at(last);
        out.slope = last > before ? at(last) - at(before) : 0.0f;
    } else {
        const List list = end_list(j);
        const std::uint64_t b = best_of(
            list.count, [&](std::size_t k) { return end_at(x, j, list.offsets[k]); }, previous, e - 1, s, e);
        // Turns the chosen sample, which is played, into an exclusive end: sample 180 gives end
        // 181. The check keeps the largest index from wrapping to 0.
        const std::uint64_t b1 = b == UINT64_MAX ? b : b + 1;
        out.end = std::clamp(b1, s + 1, e);
        out.start = s;
        const std::uint64_t k = L == 0 ? 0 : std::min(L - 1, out.start);
        // Reverse playback reaches the start last, coming from the sample above it, hence the
        // slope from `after` to k.
        const std::uint64_t after = std::min(k + 1, out.end - 1);
        out.value = at(k);
        out.slope = out.end - 1 > k ? at(k) - at(after) : 0.0f;
    }
    if (L == 0) out.value = out.slope = 0.0f;
    out.direction = slope_direction(out.slope);
    return out;
}

namespace concat {

// Runs the same scoring as select() on ready-made candidates, so list order decides ties here too.
std::uint64_t best_candidate(std::span<const ConcatCandidate> c, const std::optional<ConcatEndState>& previous,
                             std::uint64_t fallback, std::uint64_t anchor, std::uint64_t limit) {
    return best_of(
        c.size(), [&](std::size_t i) { return c[i]; }, previous, fallback, anchor, limit);
}

} // namespace concat

} // namespace dsp::mixer
