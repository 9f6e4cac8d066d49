#pragma once
// Counts heap use and mutex locks on one thread while a watch is open, so a
// test can show that a render path allocates nothing and takes no lock.
// Linking tv_test_alloc_watch replaces the global operator new/delete and
// pthread_mutex_lock of the test executable; other threads are not counted.
namespace tests::support {

struct WatchCounts {
    int allocs = 0;
    int frees = 0;
    int locks = 0;
};

// Counting is on for the calling thread while one of these lives.
class AllocWatch {
public:
    AllocWatch();
    ~AllocWatch();
    AllocWatch(const AllocWatch&) = delete;
    AllocWatch& operator=(const AllocWatch&) = delete;
};

// What every watch has counted since the last reset.
WatchCounts watch_counts();
void reset_watch_counts();

} // namespace tests::support
