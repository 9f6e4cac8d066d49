#pragma once
#include "zadezma/common.hpp"

namespace zadezma {

// Ranges and deviations below 10 epsilon (negative ones included) divide
// by 1 instead; NaN passes through.
inline double guardedScale(double v) { return v < 10.0 * kEpsilon ? 1.0 : v; }

} // namespace zadezma
