/*
 * Cuts a signal into windowed frames, transforms each and takes the magnitude of every bin. The
 * constructor builds the window once, and processFrame applies it in a scratch buffer before the
 * FFT. That buffer belongs to the object, so calls on one object must not run at the same time.
 */
#include "zadezma/stft.hpp"

#include <algorithm>

#include "zadezma/windows.hpp"

namespace zadezma {

Stft::Stft(index windowSize, index fftSize, index hopSize, int windowType)
    : mWindowSize(windowSize),
      mFftSize(fftSize),
      mHopSize(hopSize),
      mWindow(static_cast<size_t>(windowSize)),
      mFrame(static_cast<size_t>(windowSize)),
      mFft(fftSize) {
    fillWindow(windowType, windowSize, mWindow.data());
}

void Stft::processFrame(const double* frame, std::complex<double>* out) {
    for (index i = 0; i < mWindowSize; ++i) mFrame[i] = frame[i] * mWindow[i];
    mFft.forward(mFrame.data(), mWindowSize, out);
}

void Stft::magnitude(const std::complex<double>* in, index n, double* out) {
    // sqrt(re^2 + im^2) rather than hypot: the same value to within an ulp
    // (spectra never come near overflow) at a fraction of the cost, and it
    // vectorises.
    const double* ri = reinterpret_cast<const double*>(in);
    // std::complex<double> is laid out as real part then imaginary part, so bin k sits at doubles
    // 2k and 2k + 1.
    for (index k = 0; k < n; ++k) {
        const double re = ri[2 * k], im = ri[2 * k + 1];
        out[k] = std::sqrt(re * re + im * im);
    }
}

std::vector<double> Stft::magnitudes(const double* signal, index n) {
    const index W = mWindowSize, H = mHopSize, B = bins();
    std::vector<double> padded(static_cast<size_t>(n + W + H), 0.0);
    std::copy(signal, signal + n, padded.begin() + W / 2);
    // The last frame starts at or before n, so its W samples stay inside the buffer. With n = 10
    // and H = 4, three frames start at 0, 4 and 8.
    const index frames = frameCount(n, H);
    std::vector<double> out(static_cast<size_t>(frames * B));
    std::vector<std::complex<double>> spectrum(static_cast<size_t>(B));
    for (index j = 0; j < frames; ++j) {
        processFrame(padded.data() + j * H, spectrum.data());
        magnitude(spectrum.data(), B, out.data() + j * B);
    }
    return out;
}

} // namespace zadezma
