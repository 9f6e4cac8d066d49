#pragma once
// Flushes denormal floats to zero for the guard's lifetime on this thread.
// Decaying feedback tails otherwise crawl through denormals, which cost
// many times a normal operation on x86.
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace dsp::graph {

class DenormalGuard {
public:
#if defined(__SSE__)
    DenormalGuard() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero); }
    ~DenormalGuard() { _mm_setcsr(saved_); }

private:
    static constexpr unsigned kFlushToZero = 0x8000;
    static constexpr unsigned kDenormalsAreZero = 0x0040;
    unsigned saved_;
#else
    DenormalGuard() = default;
#endif
public:
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;
};

} // namespace dsp::graph
