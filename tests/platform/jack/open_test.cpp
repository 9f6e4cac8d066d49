#include "platform/jack/open_patiently.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using namespace std::chrono_literals;

// A refused open is tried again, after growing pauses, while the server's
// socket is there; a taken client, a socket that went or the last attempt
// ends it.
TEST(OpenPatiently, ARefusedOpenIsTriedAgainWhileTheServerIsThere) {
    struct Case {
        const char* name;
        int refusals;          // opens refused before one is taken
        int socket_gone_after; // server_there() answers true this many times
        bool opened;
        int opens;
        std::vector<std::chrono::milliseconds> pauses;
    } cases[] = {
        {"taken at once", 0, 99, true, 1, {}},
        {"taken at the second", 1, 99, true, 2, {50ms}},
        {"taken at the last", 2, 99, true, 3, {50ms, 100ms}},
        {"refused every time", 99, 99, false, 3, {50ms, 100ms}},
        {"no server's socket", 99, 0, false, 1, {}},
        {"the socket goes meanwhile", 99, 1, false, 2, {50ms}},
    };
    for (const Case& c : cases) {
        int opens = 0, asked = 0;
        std::vector<std::chrono::milliseconds> pauses;
        int client = 7;
        int* got = platform::jack::open_patiently([&]() -> int* { return opens++ < c.refusals ? nullptr : &client; },
                                                  [&] { return asked++ < c.socket_gone_after; },
                                                  [&](std::chrono::milliseconds d) { pauses.push_back(d); });
        EXPECT_EQ(got != nullptr, c.opened) << c.name;
        EXPECT_EQ(opens, c.opens) << c.name;
        EXPECT_EQ(pauses, c.pauses) << c.name;
    }
}
