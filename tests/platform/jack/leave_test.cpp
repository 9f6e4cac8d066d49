// Clients leaving the run's JACK dummy server (TARVIX_TEST_JACK) before
// their process ends without closing them, as the program and its tool end.
#include "platform/jack/server.hpp"
#include "tests/support/jack_server.hpp"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <chrono>
#include <thread>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

int no_work(jack_nframes_t, void*) { return 0; }

} // namespace

// A process that ends through std::_Exit with an active client leaves the
// server's graph first (leave_server): a vanished active client would stop
// every cycle of a synchronous jackd2 for 5 s, and of jackd1 for half a
// second. Seen from another client: the leaving client's connection is gone
// while its process still runs.
TEST(JackLeave, AProcessEndingWithAnActiveClientLeavesTheGraphFirst) {
    TV_REQUIRE_JACK_SERVER();
    int ready[2];
    int go[2];
    int left[2];
    int end[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(left), 0);
    ASSERT_EQ(::pipe(end), 0);
    // Forked before this process opens any client: the child's libjack starts afresh.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        jack_status_t status{};
        jack_client_t* client = jack_client_open("tarvix-leaving", JackNoStartServer, &status);
        char byte = 0;
        if (!client) std::_Exit(2);
        if (!jack_port_register(client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0)) std::_Exit(3);
        jack_set_process_callback(client, &no_work, nullptr);
        if (jack_activate(client) != 0) std::_Exit(4);
        if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) std::_Exit(5);
        platform::jack::leave_server(1s);
        if (::write(left[1], &byte, 1) != 1 || ::read(end[0], &byte, 1) != 1) std::_Exit(6);
        std::_Exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    ::close(left[1]);
    ::close(end[0]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    jack_status_t status{};
    jack_client_t* sink = jack_client_open("tarvix-leave-watch", JackNoStartServer, &status);
    jack_port_t* in = sink ? jack_port_register(sink, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0) : nullptr;
    if (sink) jack_set_process_callback(sink, &no_work, nullptr);
    const bool watching =
        sink && in && jack_activate(sink) == 0 && jack_connect(sink, "tarvix-leaving:out", jack_port_name(in)) == 0;
    const bool fed = watching && jack_port_connected(in) == 1;
    const bool asked = ::write(go[1], &byte, 1) == 1;
    const bool answered = asked && ::read(left[0], &byte, 1) == 1;
    // The server has taken the deactivation once it returned; its graph may reach this client's view a moment later.
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (in && jack_port_connected(in) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    const int still_connected = in ? jack_port_connected(in) : -1;
    const bool ended = ::write(end[1], &byte, 1) == 1;
    int exit_status = 0;
    const pid_t waited = ::waitpid(child, &exit_status, 0);
    if (sink) jack_client_close(sink);
    ::close(ready[0]);
    ::close(go[1]);
    ::close(left[0]);
    ::close(end[1]);
    ASSERT_TRUE(started);
    ASSERT_TRUE(watching);
    ASSERT_TRUE(fed) << "the leaving client's port did not feed the watcher";
    ASSERT_TRUE(answered) << "the child did not come back from leave_server";
    EXPECT_EQ(still_connected, 0) << "the client was still in the graph after leave_server";
    EXPECT_TRUE(ended);
    ASSERT_EQ(waited, child);
    EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << exit_status;
}

// Every client still active is deactivated, dropping its connections; one
// closed since is left alone (its handle is gone).
TEST(JackLeave, ClientsStillActiveAreDeactivated) {
    TV_REQUIRE_JACK_SERVER();
    auto open = [](const char* name, unsigned long flags, jack_port_t** port) {
        jack_status_t status{};
        jack_client_t* client = jack_client_open(name, JackNoStartServer, &status);
        if (!client) return client;
        *port = jack_port_register(client, "p", JACK_DEFAULT_AUDIO_TYPE, flags, 0);
        jack_set_process_callback(client, &no_work, nullptr);
        if (!*port || jack_activate(client) != 0) {
            jack_client_close(client);
            return static_cast<jack_client_t*>(nullptr);
        }
        return client;
    };
    jack_port_t* in = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* unused = nullptr;
    jack_client_t* sink = open("tarvix-leave-sink", JackPortIsInput, &in);
    jack_client_t* source = open("tarvix-leave-source", JackPortIsOutput, &out);
    jack_client_t* closed = open("tarvix-leave-closed", JackPortIsOutput, &unused);
    ASSERT_TRUE(sink && source && closed);
    ASSERT_EQ(jack_client_close(closed), 0);
    ASSERT_EQ(jack_connect(source, jack_port_name(out), jack_port_name(in)), 0);
    ASSERT_EQ(jack_port_connected(in), 1);

    ASSERT_TRUE(platform::jack::has_active_clients());
    platform::jack::leave_server(3s);
    EXPECT_FALSE(platform::jack::has_active_clients());
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (jack_port_connected(in) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(jack_port_connected(in), 0) << "the source still feeds the sink";
    jack_client_close(source);
    jack_client_close(sink);
}
