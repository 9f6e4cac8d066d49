#pragma once
// Spectral onset detection functions, median-detrended.
#include <complex>
#include <vector>

#include "zadezma/common.hpp"
#include "zadezma/fft.hpp"
#include "zadezma/median_filter.hpp"

namespace zadezma {

enum class OnsetFunction : int {
    Energy = 0,
    HighFrequencyContent = 1,
    SpectralFlux = 2,
    ModifiedKullbackLeibler = 3,
    ItakuraSaito = 4,
    Cosine = 5,
    PhaseDeviation = 6,
    WeightedPhaseDeviation = 7,
    ComplexDeviation = 8,
    RectifiedComplexDeviation = 9,
};

inline constexpr int kOnsetFunctionCount = 10;

// The phase proxy of the detection functions: Re(atan(z)), not arg(z).
double phaseProxy(std::complex<double> z);
// Maps p <= pi into (-pi, pi]; values above pi pass unchanged.
double wrapPhase(double p);

class OnsetDetectionFunctions {
public:
    // maxFilterSize >= 1; maxSize bounds both the window and the FFT size.
    OnsetDetectionFunctions(index maxSize, index maxFilterSize);

    // Hann window of windowSize, FFT of fftSize, median filter of
    // max(filterSize, 3) clamped to the maximum; clears both previous
    // spectra. No allocation.
    void init(index windowSize, index fftSize, index filterSize);

    // x holds windowSize + frameDelta samples; function in [0, 10).
    // Returns v - median(v) over the last filterSize values when
    // filterSize >= 3, else v. No allocation.
    double processFrame(const double* x, int function, index filterSize, index frameDelta);

private:
    using Complex = std::complex<double>;
    // One analysed frame: its spectrum, magnitudes, and phases once needed.
    struct Spectrum {
        std::vector<Complex> bins;
        std::vector<double> mag;
        std::vector<double> phase;
        bool hasPhase = false;
    };
    void analyse(const double* x, Spectrum& out);
    void ensurePhase(Spectrum& s) const;
    double evaluate(int function, Spectrum& cur, Spectrum& prev, Spectrum& prevPrev) const;

    index mMaxSize;
    index mMaxFilterSize;
    index mWindowSize = 0;
    index mBins = 0;
    Fft mFft;
    MedianFilter mMedian;
    std::vector<double> mWindow;
    std::vector<double> mFrame;
    std::vector<double> mHfcWeight;
    Spectrum mSlots[4]; // current, delayed, previous, previous-previous (rotated)
    Spectrum* mCur = &mSlots[0];
    Spectrum* mDelayed = &mSlots[1];
    Spectrum* mPrev = &mSlots[2];
    Spectrum* mPrevPrev = &mSlots[3];
};

} // namespace zadezma
