#pragma once
// Real-input forward DFT on FFTW. Plans are made once per size, under one
// process-wide lock (FFTW's planner is not thread-safe), and then executed
// lock-free on each object's own buffers.
#include <complex>
#include <mutex>

#include "zadezma/common.hpp"

namespace zadezma {

// The one lock around FFTW's planner. Any other code in the process that
// creates or destroys FFTW plans must hold it too.
std::mutex& fftwPlannerMutex();

class Fft {
public:
    // Allocates buffers for transforms of up to maxSize points.
    explicit Fft(index maxSize);
    ~Fft();
    Fft(const Fft&) = delete;
    Fft& operator=(const Fft&) = delete;

    // Selects an N-point transform (N <= maxSize). Takes the plan lock the
    // first time a size is used in the process.
    void resize(index size);

    index size() const { return mSize; }
    index bins() const { return mSize / 2 + 1; }

    // X[k] = sum_n x[n] e^(-2 pi i k n / N), k = 0..N/2, with x (length
    // len <= N) zero-padded to N. Unnormalised; the imaginary parts of bin 0
    // and, for even N, bin N/2 are exactly 0.
    void forward(const double* x, index len, std::complex<double>* out);

private:
    index mMaxSize;
    index mSize = 0;
    double* mInput = nullptr;
    void* mOutput = nullptr; // fftw_complex[maxSize / 2 + 1]
    void* mPlan = nullptr;   // fftw_plan, owned by the plan cache
};

} // namespace zadezma
