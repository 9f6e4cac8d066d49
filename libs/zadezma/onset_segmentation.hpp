#pragma once
// Onset slicer: a frame starts a slice when its detection value crosses the
// threshold upwards and the debounce counter has run out.
#include "zadezma/common.hpp"
#include "zadezma/onset_detection.hpp"

namespace zadezma {

class OnsetSegmentation {
public:
    OnsetSegmentation(index maxSize, index maxFilterSize) : mOdf(maxSize, maxFilterSize) {}

    // Resets the debounce counter; the previous value is kept.
    void init(index windowSize, index fftSize, index filterSize) {
        mOdf.init(windowSize, fftSize, filterSize);
        mDebounceCount = 0;
    }

    // Returns 1.0 when this frame starts a slice, else 0.0.
    double processFrame(const double* x, int function, index filterSize, double threshold, index debounce,
                        index frameDelta) {
        return decide(mOdf.processFrame(x, function, filterSize, frameDelta), threshold, debounce);
    }

    // The slicing rule on one detection value (NaN never fires, nor lets the
    // next frame fire).
    double decide(double value, double threshold, index debounce) {
        double result = 0.0;
        if (value > threshold && mPrevious < threshold && mDebounceCount == 0) {
            mDebounceCount = debounce;
            result = 1.0;
        } else if (mDebounceCount > 0) {
            --mDebounceCount;
        }
        mPrevious = value;
        return result;
    }

private:
    OnsetDetectionFunctions mOdf;
    index mDebounceCount = 0;
    double mPrevious = 0.0;
};

} // namespace zadezma
