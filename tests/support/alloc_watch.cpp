/*
 * Routes each replaced operator new, operator delete and pthread_mutex_lock through a counter
 * before the real work is done. A per-thread flag decides whether a call counts, while the totals
 * are atomics shared by all threads. A test resets the totals, holds an AllocWatch around the code
 * in question and then reads watch_counts.
 */
#include "tests/support/alloc_watch.hpp"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// A flag, not a depth: when watches are nested, closing the inner one also ends counting for the
// outer one.
thread_local bool t_watch = false;
std::atomic<int> g_allocs{0};
std::atomic<int> g_frees{0};
std::atomic<int> g_locks{0};

void* counted_alloc(std::size_t n) {
    if (t_watch) g_allocs.fetch_add(1);
    // malloc(0) may return null, which would be mistaken for lack of memory, so one byte is
    // requested.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

void* counted_aligned_alloc(std::size_t n, std::align_val_t a) {
    if (t_watch) g_allocs.fetch_add(1);
    // Adding align - 1 and masking rounds up, which works because alignments are powers of two: 20
    // bytes at alignment 32 become 32.
    const auto align = static_cast<std::size_t>(a);
    // aligned_alloc wants a size that is a multiple of the alignment.
    if (void* p = std::aligned_alloc(align, ((n ? n : 1) + align - 1) & ~(align - 1))) return p;
    throw std::bad_alloc();
}

void counted_free(void* p) {
    if (t_watch && p) g_frees.fetch_add(1);
    std::free(p);
}

} // namespace

namespace tests::support {

AllocWatch::AllocWatch() { t_watch = true; }
AllocWatch::~AllocWatch() { t_watch = false; }

WatchCounts watch_counts() { return {g_allocs.load(), g_frees.load(), g_locks.load()}; }

void reset_watch_counts() {
    g_allocs = 0;
    g_frees = 0;
    g_locks = 0;
}

} // namespace tests::support

// All forms below must be replaced together, so that memory from malloc or aligned_alloc always
// ends in free.
void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void* operator new(std::size_t n, std::align_val_t a) { return counted_aligned_alloc(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return counted_aligned_alloc(n, a); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }

extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {
    using Fn = int (*)(pthread_mutex_t*);
    // RTLD_NEXT finds the next definition after this one, so the call does not return here. The
    // lookup happens once.
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (t_watch) g_locks.fetch_add(1);
    return real(m);
}
