// Clients leaving the run's JACK dummy server (TARVIX_TEST_JACK) before
// their process ends without closing them, as the program and its tool end.
#include "platform/jack/server.hpp"
#include "tests/support/jack_server.hpp"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

std::int64_t now_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

int no_work(jack_nframes_t, void*) { return 0; }

// Busy for most of a cycle, so a process that ends ends mid-cycle: the
// cycle it was in then never ends.
int busy_work(jack_nframes_t frames, void* arg) {
    const auto rate = *static_cast<const jack_nframes_t*>(arg);
    const std::int64_t until = now_ns() + std::int64_t{frames} * 750'000'000 / rate;
    while (now_ns() < until) {
    }
    return 0;
}

// A client of the server that records the longest wait between two of its cycles.
struct GapWatch {
    jack_client_t* client = nullptr;
    std::atomic<std::int64_t> last{0};
    std::atomic<std::int64_t> longest{0};

    GapWatch() {
        jack_status_t status{};
        client = jack_client_open("tarvix-gap-watch", JackNoStartServer, &status);
        if (!client) return;
        jack_set_process_callback(client, &GapWatch::on_cycle, this);
        if (jack_activate(client) != 0) {
            jack_client_close(client);
            client = nullptr;
        }
    }
    ~GapWatch() {
        if (client) jack_client_close(client);
    }
    static int on_cycle(jack_nframes_t, void* arg) {
        auto* self = static_cast<GapWatch*>(arg);
        const std::int64_t t = now_ns();
        const std::int64_t before = self->last.exchange(t);
        if (before && t - before > self->longest.load()) self->longest.store(t - before);
        return 0;
    }
};

} // namespace

// A process that ends through std::_Exit with an active client, after
// leave_server, holds up none of the server's other clients: a vanished
// active client stops every cycle of a synchronous jackd2 for 5 s, and of
// jackd1 for half a second.
TEST(JackLeave, AProcessEndingWithAnActiveClientHoldsUpNoOtherClient) {
    TV_REQUIRE_JACK_SERVER();
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    // Forked before this process opens any client: the child's libjack starts afresh.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        jack_status_t status{};
        jack_client_t* client = jack_client_open("tarvix-leaving", JackNoStartServer, &status);
        char byte = 0;
        if (!client) std::_Exit(2);
        jack_port_register(client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        static jack_nframes_t rate = jack_get_sample_rate(client);
        jack_set_process_callback(client, &busy_work, &rate);
        if (jack_activate(client) != 0) std::_Exit(3);
        if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) std::_Exit(4);
        platform::jack::leave_server(1s);
        std::_Exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    GapWatch watch;
    ASSERT_NE(watch.client, nullptr);
    std::this_thread::sleep_for(300ms);
    watch.longest = 0;
    ASSERT_TRUE(started);
    ASSERT_EQ(::write(go[1], &byte, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The server finds the vanished client out and gives up waiting on it.
    std::this_thread::sleep_for(1500ms);
    const std::int64_t longest = std::max(watch.longest.load(), now_ns() - watch.last.load());
    // Below jackd1's client timeout (500 ms), above what a loaded machine
    // keeps a test's thread waiting.
    EXPECT_LT(longest / 1'000'000, 450) << "ms without a cycle while the process ended";
    ::close(ready[0]);
    ::close(go[1]);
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
