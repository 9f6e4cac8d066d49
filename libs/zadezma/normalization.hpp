#pragma once
// Per-column min-max scaling onto a target range [min, max].
#include <vector>

#include "zadezma/common.hpp"

namespace zadezma {

class Normalization {
public:
    // data: rows x cols, row-major, rows >= 1.
    void fit(const double* data, index rows, index cols, double min, double max);
    bool initialized() const { return mInitialized; }
    index dims() const { return mDims; }

    // in/out: rows x dims(), row-major.
    void process(const double* in, index rows, double* out, bool inverse = false) const;

private:
    bool mInitialized = false;
    index mDims = 0;
    std::vector<double> mOffset; // subtracted before scaling
    std::vector<double> mScale;  // divisor
    double mMin = 0.0;
    double mRange = 1.0;
};

} // namespace zadezma
