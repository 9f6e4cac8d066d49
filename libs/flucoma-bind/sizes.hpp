#pragma once
// Internal: size conversions and range checks shared by the wrappers.
#include <cstddef>
#include <cstdint>
#include <string>

namespace flucoma_bind::detail {

// Largest size handed to the algorithms; anything above cannot be
// allocated anyway and is treated as a failed creation.
inline constexpr std::size_t kMaxSize = std::size_t{1} << 40;

inline bool fits(std::size_t n) { return n <= kMaxSize; }
inline std::ptrdiff_t idx(std::size_t n) { return static_cast<std::ptrdiff_t>(n); }
inline std::string num(std::size_t n) { return std::to_string(n); }
inline bool in_percent_range(double p) { return p >= 0.0 && p <= 100.0; } // false for NaN

} // namespace flucoma_bind::detail
