#pragma once
// Per-column scaling by the median and a percentile range (nearest rank, ties to even).
#include <vector>

#include "zadezma/common.hpp"

namespace zadezma {

class RobustScaling {
public:
    // data: rows x cols, row-major, rows >= 1.
    void fit(const double* data, index rows, index cols, double lowPercent, double highPercent);
    bool initialized() const { return mInitialized; }
    index dims() const { return mDims; }

    // in/out: rows x dims(), row-major.
    void process(const double* in, index rows, double* out, bool inverse = false) const;

    // Per column: the median and the guarded low-high range.
    const std::vector<double>& median() const { return mOffset; }
    const std::vector<double>& range() const { return mScale; }

private:
    bool mInitialized = false;
    index mDims = 0;
    std::vector<double> mOffset; // subtracted before scaling
    std::vector<double> mScale;  // divisor
};

} // namespace zadezma
