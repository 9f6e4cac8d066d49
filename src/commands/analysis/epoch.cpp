/*
 * Defines the one counter that the inline epoch helpers share.
 */
#include "commands/analysis/epoch.hpp"

namespace commands::analysis {

std::atomic<std::uint64_t> ANALYSIS_EPOCH{1};

} // namespace commands::analysis
