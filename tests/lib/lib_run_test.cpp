/*
 * Checks that run_on_own_thread gives its thread the asked stack size and name and returns after
 * the work is done, which is why the locals can be read without a lock.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include <pthread.h>

#include "lib/run.hpp"

namespace lib {
namespace {

TEST(RunOnOwnThread, GivesTheRequestedStackAndNameAndWaits) {
    std::size_t stack = 0;
    // Linux thread names take 16 bytes with the ending zero.
    char name[16] = {};
    std::thread::id id;
    const bool started = run_on_own_thread(8u * 1024u * 1024u, "gen-context", [&] {
        pthread_attr_t attr;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        pthread_getname_np(pthread_self(), name, sizeof name);
        id = std::this_thread::get_id();
    });
    ASSERT_TRUE(started);
    EXPECT_GE(stack, 8u * 1024u * 1024u);
    EXPECT_STREQ(name, "gen-context");
    EXPECT_NE(id, std::this_thread::get_id());
}

} // namespace
} // namespace lib
