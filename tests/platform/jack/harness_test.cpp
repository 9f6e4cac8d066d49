// Under tools/run-tests only the JACK cases reach the run's JACK servers.
// The processes of the other tests (windows, browsers, the command-line
// tool) would otherwise open their MIDI ports there, and each one killed in
// the middle of a cycle holds up the server's cycles for every JACK case
// running beside it, which then counts its server as lost.
#include "platform/jack/server.hpp"
#include "tests/support/jack_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

TEST(OutsideTheJackCases, NoJackServerAnswers) {
    const char* under_run = std::getenv("TARVIX_TEST_JACK");
    if (!under_run || std::string(under_run) != "1") GTEST_SKIP() << "not run through tools/run-tests";
    EXPECT_FALSE(platform::jack::server_socket_present());
    EXPECT_FALSE(platform::jack::server_running(std::chrono::seconds(2)));
}

// A stalled server is stalled when the test goes on: a probe right after
// the stall must not find one of its threads still answering.
TEST(StalledProcess, EveryThreadIsStoppedOnReturn) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Threads that wake often, as a server's do.
        for (int i = 0; i < 4; ++i)
            std::thread([] {
                for (;;) ::usleep(100);
            }).detach();
        for (;;) ::usleep(100);
    }
    int caught = 0;
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(tests::support::stall_process(child));
        if (!tests::support::every_thread_stopped(child)) ++caught;
        ::kill(child, SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(caught, 0) << "threads still ran after the stall returned, in " << caught << " of 200";
}
