#include "zadezma/novelty_segmentation.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "zadezma/windows.hpp"

namespace zadezma {

NoveltySegmentation::NoveltySegmentation(index maxKernelSize, index maxDims, index maxFilterSize)
    : mMaxKernel(std::max<index>(maxKernelSize, 1)),
      mMaxDims(std::max<index>(maxDims, 1)),
      mMaxFilter(std::max<index>(maxFilterSize, 1)),
      mKernel(static_cast<size_t>(mMaxKernel * mMaxKernel), 0.0),
      mHistory(static_cast<size_t>(mMaxKernel * mMaxDims), 0.0),
      mHistoryNorm(static_cast<size_t>(mMaxKernel), 0.0),
      mSimilarity(static_cast<size_t>(mMaxKernel * mMaxKernel), 0.0),
      mSims(static_cast<size_t>(mMaxKernel), 0.0),
      mFilter(static_cast<size_t>(mMaxFilter), 0.0) {}

void NoveltySegmentation::init(index kernelSize, index filterSize, index nDims) {
    assert(kernelSize % 2 == 1 && kernelSize <= mMaxKernel && filterSize >= 1 && filterSize <= mMaxFilter &&
           nDims >= 1 && nDims <= mMaxDims);
    mKernelSize = std::clamp<index>(kernelSize, 1, mMaxKernel);
    mFilterSize = std::clamp<index>(filterSize, 1, mMaxFilter);
    mDims = std::clamp<index>(nDims, 1, mMaxDims);
    const index k = mKernelSize, h = (k - 1) / 2;

    // Checkerboard of Gaussian weights; the centre row and column belong to
    // the lower-right ("future") block.
    std::vector<double> gauss(static_cast<size_t>(k));
    fillWindow(static_cast<int>(WindowType::Gaussian), k, gauss.data());
    std::fill(mKernel.begin(), mKernel.end(), 0.0);
    mKernelNorm = 0.0;
    for (index r = 0; r < k; ++r)
        for (index c = 0; c < k; ++c) {
            const bool flip = (r >= h) != (c >= h);
            const double w = gauss[r] * gauss[c] * (flip ? -1.0 : 1.0);
            mKernel[r * mMaxKernel + c] = w;
            mKernelNorm += w * w;
        }

    std::fill(mHistory.begin(), mHistory.end(), 0.0);
    std::fill(mHistoryNorm.begin(), mHistoryNorm.end(), 0.0);
    std::fill(mSimilarity.begin(), mSimilarity.end(), 0.0);
    std::fill(mFilter.begin(), mFilter.end(), 0.0);
    mOldest = 0;
    mOffset = 0;
    mFilterPos = 0;
    mPeak[0] = mPeak[1] = mPeak[2] = 0.0;
    mDebounceCount = 0;
    mNovelty = 0.0;
}

double NoveltySegmentation::processFrame(const double* frame, double threshold, index minSliceLength) {
    const index k = mKernelSize, D = mDims, stride = mMaxKernel;

    // History: the oldest row gives way to the new frame, which is row k-1.
    double* slot = mHistory.data() + mOldest * mMaxDims;
    std::copy(frame, frame + D, slot);
    double sq = 0.0;
    for (index d = 0; d < D; ++d) sq += frame[d] * frame[d];
    const double norm = std::sqrt(sq);
    mHistoryNorm[mOldest] = norm;
    mOldest = mOldest + 1 == k ? 0 : mOldest + 1;

    // Cosine similarity of every stored row with the new frame (a zero
    // frame is similar to nothing).
    for (index i = 0; i < k; ++i) {
        const index r = (mOldest + i) % k;
        const double* row = mHistory.data() + r * mMaxDims;
        double dot = 0.0;
        for (index d = 0; d < D; ++d) dot += row[d] * frame[d];
        mSims[i] = dot / std::max(std::max(mHistoryNorm[r], kEpsilon) * norm, kEpsilon);
    }

    // Similarity matrix S(i, j) = ring(i + offset, j + offset): moving the
    // offset by one shifts it along the diagonal; the new frame's
    // similarities fill the last row and column.
    mOffset = mOffset + 1 == k ? 0 : mOffset + 1;
    const index last = (k - 1 + mOffset) % k;
    for (index j = 0; j < k; ++j) {
        const index c = (j + mOffset) % k;
        mSimilarity[last * stride + c] = mSims[j];
        mSimilarity[c * stride + last] = mSims[j];
    }
    double acc = 0.0;
    for (index i = 0; i < k; ++i) {
        const double* srow = mSimilarity.data() + ((i + mOffset) % k) * stride;
        const double* krow = mKernel.data() + i * stride;
        const index split = k - mOffset; // columns j < split live at j + offset
        for (index j = 0; j < split; ++j) acc += srow[j + mOffset] * krow[j];
        for (index j = split; j < k; ++j) acc += srow[j - split] * krow[j];
    }
    return pickPeak(acc / mKernelNorm, threshold, minSliceLength);
}

void NoveltySegmentation::similaritiesAt(const double* const* frames, index b, double* out) const {
    // The same operations, in the same order, as processFrame's, so every
    // value comes out bit for bit; rows before the first frame are zeros.
    const index k = mKernelSize, D = mDims;
    const double* frame = frames[b];
    double sq = 0.0;
    for (index d = 0; d < D; ++d) sq += frame[d] * frame[d];
    const double norm = std::sqrt(sq);
    for (index t = 0; t < k; ++t) {
        const index a = b - t;
        double dot = 0.0;
        double rowNorm = 0.0;
        if (a >= 0) {
            const double* row = frames[a];
            for (index d = 0; d < D; ++d) dot += row[d] * frame[d];
            double rowSq = 0.0;
            for (index d = 0; d < D; ++d) rowSq += row[d] * row[d];
            rowNorm = std::sqrt(rowSq);
        } else {
            for (index d = 0; d < D; ++d) dot += 0.0 * frame[d];
        }
        out[t] = dot / std::max(std::max(rowNorm, kEpsilon) * norm, kEpsilon);
    }
}

double NoveltySegmentation::noveltyAt(const double* sims, index first, index f) const {
    const index k = mKernelSize, stride = mMaxKernel;
    double acc = 0.0;
    for (index i = 0; i < k; ++i) {
        const index ai = f - k + 1 + i;
        const double* krow = mKernel.data() + i * stride;
        for (index j = 0; j < k; ++j) {
            const index aj = f - k + 1 + j;
            const index newer = std::max(ai, aj);
            // A pair of frames before the first was never set: zero.
            const double s = newer < 0 ? 0.0 : sims[(newer - first) * k + (ai > aj ? ai - aj : aj - ai)];
            acc += s * krow[j];
        }
    }
    return acc / mKernelNorm;
}

double NoveltySegmentation::pickPeak(double novelty, double threshold, index minSliceLength) {
    mNovelty = novelty;

    // Moving average over the last filterSize values.
    mFilter[mFilterPos] = mNovelty;
    mFilterPos = mFilterPos + 1 == mFilterSize ? 0 : mFilterPos + 1;
    double sum = 0.0;
    for (index i = 0; i < mFilterSize; ++i) sum += mFilter[i];
    const double smoothed = sum / static_cast<double>(mFilterSize);

    mPeak[0] = mPeak[1];
    mPeak[1] = mPeak[2];
    mPeak[2] = smoothed;
    if (mPeak[1] > mPeak[0] && mPeak[1] > mPeak[2] && mPeak[1] > threshold && mDebounceCount == 0) {
        mDebounceCount = minSliceLength;
        return 1.0;
    }
    if (mDebounceCount > 0) --mDebounceCount;
    return 0.0;
}

} // namespace zadezma
