/*
 * Fitting takes two passes over each column, one for the mean and one for the squared distances
 * from it. Processing subtracts the mean and divides by the deviation, or undoes both. It relies
 * on the column count of the last fit.
 */
#include "zadezma/standardization.hpp"

#include <cmath>

#include "zadezma/scaler_guard.hpp"

namespace zadezma {

void Standardization::fit(const double* data, index rows, index cols) {
    mDims = cols;
    mOffset.assign(static_cast<size_t>(cols), 0.0);
    mScale.assign(static_cast<size_t>(cols), 1.0);
    const double n = static_cast<double>(rows);
    for (index c = 0; c < cols; ++c) {
        double sum = 0.0;
        for (index r = 0; r < rows; ++r) sum += data[r * cols + c];
        const double mean = sum / n;
        double var = 0.0;
        for (index r = 0; r < rows; ++r) {
            const double d = data[r * cols + c] - mean;
            var += d * d;
        }
        mOffset[c] = mean;
        // Dividing by n gives the population deviation: for 1 and 3, sqrt(2 / 2) = 1, so they
        // scale to -1 and 1.
        mScale[c] = guardedScale(std::sqrt(var / n));
    }
    mInitialized = true;
}

void Standardization::process(const double* in, index rows, double* out, bool inverse) const {
    const index cols = mDims;
    for (index r = 0; r < rows; ++r)
        for (index c = 0; c < cols; ++c) {
            const double x = in[r * cols + c];
            out[r * cols + c] = inverse ? x * mScale[c] + mOffset[c] : (x - mOffset[c]) / mScale[c];
        }
}

} // namespace zadezma
