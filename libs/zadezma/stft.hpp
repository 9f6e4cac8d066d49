#pragma once
// Short-time Fourier transform of single frames.
#include <complex>
#include <vector>

#include "zadezma/common.hpp"
#include "zadezma/fft.hpp"

namespace zadezma {

class Stft {
public:
    // windowType must be valid (see isValidWindowType); the window is built
    // here once.
    Stft(index windowSize, index fftSize, index hopSize, int windowType = 0);

    index windowSize() const { return mWindowSize; }
    index fftSize() const { return mFftSize; }
    index hopSize() const { return mHopSize; }
    index bins() const { return mFftSize / 2 + 1; }

    // frame: windowSize samples; out: bins() values. No allocation.
    void processFrame(const double* frame, std::complex<double>* out);

    // |X| per bin.
    static void magnitude(const std::complex<double>* in, index n, double* out);

    // Whole-signal framing: the signal sits at floor(W/2) in a zero buffer of
    // n + W + H samples; (n + H) / H frames, frame j centred on sample j*H.
    // Returns frames x bins magnitudes, row-major.
    std::vector<double> magnitudes(const double* signal, index n);
    static index frameCount(index n, index hop) { return (n + hop) / hop; }

private:
    index mWindowSize;
    index mFftSize;
    index mHopSize;
    std::vector<double> mWindow;
    std::vector<double> mFrame;
    Fft mFft;
};

} // namespace zadezma
