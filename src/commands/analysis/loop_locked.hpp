#pragma once
// Loop-locked segmentation: every segment becomes a musical multiple of the
// file's beat (half a beat to eight beats), its ends move onto nearby onsets,
// and segments whose loop seam is much rougher than the median are dropped.
#include "core/json/analysis_records.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace commands::analysis {

// Never fails: degenerate cases answer the input segments or the first of
// them. Segments may overlap or leave gaps; only exact duplicates go.
std::vector<analysis_types::Segment> enforce_loop_locked_segments(std::span<const float> samples, std::uint64_t n,
                                                                  std::uint32_t sample_rate,
                                                                  const std::vector<analysis_types::Segment>& segments,
                                                                  std::uint64_t min_length);

// The pieces, for tests: the tempo the segments lock to (55..190 BPM, 120
// when it cannot be estimated) and the sorted cut list (0, onsets, n).
struct LoopGrid {
    double bpm = 120.0;
    std::vector<std::uint64_t> cuts;
};
LoopGrid loop_grid(std::span<const float> samples, std::uint32_t sample_rate);

// The seam filter: candidates sorted by score (IEEE total order), those at
// most 1.75 times the median score (at least 1e-4) kept, sorted by start and
// end, exact duplicates removed; `fallback` alone when none is kept.
struct LoopCandidate {
    analysis_types::Segment segment;
    float score = 0.0f;
};
std::vector<analysis_types::Segment> keep_clean_seams(std::vector<LoopCandidate> candidates,
                                                      const analysis_types::Segment& fallback);

} // namespace commands::analysis
