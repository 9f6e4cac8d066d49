/*
 * Fitting sorts a copy of each column and reads three ranks from it: the median becomes the
 * offset, the distance between the two percentiles the divisor. Processing applies or undoes that
 * mapping. It takes the column count from the last fit, so fit must come first.
 */
#include "zadezma/robust_scaling.hpp"

#include <algorithm>

#include "zadezma/scaler_guard.hpp"

namespace zadezma {

void RobustScaling::fit(const double* data, index rows, index cols, double lowPercent, double highPercent) {
    mDims = cols;
    mOffset.assign(static_cast<size_t>(cols), 0.0);
    mScale.assign(static_cast<size_t>(cols), 1.0);
    std::vector<double> column(static_cast<size_t>(rows));
    for (index c = 0; c < cols; ++c) {
        for (index r = 0; r < rows; ++r) column[r] = data[r * cols + c];
        std::sort(column.begin(), column.end(), lessNanLast);
        const double median = column[percentileIndex(0.5, rows)];
        const double low = column[percentileIndex(lowPercent / 100.0, rows)];
        const double high = column[percentileIndex(highPercent / 100.0, rows)];
        mOffset[c] = median;
        // A constant column gives a range of 0, which the guard turns into 1, so its values map to
        // 0.
        mScale[c] = guardedScale(high - low);
    }
    mInitialized = true;
}

void RobustScaling::process(const double* in, index rows, double* out, bool inverse) const {
    const index cols = mDims;
    for (index r = 0; r < rows; ++r)
        for (index c = 0; c < cols; ++c) {
            const double x = in[r * cols + c];
            out[r * cols + c] = inverse ? x * mScale[c] + mOffset[c] : (x - mOffset[c]) / mScale[c];
        }
}

} // namespace zadezma
