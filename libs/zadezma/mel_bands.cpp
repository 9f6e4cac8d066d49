/*
 * Builds a table of triangular weights over spectrum bins and applies it to one magnitude frame at
 * a time. init fills a row per band and notes the bin range holding its non-zero weights;
 * processFrame sums over that range alone, then optionally rescales and converts to decibels.
 * Until init runs the band count is 0 and processFrame writes no output.
 */
#include "zadezma/mel_bands.hpp"

#include <Eigen/Core>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numeric>

namespace zadezma {
namespace {
constexpr double kMelFactor = 1127.01048;
double hzToMel(double hz) { return kMelFactor * std::log(1.0 + hz / 700.0); }
} // namespace

MelBands::MelBands(index maxBands, index maxFftSize)
    : mMaxBands(maxBands),
      mMaxBins(maxFftSize / 2 + 1),
      mFilters(static_cast<size_t>(maxBands * (maxFftSize / 2 + 1)), 0.0),
      mRange(static_cast<size_t>(2 * maxBands), 0),
      mScratch(static_cast<size_t>(maxFftSize / 2 + 1), 0.0) {}

void MelBands::init(double lo, double hi, index nBands, index nBins, double sampleRate, index windowSize) {
    assert(hi > lo && nBands > 1 && nBands <= mMaxBands && nBins <= mMaxBins);
    mBands = nBands;
    mBins = nBins;
    // Edges equally spaced in mel, back to Hz with the same Eigen
    // expressions as reference analyses (LinSpaced, vectorised exp).
    Eigen::ArrayXd melEdges = Eigen::ArrayXd::LinSpaced(nBands + 2, hzToMel(lo), hzToMel(hi));
    Eigen::ArrayXd edges = 700.0 * ((melEdges / kMelFactor).exp() - 1.0);
    Eigen::ArrayXd freqs = Eigen::ArrayXd::LinSpaced(nBins, 0.0, sampleRate / 2.0);
    Eigen::ArrayXd widths(nBands + 1);
    // Band b rises across widths(b) and falls across widths(b + 1), so neighbouring triangles
    // overlap.
    for (index i = 0; i <= nBands; ++i) widths(i) = std::abs(edges(i) - edges(i + 1));

    std::fill(mFilters.begin(), mFilters.end(), 0.0);
    for (index b = 0; b < nBands; ++b) {
        // Rows are mMaxBins apart even when nBins is smaller, matching weight().
        double* row = mFilters.data() + b * mMaxBins;
        index first = nBins, end = 0;
        for (index k = 0; k < nBins; ++k) {
            const double rising = -(edges(b) - freqs(k)) / widths(b);
            const double falling = (edges(b + 2) - freqs(k)) / widths(b + 1);
            // With edges 100, 200 and 400 Hz, a bin at 250 Hz has rising 1.5 and falling 0.75, so
            // it weighs 0.75.
            const double w = std::max(0.0, std::min(rising, falling));
            row[k] = w;
            if (w != 0.0) {
                first = std::min(first, k);
                end = k + 1;
            }
        }
        // A narrow low band can fall between two bins; its range becomes [0, 0) and its sum 0.
        if (end == 0) first = 0;
        mRange[b * 2] = first;
        mRange[b * 2 + 1] = end;
    }
    mScale1 = 1.0 / (static_cast<double>(windowSize) / 4.0);
    const double fz = 2.0 * static_cast<double>(nBins - 1);
    // For 513 bins and a window of 1024, fz is 1024 and mScale2 is 0.5.
    mScale2 = 1.0 / (2.0 * fz / static_cast<double>(windowSize));
}

void MelBands::processFrame(const double* mags, double* out, bool magNorm, bool usePower, bool logOutput) {
    const double* in = mags;
    double energy = 0.0;
    if (magNorm || usePower) {
        // Scaled copies go to scratch so the caller's spectrum stays intact.
        double* s = mScratch.data();
        std::copy(mags, mags + mBins, s);
        if (magNorm) {
            for (index k = 0; k < mBins; ++k) s[k] *= mScale1;
            // Summed before squaring, so the bands are later scaled to a magnitude total even with
            // usePower.
            energy = std::accumulate(s, s + mBins, 0.0) * mScale2;
        }
        if (usePower)
            for (index k = 0; k < mBins; ++k) s[k] *= s[k];
        in = s;
    }
    for (index b = 0; b < mBands; ++b) {
        const double* row = mFilters.data() + b * mMaxBins;
        double acc = 0.0;
        for (index k = mRange[b * 2]; k < mRange[b * 2 + 1]; ++k) acc += row[k] * in[k];
        out[b] = acc;
    }
    if (magNorm) {
        const double total = std::accumulate(out, out + mBands, 0.0);
        // The floor avoids 0 / 0 on a silent frame, which stays at zero.
        const double denom = std::max(kEpsilon, total);
        for (index b = 0; b < mBands; ++b) out[b] = out[b] * energy / denom;
    }
    if (logOutput)
        for (index b = 0; b < mBands; ++b) out[b] = 20.0 * std::log10(std::max(out[b], kEpsilon));
}

} // namespace zadezma
