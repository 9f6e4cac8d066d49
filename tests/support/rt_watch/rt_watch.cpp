/*
 * Wraps operator new and delete, the libc heap and libc's blocking calls so that each wrapper
 * records the call and then passes it on. Recording goes through note(), which returns at once
 * unless the calling thread has an RtScope open; otherwise it raises the counter for that kind and
 * stores a backtrace for the first sixteen calls. The scope flag is per thread, while counters and
 * slots are shared by the process. So rt_reset() belongs before a scope opens, and rt_report()
 * after the watched threads have left theirs.
 */
#include "tests/support/rt_watch/rt_watch.hpp"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define RT_WATCH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RT_WATCH_ASAN 1
#endif
#endif

#ifndef RT_WATCH_ASAN
// glibc's own entry points to its heap. The malloc family below calls these rather than looking up
// the real functions with dlsym, which may itself allocate and so come back into the wrapper.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* __libc_memalign(std::size_t, std::size_t);
extern "C" void __libc_free(void*);
#endif

namespace {

// The order matters: kKindNames is indexed by it, and kKinds must stay last because it sizes the
// arrays.
enum Kind { Alloc, Free, Lock, Wait, Sleep, File, Poll, kKinds };
constexpr const char* kKindNames[kKinds] = {"allocation", "free", "lock", "wait", "sleep", "file call", "poll call"};

constexpr int kKept = 16;
constexpr int kFrames = 24;
// One recorded call, held in static storage so that recording needs no heap. `call` is not copied,
// so it must outlive the report; the wrappers pass literals.
struct Kept {
    const char* call = nullptr;
    int depth = 0;
    void* frames[kFrames];
};

thread_local bool t_inside = false;
// Up while note() works, so that calls backtrace() makes on this thread pass through uncounted
// instead of recursing.
thread_local bool t_busy = false;
std::array<std::atomic<int>, kKinds> g_counts{};
std::atomic<int> g_next{0};
Kept g_kept[kKept];

// backtrace() loads its unwinder on first use, which allocates: done once here.
[[maybe_unused]] const int g_warm = [] {
    void* frames[2];
    return backtrace(frames, 2);
}();

void note(Kind kind, const char* call) {
    if (!t_inside || t_busy) return;
    t_busy = true;
    g_counts[kind].fetch_add(1, std::memory_order_relaxed);
    // fetch_add hands concurrent callers different slots. The seventeenth call since a reset gets
    // slot 16 and is counted without a backtrace.
    const int slot = g_next.fetch_add(1, std::memory_order_relaxed);
    if (slot < kKept) {
        g_kept[slot].call = call;
        g_kept[slot].depth = backtrace(g_kept[slot].frames, kFrames);
    }
    t_busy = false;
}

// RTLD_NEXT searches the objects after this one in load order, which finds the library's function
// rather than the wrapper of the same name.
template <class Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The static keeps the address after a wrapper's first call. `name` gives both the pointer type,
// from the header's declaration, and the string to look up.
#define RT_REAL(name) static const auto real = next<decltype(&::name)>(#name)

#ifdef RT_WATCH_ASAN
void* raw_alloc(std::size_t n) { return std::malloc(n); }
void* raw_aligned(std::size_t align, std::size_t n) {
    // aligned_alloc wants a multiple of the alignment, so the size is rounded up: align 64 and n
    // 100 give 163 & ~63 = 128. The mask relies on align being a power of two.
    return std::aligned_alloc(align, (n + align - 1) & ~(align - 1));
}
void raw_free(void* p) { std::free(p); }
#else
// These go past the malloc wrappers below, so one `new` counts as one allocation, not two.
void* raw_alloc(std::size_t n) { return __libc_malloc(n); }
void* raw_aligned(std::size_t align, std::size_t n) { return __libc_memalign(align, n); }
void raw_free(void* p) { __libc_free(p); }
#endif

void* new_alloc(std::size_t n) {
    note(Alloc, "operator new");
    // Zero bytes become one, because operator new must not return null and a null from the heap is
    // taken as failure here.
    if (void* p = raw_alloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* new_aligned(std::size_t n, std::align_val_t a) {
    note(Alloc, "operator new");
    if (void* p = raw_aligned(static_cast<std::size_t>(a), n ? n : 1)) return p;
    throw std::bad_alloc();
}
void delete_free(void* p) {
    if (p) note(Free, "operator delete");
    raw_free(p);
}

} // namespace

namespace tests::support {

// A plain flag with no depth: a scope that ends inside another on the same thread stops the
// counting for both.
RtScope::RtScope() { t_inside = true; }
RtScope::~RtScope() { t_inside = false; }

RtCounts rt_counts() {
    auto c = [](Kind k) { return g_counts[k].load(); };
    // Filled by position, so the order must match the fields of RtCounts.
    return {c(Alloc), c(Free), c(Lock), c(Wait), c(Sleep), c(File), c(Poll)};
}

void rt_reset() {
    for (auto& c : g_counts) c = 0;
    // This alone drops the kept calls, since rt_report() reads no slot at or beyond g_next.
    g_next = 0;
}

std::string rt_report() {
    const RtCounts counts = rt_counts();
    if (counts.total() == 0) return {};
    std::string out = "inside the real-time callback:";
    for (int k = 0; k < kKinds; ++k)
        if (int n = g_counts[k].load()) out += " " + std::to_string(n) + " " + kKindNames[k] + (n > 1 ? "s" : "");
    out += "\n";
    const int kept = std::min(g_next.load(), kKept);
    for (int i = 0; i < kept; ++i) {
        out += std::string(g_kept[i].call) + " at\n";
        // One malloc'd block holds the pointers and the strings, so a single free releases it. It
        // is null on failure, and the frames then print as "?".
        char** names = backtrace_symbols(g_kept[i].frames, g_kept[i].depth);
        // Frame 0 and 1 are the watch itself.
        for (int f = 2; f < g_kept[i].depth; ++f)
            out += "  #" + std::to_string(f - 2) + " " + (names ? names[f] : "?") + "\n";
        std::free(names);
    }
    return out;
}

} // namespace tests::support

// ------------------------------------------------------------ heap

void* operator new(std::size_t n) { return new_alloc(n); }
void* operator new[](std::size_t n) { return new_alloc(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    note(Alloc, "operator new");
    return raw_alloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    note(Alloc, "operator new");
    return raw_alloc(n ? n : 1);
}
void* operator new(std::size_t n, std::align_val_t a) { return new_aligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return new_aligned(n, a); }
void operator delete(void* p) noexcept { delete_free(p); }
void operator delete[](void* p) noexcept { delete_free(p); }
// The size and alignment given to these forms are dropped, since the heap's free needs only the
// pointer.
void operator delete(void* p, std::size_t) noexcept { delete_free(p); }
void operator delete[](void* p, std::size_t) noexcept { delete_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { delete_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { delete_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { delete_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { delete_free(p); }

#ifndef RT_WATCH_ASAN
extern "C" {
void* malloc(std::size_t n) {
    note(Alloc, "malloc");
    return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
    note(Alloc, "calloc");
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
    note(Alloc, "realloc");
    return __libc_realloc(p, n);
}
void* aligned_alloc(std::size_t align, std::size_t n) {
    note(Alloc, "aligned_alloc");
    return __libc_memalign(align, n);
}
void* memalign(std::size_t align, std::size_t n) {
    note(Alloc, "memalign");
    return __libc_memalign(align, n);
}
int posix_memalign(void** out, std::size_t align, std::size_t n) {
    note(Alloc, "posix_memalign");
    // The alignment must be a power of two and at least a pointer's size: 24 fails because 24 & 23
    // is 16, while 64 & 63 is 0. Errors are returned as the result, and *out is written only on
    // success.
    if (align < sizeof(void*) || (align & (align - 1))) return EINVAL;
    void* p = __libc_memalign(align, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
void free(void* p) {
    if (p) note(Free, "free");
    __libc_free(p);
}
}
#endif

// ------------------------------------------------------------ locks and waits

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* m) {
    RT_REAL(pthread_mutex_lock);
    note(Lock, "pthread_mutex_lock");
    return real(m);
}
// A try counts whether or not it gets the mutex, since note() runs before the outcome is known.
int pthread_mutex_trylock(pthread_mutex_t* m) {
    RT_REAL(pthread_mutex_trylock);
    note(Lock, "pthread_mutex_trylock");
    return real(m);
}
int pthread_mutex_timedlock(pthread_mutex_t* m, const struct timespec* t) {
    RT_REAL(pthread_mutex_timedlock);
    note(Lock, "pthread_mutex_timedlock");
    return real(m, t);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    RT_REAL(pthread_rwlock_rdlock);
    note(Lock, "pthread_rwlock_rdlock");
    return real(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    RT_REAL(pthread_rwlock_wrlock);
    note(Lock, "pthread_rwlock_wrlock");
    return real(l);
}
int pthread_spin_lock(pthread_spinlock_t* l) {
    RT_REAL(pthread_spin_lock);
    note(Lock, "pthread_spin_lock");
    return real(l);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    // glibc on x86-64 carries two versions of this function for different uses of pthread_cond_t,
    // and plain dlsym may give the older one. Naming the version gets the one that current
    // programs link against.
    static const auto real = reinterpret_cast<int (*)(pthread_cond_t*, pthread_mutex_t*)>(
        dlvsym(RTLD_NEXT, "pthread_cond_wait", "GLIBC_2.3.2"));
    note(Wait, "pthread_cond_wait");
    return real(c, m);
}
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t) {
    static const auto real = reinterpret_cast<int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*)>(
        dlvsym(RTLD_NEXT, "pthread_cond_timedwait", "GLIBC_2.3.2"));
    note(Wait, "pthread_cond_timedwait");
    return real(c, m, t);
}
int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const struct timespec* t) {
    RT_REAL(pthread_cond_clockwait);
    note(Wait, "pthread_cond_clockwait");
    return real(c, m, clock, t);
}
int sem_wait(sem_t* s) {
    RT_REAL(sem_wait);
    note(Wait, "sem_wait");
    return real(s);
}
int sem_timedwait(sem_t* s, const struct timespec* t) {
    RT_REAL(sem_timedwait);
    note(Wait, "sem_timedwait");
    return real(s, t);
}
int sem_clockwait(sem_t* s, clockid_t clock, const struct timespec* t) {
    RT_REAL(sem_clockwait);
    note(Wait, "sem_clockwait");
    return real(s, clock, t);
}
int pthread_join(pthread_t t, void** out) {
    RT_REAL(pthread_join);
    note(Wait, "pthread_join");
    return real(t, out);
}

// ------------------------------------------------------------ sleeps

int nanosleep(const struct timespec* req, struct timespec* rem) {
    RT_REAL(nanosleep);
    note(Sleep, "nanosleep");
    return real(req, rem);
}
int clock_nanosleep(clockid_t clock, int flags, const struct timespec* req, struct timespec* rem) {
    RT_REAL(clock_nanosleep);
    note(Sleep, "clock_nanosleep");
    return real(clock, flags, req, rem);
}
// Wrapped in its own right: calls libc makes internally generally bind inside the library, so they
// would not pass through the nanosleep wrapper above.
int usleep(useconds_t us) {
    RT_REAL(usleep);
    note(Sleep, "usleep");
    return real(us);
}
unsigned int sleep(unsigned int s) {
    RT_REAL(sleep);
    note(Sleep, "sleep");
    return real(s);
}

// ------------------------------------------------------------ files

int open(const char* path, int flags, ...) {
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    note(File, "open");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    return real(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    note(File, "openat");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    return real(dir, path, flags, mode);
}
// Descriptor calls count as file calls whatever the descriptor is, a pipe or socket included.
ssize_t read(int fd, void* buf, std::size_t n) {
    RT_REAL(read);
    note(File, "read");
    return real(fd, buf, n);
}
ssize_t write(int fd, const void* buf, std::size_t n) {
    RT_REAL(write);
    note(File, "write");
    return real(fd, buf, n);
}
ssize_t pread(int fd, void* buf, std::size_t n, off_t at) {
    RT_REAL(pread);
    note(File, "pread");
    return real(fd, buf, n, at);
}
ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t at) {
    RT_REAL(pwrite);
    note(File, "pwrite");
    return real(fd, buf, n, at);
}
int close(int fd) {
    RT_REAL(close);
    note(File, "close");
    return real(fd);
}
int fsync(int fd) {
    RT_REAL(fsync);
    note(File, "fsync");
    return real(fd);
}
FILE* fopen(const char* path, const char* mode) {
    RT_REAL(fopen);
    note(File, "fopen");
    return real(path, mode);
}
// Counts even when the data gets no further than the stream's buffer.
std::size_t fwrite(const void* p, std::size_t size, std::size_t n, FILE* f) {
    RT_REAL(fwrite);
    note(File, "fwrite");
    return real(p, size, n, f);
}
std::size_t fread(void* p, std::size_t size, std::size_t n, FILE* f) {
    RT_REAL(fread);
    note(File, "fread");
    return real(p, size, n, f);
}
int fflush(FILE* f) {
    RT_REAL(fflush);
    note(File, "fflush");
    return real(f);
}

// ------------------------------------------------------------ polls

int poll(struct pollfd* fds, nfds_t n, int timeout) {
    // A zero time-out counts too, although the call then returns at once.
    RT_REAL(poll);
    note(Poll, "poll");
    return real(fds, n, timeout);
}
int ppoll(struct pollfd* fds, nfds_t n, const struct timespec* t, const sigset_t* mask) {
    RT_REAL(ppoll);
    note(Poll, "ppoll");
    return real(fds, n, t, mask);
}
int select(int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* t) {
    RT_REAL(select);
    note(Poll, "select");
    return real(n, r, w, e, t);
}
int epoll_wait(int fd, struct epoll_event* events, int n, int timeout) {
    RT_REAL(epoll_wait);
    note(Poll, "epoll_wait");
    return real(fd, events, n, timeout);
}
}
