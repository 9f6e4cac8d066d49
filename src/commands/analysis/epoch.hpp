#pragma once
// The process-wide analysis epoch. Every analysis start, cancel and cache
// clear moves it on; a run whose epoch is no longer current is obsolete.
#include <atomic>
#include <cstdint>

namespace commands::analysis {

extern std::atomic<std::uint64_t> ANALYSIS_EPOCH; // starts at 1

// The value after the increment.
inline std::uint64_t next_epoch() { return ANALYSIS_EPOCH.fetch_add(1, std::memory_order_seq_cst) + 1; }
inline std::uint64_t current_epoch() { return ANALYSIS_EPOCH.load(std::memory_order_seq_cst); }

} // namespace commands::analysis
