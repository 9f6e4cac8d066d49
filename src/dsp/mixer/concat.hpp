#pragma once
// Cut points near both ends of every segment (near-silent samples and zero
// crossings), and the choice of the one that best continues the end of a
// voice's previous playback, so repeated playbacks join without clicks.
// Built once per engine start; select() allocates nothing.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace dsp::mixer {

using SegmentRange = std::pair<std::uint64_t, std::uint64_t>;

struct ConcatCandidate {
    std::uint64_t index = 0;
    float value = 0.0f;
    // Towards where playback leaves the cut point.
    float slope = 0.0f;
    std::int8_t direction = 1;
};

struct ConcatEndState {
    float value = 0.0f;
    float slope = 0.0f;
    std::int8_t direction = 1;
};

struct ConcatSelection {
    std::uint64_t start = 0;
    std::uint64_t end = 1;
    float value = 0.0f;
    float slope = 0.0f;
    std::int8_t direction = 1;

    ConcatEndState end_state() const { return {value, slope, direction}; }
};

// -1 for a negative or NaN slope, else +1.
inline std::int8_t slope_direction(float slope) { return (slope < 0.0f || slope != slope) ? -1 : 1; }

class ConcatMatcher {
public:
    static constexpr std::size_t kMaxCandidates = 2048;

    ConcatMatcher(std::span<const float> samples, std::vector<SegmentRange> segments);

    ConcatSelection select(std::span<const float> samples, std::size_t segment, bool reverse,
                           const std::optional<ConcatEndState>& previous) const;

    std::size_t size() const { return segments_.size(); }
    const std::vector<SegmentRange>& segments() const { return segments_; }
    // The lists as full candidates, for inspection. Ascending index order.
    std::vector<ConcatCandidate> start_candidates(std::span<const float> samples, std::size_t segment) const;
    // Descending index order (nearest the end first).
    std::vector<ConcatCandidate> end_candidates(std::span<const float> samples, std::size_t segment) const;

private:
    struct List {
        const std::uint16_t* offsets;
        std::size_t count;
    };
    List start_list(std::size_t segment) const;
    List end_list(std::size_t segment) const;
    ConcatCandidate start_at(std::span<const float> samples, std::size_t segment, std::uint16_t offset) const;
    ConcatCandidate end_at(std::span<const float> samples, std::size_t segment, std::uint16_t offset) const;

    std::vector<SegmentRange> segments_;
    // A cut point is stored as its distance from the segment start (start
    // lists) or from the last sample (end lists): both scans cover at most
    // kMaxCandidates positions, so 16 bits hold it, and value and slope are
    // read back from the samples. Noisy audio has a cut point at nearly every
    // position, so full records would take hundreds of megabytes.
    std::vector<std::uint16_t> offsets_;
    // Per segment: start of its start list, start of its end list; one more
    // entry closes the last end list.
    std::vector<std::size_t> bounds_;
    // Per segment: too short or past the audio, so both lists hold one
    // zero-valued candidate at the segment's edges.
    std::vector<bool> degenerate_;
};

namespace concat {

// Index of the best candidate of one list (see the cost in concat.cpp);
// `fallback` for an empty list.
std::uint64_t best_candidate(std::span<const ConcatCandidate> candidates, const std::optional<ConcatEndState>& previous,
                             std::uint64_t fallback, std::uint64_t anchor, std::uint64_t limit);

} // namespace concat

} // namespace dsp::mixer
