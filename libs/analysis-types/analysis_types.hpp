#pragma once
// The records that carry an analysis between the parts of the program: how to
// analyse (AnalysisParams), one cut of a file (Segment) and everything an
// analysis produced (AnalysisResult).
#include "core/json/record.hpp"
#include "core/result.hpp"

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

// Compact JSON text of each record.
std::string serialize(const AnalysisParams& p);
std::string serialize(const Segment& s);
std::string serialize(const AnalysisResult& r);
// AnalysisParams as part of an indented document, at nesting `level`.
void serialize_indented(core::json::Writer& w, const AnalysisParams& p);

core::Result<AnalysisParams> analysis_params_from_json(std::string_view text);
core::Result<Segment> segment_from_json(std::string_view text);
core::Result<AnalysisResult> analysis_result_from_json(std::string_view text);
core::Result<AnalysisParams> analysis_params_from_value(const core::json::Node& v);
core::Result<Segment> segment_from_value(const core::json::Node& v);
core::Result<AnalysisResult> analysis_result_from_value(const core::json::Node& v);

} // namespace analysis_types

template <>
struct core::json::Record<analysis_types::AnalysisParams> {
    using T = analysis_types::AnalysisParams;
    static constexpr std::string_view name = "AnalysisParams";
    static auto fields() {
        return std::tuple{
            field("window_size", &T::window_size),
            field("hop_size", &T::hop_size),
            field("fft_size", &T::fft_size),
            field("novelty_kernel", &T::novelty_kernel),
            field("novelty_filter", &T::novelty_filter),
            field("novelty_threshold", &T::novelty_threshold),
            field("min_slice_length", &T::min_slice_length),
            field("max_simultaneous_grains", &T::max_simultaneous_grains)
                .alias("max_segments")
                .or_default(analysis_types::kDefaultMaxSimultaneousGrains),
        };
    }
};

template <>
struct core::json::Record<analysis_types::Segment> {
    using T = analysis_types::Segment;
    static constexpr std::string_view name = "Segment";
    static auto fields() { return std::tuple{field("start", &T::start), field("end", &T::end)}; }
};

template <>
struct core::json::Record<analysis_types::AnalysisResult> {
    using T = analysis_types::AnalysisResult;
    static constexpr std::string_view name = "AnalysisResult";
    static auto fields() {
        return std::tuple{
            field("segments", &T::segments), field("features", &T::features),
            field("points", &T::points),     field("positions", &T::positions),
            field("novelty", &T::novelty),   field("rms", &T::rms),
        };
    }
};
