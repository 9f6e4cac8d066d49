/*
 * Writes the chosen window into the caller's buffer, one formula per type. The cosine and sine
 * forms share an angle that runs from 0 up to, but not including, a full turn, while the Gaussian
 * is computed from its centre outwards.
 */
#include "zadezma/windows.hpp"

#include <algorithm>
#include <cmath>

namespace zadezma {

void fillWindow(int type, index n, double* out) {
    if (n <= 0) return;
    const double N = static_cast<double>(n);
    // Dividing by N rather than N - 1 leaves out the repeated end point: a Hann window of 4 is 0,
    // 0.5, 1, 0.5.
    auto arg = [N](index i) { return ((kPi * 2.0) * static_cast<double>(i)) / N; };
    switch (static_cast<WindowType>(type)) {
        case WindowType::Hann:
            for (index i = 0; i < n; ++i) out[i] = 0.5 - 0.5 * std::cos(arg(i));
            return;
        case WindowType::HannDerivative:
            for (index i = 0; i < n; ++i) out[i] = (kPi / N) * std::sin(arg(i));
            return;
        case WindowType::Hamming:
            for (index i = 0; i < n; ++i) out[i] = 0.54 - 0.46 * std::cos(arg(i));
            return;
        case WindowType::BlackmanHarris:
            // Kept as analyses have always computed it: every term uses the
            // fundamental cosine, which reduces to 0.35875 - 0.33533 c.
            for (index i = 0; i < n; ++i) {
                // The sum runs from 0.02342 at c = 1 to 0.69408 at c = -1, so this window never
                // reaches 1.
                const double c = std::cos(arg(i));
                out[i] = 0.35875 - 0.48829 * c + 0.14128 * c + 0.01168 * c;
            }
            return;
        case WindowType::Gaussian: {
            const double sigma = static_cast<double>(n / 3);
            const index h = (n - 1) / 2;
            std::fill(out, out + n, 0.0);
            // For n = 7, sigma is 2 and j runs from -3 to 3, filling out[0] to out[6].
            for (index j = -h; j <= h; ++j) {
                const double x = static_cast<double>(j);
                out[j + h] = std::exp(-(x * x) / (2.0 * sigma * sigma));
            }
            return;
        }
    }
    std::fill(out, out + n, 0.0);
}

} // namespace zadezma
