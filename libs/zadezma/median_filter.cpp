#include "zadezma/median_filter.hpp"

#include <algorithm>

namespace zadezma {

MedianFilter::MedianFilter(index maxSize)
    : mMaxSize(std::max<index>(maxSize, 1)),
      mFifo(static_cast<size_t>(mMaxSize), 0.0),
      mSorted(static_cast<size_t>(mMaxSize), 0.0) {
    init(mMaxSize);
}

void MedianFilter::init(index size) {
    mSize = std::clamp<index>(size, 1, mMaxSize);
    std::fill(mFifo.begin(), mFifo.end(), 0.0);
    std::fill(mSorted.begin(), mSorted.end(), 0.0);
    mOldest = 0;
}

double MedianFilter::process(double v) {
    auto first = mSorted.begin(), last = mSorted.begin() + mSize;
    const double oldest = mFifo[mOldest];
    auto gone = std::lower_bound(first, last, oldest, lessNanLast);
    if (gone == last) --gone; // unreachable for a consistent order; kept as a guard
    // Remove the oldest value, then insert v after any equal values.
    std::move(gone + 1, last, gone);
    auto at = std::upper_bound(first, last - 1, v, lessNanLast);
    std::move_backward(at, last - 1, last);
    *at = v;
    mFifo[mOldest] = v;
    mOldest = mOldest + 1 == mSize ? 0 : mOldest + 1;
    return mSorted[mSize / 2];
}

} // namespace zadezma
