// Under tools/run-tests only the JACK cases reach the run's JACK servers.
// The processes of the other tests (windows, browsers, the command-line
// tool) would otherwise open their MIDI ports there, and each one killed in
// the middle of a cycle holds up the server's cycles for every JACK case
// running beside it, which then counts its server as lost.
#include "platform/jack/server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

TEST(OutsideTheJackCases, NoJackServerAnswers) {
    const char* under_run = std::getenv("TARVIX_TEST_JACK");
    if (!under_run || std::string(under_run) != "1") GTEST_SKIP() << "not run through tools/run-tests";
    EXPECT_FALSE(platform::jack::server_socket_present());
    EXPECT_FALSE(platform::jack::server_running(std::chrono::seconds(2)));
}
