#include "dsp/mixer/concat.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace dsp::mixer {

namespace {

constexpr float kNearSilent = 1e-4f;

bool qualifies(float a, float b) { return std::fabs(a) <= kNearSilent || (a <= 0 && b >= 0) || (a >= 0 && b <= 0); }
// End positions test the previous sample p against c, near silence on c.
bool qualifies_end(float p, float c) {
    return std::fabs(c) <= kNearSilent || (p <= 0 && c >= 0) || (p >= 0 && c <= 0);
}

ConcatCandidate candidate(std::uint64_t index, float value, float slope) {
    return {index, value, slope, slope_direction(slope)};
}

// Total order of f32 as an integer key; every NaN sorts after every number.
std::int32_t total_order_key(float f) {
    if (f != f) return INT32_MAX;
    const auto bits = std::bit_cast<std::int32_t>(f);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

std::uint64_t effective_end(const SegmentRange& s) { return std::max(s.second, s.first + 1); }

} // namespace

ConcatMatcher::ConcatMatcher(std::span<const float> x, std::vector<SegmentRange> segments)
    : segments_(std::move(segments)) {
    const std::uint64_t L = x.size();
    offsets_.reserve(2 * segments_.size() + 1);
    // Counted first, so noisy sources (a crossing every other sample) fill
    // one exact allocation instead of regrowing a very long list.
    std::size_t total = 0;
    for (const auto& seg : segments_) {
        const std::uint64_t s = seg.first;
        const std::uint64_t e = effective_end(seg);
        if (L < 2 || e - 1 <= s || e > L) {
            total += 2;
            continue;
        }
        std::size_t starts = 0, ends = 0;
        const std::uint64_t start_stop = std::min(s + kMaxCandidates, e - 1);
        for (std::uint64_t i = s; i < start_stop; ++i) starts += qualifies(x[i], x[i + 1]);
        const std::uint64_t lo = std::max(e > kMaxCandidates ? e - kMaxCandidates : 0, s + 1);
        for (std::uint64_t i = lo; i < e; ++i) ends += qualifies_end(x[i - 1], x[i]);
        total += std::max<std::size_t>(starts, 1) + std::max<std::size_t>(ends, 1);
    }
    candidates_.reserve(total);
    for (const auto& seg : segments_) {
        const std::uint64_t s = seg.first;
        const std::uint64_t e = effective_end(seg);
        offsets_.push_back(candidates_.size());
        if (L < 2 || e - 1 <= s || e > L) {
            candidates_.push_back({s, 0.0f, 0.0f, 1});
            offsets_.push_back(candidates_.size());
            candidates_.push_back({e - 1, 0.0f, 0.0f, 1});
            continue;
        }
        const std::size_t start_begin = candidates_.size();
        const std::uint64_t start_stop = std::min(s + kMaxCandidates, e - 1);
        for (std::uint64_t i = s; i < start_stop; ++i)
            if (qualifies(x[i], x[i + 1])) candidates_.push_back(candidate(i, x[i], x[i + 1] - x[i]));
        if (candidates_.size() == start_begin) {
            const std::uint64_t k = std::min(L - 2, s);
            candidates_.push_back(candidate(k, x[k], x[k + 1] - x[k]));
        }
        offsets_.push_back(candidates_.size());
        const std::size_t end_begin = candidates_.size();
        const std::uint64_t lo = std::max(e > kMaxCandidates ? e - kMaxCandidates : 0, s + 1);
        for (std::uint64_t i = e - 1; i >= lo; --i) {
            if (qualifies_end(x[i - 1], x[i])) candidates_.push_back(candidate(i, x[i], x[i - 1] - x[i]));
            if (i == lo) break;
        }
        if (candidates_.size() == end_begin) candidates_.push_back(candidate(e - 1, x[e - 1], x[e - 2] - x[e - 1]));
    }
    offsets_.push_back(candidates_.size());
}

std::span<const ConcatCandidate> ConcatMatcher::start_candidates(std::size_t j) const {
    return {candidates_.data() + offsets_[2 * j], offsets_[2 * j + 1] - offsets_[2 * j]};
}

std::span<const ConcatCandidate> ConcatMatcher::end_candidates(std::size_t j) const {
    return {candidates_.data() + offsets_[2 * j + 1], offsets_[2 * j + 2] - offsets_[2 * j + 1]};
}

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
        const std::uint64_t b = concat::best_candidate(start_candidates(j), previous, s, s, e);
        out.start = std::clamp(b, s, e - 1);
        out.end = e;
        const std::uint64_t last = L == 0 ? 0 : std::min(L - 1, out.end - 1);
        const std::uint64_t before = std::max(last > 0 ? last - 1 : 0, out.start);
        out.value = at(last);
        out.slope = last > before ? at(last) - at(before) : 0.0f;
    } else {
        const std::uint64_t b = concat::best_candidate(end_candidates(j), previous, e - 1, s, e);
        const std::uint64_t b1 = b == UINT64_MAX ? b : b + 1;
        out.end = std::clamp(b1, s + 1, e);
        out.start = s;
        const std::uint64_t k = L == 0 ? 0 : std::min(L - 1, out.start);
        const std::uint64_t after = std::min(k + 1, out.end - 1);
        out.value = at(k);
        out.slope = out.end - 1 > k ? at(k) - at(after) : 0.0f;
    }
    if (L == 0) out.value = out.slope = 0.0f;
    out.direction = slope_direction(out.slope);
    return out;
}

namespace concat {

std::uint64_t best_candidate(std::span<const ConcatCandidate> c, const std::optional<ConcatEndState>& previous,
                             std::uint64_t fallback, std::uint64_t anchor, std::uint64_t limit) {
    if (c.empty()) return fallback;
    if (!previous || c.size() == 1) return c.front().index;
    const float span = static_cast<float>(std::max<std::uint64_t>(limit > anchor ? limit - anchor : 0, 1));
    std::size_t best = 0;
    std::int32_t best_key = 0;
    for (std::size_t i = 0; i < c.size(); ++i) {
        const float position = static_cast<float>(c[i].index > anchor ? c[i].index - anchor : 0);
        const float cost = std::fabs(c[i].value - previous->value) + 0.7f * std::fabs(c[i].slope - previous->slope) +
                           (c[i].direction != previous->direction ? 2.0f : 0.0f) + 0.2f * position / span;
        const std::int32_t key = total_order_key(cost);
        if (i == 0 || key < best_key) {
            best = i;
            best_key = key;
        }
    }
    return c[best].index;
}

} // namespace concat

} // namespace dsp::mixer
