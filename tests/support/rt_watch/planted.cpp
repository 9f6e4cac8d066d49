/*
 * Small functions that make the heap, lock, sleep, wait, file and poll calls a real-time callback
 * must avoid, with one arithmetic-only function as the control.
 */
#include "planted.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tests::support::planted {

void allocate() {
    int* volatile p = new int(1); // volatile: the pair may not be elided
    delete p;
}

void lock() {
    static std::mutex m;
    m.lock();
    m.unlock();
}

void sleep_briefly() { std::this_thread::sleep_for(std::chrono::microseconds(1)); }

void wait_briefly() {
    static std::mutex m;
    static std::condition_variable cv;
    std::unique_lock lock(m);
    // Nothing notifies cv, so the time-out is what ends this wait.
    cv.wait_for(lock, std::chrono::microseconds(1));
}

void touch_file() {
    const int fd = ::open("/dev/null", O_WRONLY);
    // A successful open leads to three file calls in all.
    if (fd >= 0) {
        (void)!::write(fd, "x", 1);
        ::close(fd);
    }
}

void poll_nothing() { ::poll(nullptr, 0, 0); }

void stay_clean(float* samples, int n) {
    for (int i = 0; i < n; ++i) samples[i] = samples[i] * 0.5f + 0.25f;
}

} // namespace tests::support::planted
