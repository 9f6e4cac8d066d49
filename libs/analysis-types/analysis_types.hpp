#pragma once
// The records that carry an analysis between the parts of the program: how to
// analyse (AnalysisParams), one cut of a file (Segment) and everything an
// analysis produced (AnalysisResult). Plain records: their JSON forms are in
// core/json/analysis_records.hpp.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace analysis_types {

inline constexpr uint64_t kDefaultMaxSimultaneousGrains = 128;

struct AnalysisParams {
    uint64_t window_size = 0;
    uint64_t hop_size = 0;
    uint64_t fft_size = 0;
    uint64_t novelty_kernel = 0;
    uint64_t novelty_filter = 0;
    float novelty_threshold = 0.0f;
    uint64_t min_slice_length = 0;
    uint64_t max_simultaneous_grains = kDefaultMaxSimultaneousGrains;

    bool operator==(const AnalysisParams&) const = default;
};

// Half-open range of sample frames: start .. end - 1.
struct Segment {
    uint64_t start = 0;
    uint64_t end = 0;

    bool operator==(const Segment&) const = default;
};

using Point = std::array<float, 2>;

struct AnalysisResult {
    std::vector<Segment> segments;
    std::vector<std::vector<float>> features;
    std::vector<Point> points;
    std::vector<float> positions;
    std::vector<float> novelty;
    std::vector<float> rms;
};

} // namespace analysis_types
