/*
 * Describes three analysis records to the JSON layer by specialising core::json::Record for each.
 * A specialisation supplies a name and a fields() tuple that pairs each JSON key with a member
 * pointer, and the declared functions run the generic readers and writers on these types. Include
 * this header wherever those templates are used on the records, since a specialisation must be
 * declared before its first implicit use.
 */
#pragma once
// The JSON forms of the analysis records (analysis-types/analysis_types.hpp):
// their field tables and the readers and writers over them.
#include "analysis-types/analysis_types.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"

#include <string>
#include <string_view>

namespace analysis_types {

// Compact JSON text of each record.
std::string serialize(const AnalysisParams& p);
std::string serialize(const Segment& s);
std::string serialize(const AnalysisResult& r);
// AnalysisParams as part of an indented document, at nesting `level`.
void serialize_indented(core::json::Writer& w, const AnalysisParams& p);

core::Result<AnalysisParams> analysis_params_from_json(std::string_view text);
core::Result<Segment> segment_from_json(std::string_view text);
core::Result<AnalysisResult> analysis_result_from_json(std::string_view text);
// The _value readers take a node that is already parsed, so a record nested in a larger document
// needs no second parse.
core::Result<AnalysisParams> analysis_params_from_value(const core::json::Node& v);
core::Result<Segment> segment_from_value(const core::json::Node& v);
core::Result<AnalysisResult> analysis_result_from_value(const core::json::Node& v);

} // namespace analysis_types

template <>
struct core::json::Record<analysis_types::AnalysisParams> {
    using T = analysis_types::AnalysisParams;
    static constexpr std::string_view name = "AnalysisParams";
    // The keys are string literals, separate from the C++ names: renaming a member leaves the JSON
    // unchanged, while editing a string changes the format. Only max_simultaneous_grains has an
    // alias, max_segments, and a default; the other seven fields have neither.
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
    // Both fields are plain entries, with no alias or default.
    static auto fields() { return std::tuple{field("start", &T::start), field("end", &T::end)}; }
};

template <>
struct core::json::Record<analysis_types::AnalysisResult> {
    using T = analysis_types::AnalysisResult;
    static constexpr std::string_view name = "AnalysisResult";
    // A new AnalysisResult member stays out of this table until it is given an entry here.
    static auto fields() {
        return std::tuple{
            field("segments", &T::segments),   field("features", &T::features), field("points", &T::points),
            field("positions", &T::positions), field("novelty", &T::novelty),   field("rms", &T::rms),
        };
    }
};
