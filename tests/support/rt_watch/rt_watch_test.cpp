// The watch reports each planted call made inside a scope, names it with a
// backtrace, and counts nothing outside a scope or on other threads.
#include "planted.hpp"
#include "tests/support/rt_watch/rt_watch.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

using namespace tests::support;

struct Case {
    const char* name;
    void (*plant)();
    int RtCounts::*counter;
    int at_least;
    const char* call; // in the report
};

const Case kCases[] = {
    {"allocation", planted::allocate, &RtCounts::allocs, 1, "operator new"},
    {"free", planted::allocate, &RtCounts::frees, 1, "operator delete"},
    {"lock", planted::lock, &RtCounts::locks, 1, "pthread_mutex_lock"},
    {"sleep", planted::sleep_briefly, &RtCounts::sleeps, 1, "sleep"},
    {"wait", planted::wait_briefly, &RtCounts::waits, 1, "pthread_cond_"},
    {"file", planted::touch_file, &RtCounts::files, 3, "open"},
    {"poll", planted::poll_nothing, &RtCounts::polls, 1, "poll"},
};

TEST(RtWatch, ReportsEachPlantedCallWithItsBacktrace) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        rt_reset();
        {
            RtScope scope;
            c.plant();
        }
        const RtCounts counts = rt_counts();
        EXPECT_GE(counts.*c.counter, c.at_least);
        const std::string report = rt_report();
        EXPECT_NE(report.find(c.call), std::string::npos) << report;
        // The backtrace reaches the planted unit's caller.
        EXPECT_NE(report.find("#0 "), std::string::npos) << report;
    }
}

TEST(RtWatch, CountsOnlyInsideTheCallback) {
    rt_reset();
    planted::allocate();
    planted::lock();
    planted::sleep_briefly();
    std::thread other([] { planted::allocate(); });
    {
        RtScope scope;
        float samples[64] = {};
        planted::stay_clean(samples, 64);
    }
    other.join();
    EXPECT_EQ(rt_counts().total(), 0);
    EXPECT_EQ(rt_report(), "");
}

TEST(RtWatch, WrapsACallback) {
    rt_reset();
    int calls = 0;
    auto callback = rt_watched([&](int n) {
        ++calls;
        if (n > 1) planted::allocate();
        return n;
    });
    EXPECT_EQ(callback(1), 1);
    EXPECT_EQ(rt_counts().total(), 0);
    EXPECT_EQ(callback(2), 2);
    EXPECT_EQ(calls, 2);
    EXPECT_GE(rt_counts().allocs, 1);
    // After the call the thread is outside again.
    rt_reset();
    planted::allocate();
    EXPECT_EQ(rt_counts().total(), 0);
}

} // namespace
