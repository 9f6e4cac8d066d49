#pragma once
// Triangular mel filterbank over magnitude spectra.
#include <vector>

#include "zadezma/common.hpp"

namespace zadezma {

class MelBands {
public:
    MelBands(index maxBands, index maxFftSize);

    // Requires hi > lo, nBands in [2, maxBands], nBins <= maxFftSize/2 + 1.
    // No allocation.
    void init(double lo, double hi, index nBands, index nBins, double sampleRate, index windowSize);

    index bands() const { return mBands; }
    index bins() const { return mBins; }

    // mags: bins() values (left untouched); out: bands() values.
    // magNorm rescales for the window and restores the frame's energy,
    // usePower squares the magnitudes, logOutput gives 20*log10 (also for
    // power, as analyses have always done). No allocation.
    void processFrame(const double* mags, double* out, bool magNorm, bool usePower, bool logOutput);

    // Band i's weight at bin k (0 outside its triangle).
    double weight(index band, index bin) const { return mFilters[band * mMaxBins + bin]; }
    // First and one-past-last bin with a non-zero weight.
    index firstBin(index band) const { return mRange[band * 2]; }
    index endBin(index band) const { return mRange[band * 2 + 1]; }

private:
    index mMaxBands;
    index mMaxBins;
    index mBands = 0;
    index mBins = 0;
    double mScale1 = 1.0;
    double mScale2 = 1.0;
    std::vector<double> mFilters; // maxBands x maxBins, row-major
    std::vector<index> mRange;    // per band: [first, end)
    std::vector<double> mScratch; // maxBins
};

} // namespace zadezma
