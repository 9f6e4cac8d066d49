#include "zadezma/fft.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <new>

namespace zadezma {
namespace {

class PlanCache {
public:
    fftw_plan get(index n) {
        std::lock_guard<std::mutex> lock(fftwPlannerMutex());
        auto it = mPlans.find(n);
        if (it != mPlans.end()) return it->second;
        // Planned on scratch arrays with the SIMD alignment fftw_malloc
        // gives; every object's buffers come from fftw_malloc too, as the
        // new-array execute interface requires.
        double* in = fftw_alloc_real(static_cast<size_t>(n));
        fftw_complex* out = fftw_alloc_complex(static_cast<size_t>(n / 2 + 1));
        if (!in || !out) throw std::bad_alloc();
        // ESTIMATE keeps the chosen algorithm, and so every result, the
        // same from one run to the next.
        fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
        fftw_free(in);
        fftw_free(out);
        if (!plan) throw std::bad_alloc();
        mPlans.emplace(n, plan);
        return plan;
    }

private:
    std::map<index, fftw_plan> mPlans;
};

PlanCache& planCache() {
    // Never destroyed: worker threads may still hold plans at exit.
    static PlanCache* cache = new PlanCache();
    return *cache;
}

} // namespace

std::mutex& fftwPlannerMutex() {
    static std::mutex* mutex = new std::mutex(); // outlives every thread
    return *mutex;
}

Fft::Fft(index maxSize) : mMaxSize(std::max<index>(maxSize, 1)) {
    if (mMaxSize > std::numeric_limits<int>::max()) throw std::bad_alloc(); // beyond FFTW's int sizes
    mInput = fftw_alloc_real(static_cast<size_t>(mMaxSize));
    mOutput = fftw_alloc_complex(static_cast<size_t>(mMaxSize / 2 + 1));
    if (!mInput || !mOutput) {
        fftw_free(mInput);
        fftw_free(mOutput);
        throw std::bad_alloc();
    }
    std::fill(mInput, mInput + mMaxSize, 0.0);
    resize(mMaxSize);
}

Fft::~Fft() {
    fftw_free(mInput);
    fftw_free(mOutput);
}

void Fft::resize(index size) {
    assert(size >= 1 && size <= mMaxSize);
    size = std::clamp<index>(size, 1, mMaxSize);
    if (size == mSize && mPlan) return;
    mPlan = planCache().get(size);
    mSize = size;
}

void Fft::forward(const double* x, index len, std::complex<double>* out) {
    len = std::min(len, mSize);
    std::copy(x, x + len, mInput);
    std::fill(mInput + len, mInput + mSize, 0.0);
    auto* spectrum = static_cast<fftw_complex*>(mOutput);
    fftw_execute_dft_r2c(static_cast<fftw_plan>(mPlan), mInput, spectrum);
    const index nBins = bins();
    std::memcpy(static_cast<void*>(out), spectrum, sizeof(fftw_complex) * static_cast<size_t>(nBins));
    out[0].imag(0.0);
    if (mSize % 2 == 0) out[nBins - 1].imag(0.0);
}

} // namespace zadezma
