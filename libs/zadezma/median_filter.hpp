#pragma once
// Running median of the last `size` values, history zero-filled at init.
#include <vector>

#include "zadezma/common.hpp"

namespace zadezma {

class MedianFilter {
public:
    explicit MedianFilter(index maxSize);

    // size in [1, maxSize]; clears the history to zeros. No allocation.
    void init(index size);
    index size() const { return mSize; }

    // Pushes v and returns sorted[size / 2] of the current window (the upper
    // median for an even size). NaN sorts above every number.
    double process(double v);

private:
    index mMaxSize;
    index mSize = 0;
    index mOldest = 0;
    std::vector<double> mFifo;   // ring of the last mSize values
    std::vector<double> mSorted; // the same values, ascending
};

} // namespace zadezma
