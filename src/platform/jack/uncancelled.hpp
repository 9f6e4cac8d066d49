#pragma once
// For code that libjack calls on its own threads (shutdown callbacks).
#include <pthread.h>

namespace platform::jack {

// Runs `f` with the thread's cancellation held off. libjack2 cancels its
// notification thread, asynchronously, when a client closes, also while that
// thread runs a shutdown callback: unwinding through the callback's objects
// would end the process. A cancellation that came meanwhile takes effect as
// the state is restored, here, where no object of ours is left to unwind.
template <class F>
void uncancelled(F&& f) {
    int old = 0;
    ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
    f();
    ::pthread_setcancelstate(old, nullptr);
}

} // namespace platform::jack
