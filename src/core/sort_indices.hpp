#pragma once
// The order in which an analysed file's segments are exported.
#include "analysis-types/analysis_types.hpp"

#include <cstddef>
#include <string_view>
#include <vector>

namespace core {

// A permutation of 0 .. segments.size()-1. Modes: "loops" (time order),
// "custom" (as analysed), "novelty" (most novel first), "loudness" (quietest
// first); any other text orders by distance from the mean feature vector.
// `reverse` flips the direction. Keys that are not a number sort after the
// numbers (before them when reversed); ties keep ascending index order.
std::vector<std::size_t> sort_indices(const analysis_types::AnalysisResult& analysis, std::string_view mode,
                                      bool reverse);

} // namespace core
