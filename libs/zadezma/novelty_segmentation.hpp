#pragma once
// Novelty segmentation: a Gaussian checkerboard kernel slid along the
// diagonal of the cosine self-similarity of recent feature frames, smoothed
// by a moving average and peak-picked.
#include <vector>

#include "zadezma/common.hpp"

namespace zadezma {

class NoveltySegmentation {
public:
    NoveltySegmentation(index maxKernelSize, index maxDims, index maxFilterSize);

    // kernel odd, <= max; filter in [1, max]; nDims in [1, max]. Clears every
    // history to zeros. No allocation.
    void init(index kernelSize, index filterSize, index nDims);

    // frame: nDims values. Returns 1.0 when the previous smoothed value is a
    // strict local peak above threshold and no slice fired in the last
    // minSliceLength frames. No allocation.
    double processFrame(const double* frame, double threshold, index minSliceLength);

    // processFrame in three steps, for a whole sequence of frames whose first
    // two steps may run in any order or in parallel; in frame order, pickPeak
    // then gives what processFrame gives after init, number for number.
    // out[t], t in [0, kernelSize): similarity of frame b - t (zeros before
    // the first frame) with frame b; frames[i] holds nDims values.
    void similaritiesAt(const double* const* frames, index b, double* out) const;
    // Raw novelty of the window ending at frame f; sims holds the
    // similaritiesAt of frames first..f (first <= max(f - kernelSize + 1, 0)),
    // kernelSize values each.
    double noveltyAt(const double* sims, index first, index f) const;
    // Moving average and peak picking of one raw novelty, as processFrame.
    double pickPeak(double novelty, double threshold, index minSliceLength);
    index kernelSize() const { return mKernelSize; }

    // Values of the last processed frame: the raw novelty and its average.
    double novelty() const { return mNovelty; }
    double smoothed() const { return mPeak[2]; }
    // Sum of the squared kernel weights (the novelty normaliser).
    double kernelNorm() const { return mKernelNorm; }
    double kernel(index r, index c) const { return mKernel[r * mMaxKernel + c]; }

private:
    index mMaxKernel;
    index mMaxDims;
    index mMaxFilter;
    index mKernelSize = 0;
    index mFilterSize = 0;
    index mDims = 0;
    std::vector<double> mKernel; // maxKernel^2
    double mKernelNorm = 1.0;
    std::vector<double> mHistory;     // ring of kernelSize frames x maxDims
    std::vector<double> mHistoryNorm; // norm of each stored frame
    index mOldest = 0;                // ring slot of history row 0
    std::vector<double> mSimilarity;  // ring-indexed kernelSize^2 (maxKernel stride)
    std::vector<double> mSims;        // similarities of the new frame, by row
    index mOffset = 0;                // similarity ring offset
    std::vector<double> mFilter;      // last filterSize novelty values
    index mFilterPos = 0;
    double mPeak[3] = {0.0, 0.0, 0.0};
    index mDebounceCount = 0;
    double mNovelty = 0.0;
};

} // namespace zadezma
