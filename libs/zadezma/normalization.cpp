/*
 * Learns each column's minimum and extent in fit, then maps values onto the target range, or back
 * again, in process. Until fit has run the column count is 0 and process writes nothing.
 */
#include "zadezma/normalization.hpp"

#include <algorithm>

#include "zadezma/scaler_guard.hpp"

namespace zadezma {

void Normalization::fit(const double* data, index rows, index cols, double min, double max) {
    mDims = cols;
    mOffset.assign(static_cast<size_t>(cols), 0.0);
    mScale.assign(static_cast<size_t>(cols), 1.0);
    for (index c = 0; c < cols; ++c) {
        double lo = data[c], hi = data[c];
        for (index r = 1; r < rows; ++r) {
            lo = std::min(lo, data[r * cols + c]);
            hi = std::max(hi, data[r * cols + c]);
        }
        mOffset[c] = lo;
        mScale[c] = guardedScale(hi - lo);
    }
    mMin = min;
    mRange = guardedScale(max - min);
    mInitialized = true;
}

void Normalization::process(const double* in, index rows, double* out, bool inverse) const {
    const index cols = mDims;
    for (index r = 0; r < rows; ++r)
        for (index c = 0; c < cols; ++c) {
            // With offset 2, scale 4, target minimum 0 and range 1, an input of 3 becomes 0.25,
            // and the inverse turns 0.25 back into 3.
            const double x = in[r * cols + c];
            out[r * cols + c] = inverse ? mOffset[c] + ((x - mMin) / mRange) * mScale[c]
                                        : mMin + ((x - mOffset[c]) / mScale[c]) * mRange;
        }
}

} // namespace zadezma
