#pragma once
// Per-column scaling to zero mean and unit (population) deviation.
#include <vector>

#include "zadezma/common.hpp"

namespace zadezma {

class Standardization {
public:
    // data: rows x cols, row-major, rows >= 1.
    void fit(const double* data, index rows, index cols);
    bool initialized() const { return mInitialized; }
    index dims() const { return mDims; }

    // in/out: rows x dims(), row-major.
    void process(const double* in, index rows, double* out, bool inverse = false) const;

private:
    bool mInitialized = false;
    index mDims = 0;
    std::vector<double> mOffset; // subtracted before scaling
    std::vector<double> mScale;  // divisor
};

} // namespace zadezma
