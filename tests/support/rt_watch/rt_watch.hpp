#pragma once
// Counts what a real-time callback must never do, on the threads that are
// inside it: heap use (malloc family, operator new/delete), locks and waits
// (mutexes, read-write locks, condition variables, semaphores, joins),
// sleeps, and file and poll calls. Linking tv_test_rt_watch interposes those
// calls for the whole test executable; they count only while the calling
// thread holds an RtScope, which a test opens around our render callback.
// The first calls are kept with their backtraces so a failure can name them.
//
// Under AddressSanitizer the malloc family belongs to the sanitizer and is
// not interposed; operator new and delete still count.
#include <string>
#include <utility>

namespace tests::support {

struct RtCounts {
    int allocs = 0;
    int frees = 0;
    int locks = 0;
    int waits = 0;
    int sleeps = 0;
    int files = 0;
    int polls = 0;
    int total() const { return allocs + frees + locks + waits + sleeps + files + polls; }
};

// The calling thread is inside the watched callback while one lives.
class RtScope {
public:
    RtScope();
    ~RtScope();
    RtScope(const RtScope&) = delete;
    RtScope& operator=(const RtScope&) = delete;
};

RtCounts rt_counts();
void rt_reset();
// Empty when nothing was counted; else the counts and each kept call with
// its backtrace ("malloc at\n  #0 ...").
std::string rt_report();

// `callback` wrapped so that every call runs inside an RtScope.
template <class F>
auto rt_watched(F callback) {
    return [callback = std::move(callback)](auto&&... args) mutable -> decltype(auto) {
        RtScope scope;
        return callback(std::forward<decltype(args)>(args)...);
    };
}

} // namespace tests::support
