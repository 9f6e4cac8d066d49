/*
 * Gives the generic JSON templates plain named entry points for AnalysisParams, Segment and
 * AnalysisResult. Writing goes through to_json or write_value; reading goes through from_text for
 * raw text or from_node for a node already parsed, and hands back a core::Result.
 */
#include "core/json/analysis_records.hpp"

namespace analysis_types {

std::string serialize(const AnalysisParams& p) { return core::json::to_json(p); }
std::string serialize(const Segment& s) { return core::json::to_json(s); }
std::string serialize(const AnalysisResult& r) { return core::json::to_json(r); }
// Appends to the caller's Writer instead of returning a string; no layout is chosen here.
void serialize_indented(core::json::Writer& w, const AnalysisParams& p) { core::json::write_value(w, p); }

core::Result<AnalysisParams> analysis_params_from_json(std::string_view text) {
    return core::json::from_text<AnalysisParams>(text);
}
core::Result<Segment> segment_from_json(std::string_view text) { return core::json::from_text<Segment>(text); }
core::Result<AnalysisResult> analysis_result_from_json(std::string_view text) {
    return core::json::from_text<AnalysisResult>(text);
}
core::Result<AnalysisParams> analysis_params_from_value(const core::json::Node& v) {
    return core::json::from_node<AnalysisParams>(v);
}
core::Result<Segment> segment_from_value(const core::json::Node& v) { return core::json::from_node<Segment>(v); }
core::Result<AnalysisResult> analysis_result_from_value(const core::json::Node& v) {
    return core::json::from_node<AnalysisResult>(v);
}

} // namespace analysis_types
