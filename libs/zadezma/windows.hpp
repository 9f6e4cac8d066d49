#pragma once
// Analysis window functions. All are periodic (the argument divides by N).
#include "zadezma/common.hpp"

namespace zadezma {

enum class WindowType : int {
    Hann = 0,
    HannDerivative = 1,
    Hamming = 2,
    BlackmanHarris = 3, // the historical three-cosine form, see windows.cpp
    Gaussian = 4,
};

inline bool isValidWindowType(int type) { return type >= 0 && type <= 4; }

// Fills out[0..n) with window `type` (0..4; anything else writes zeros).
// Gaussian: sigma = floor(n / 3), centred on (n - 1) / 2; meant for odd n,
// an even n leaves the last value 0.
void fillWindow(int type, index n, double* out);

} // namespace zadezma
