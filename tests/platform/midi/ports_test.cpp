#include "platform/audio/rtaudio_host.hpp"
#include "platform/jack/server.hpp"
#include "platform/midi/fake_ports.hpp"
#include "platform/midi/jack_input.hpp"
#include "platform/midi/jack_sources.hpp"
#include "platform/midi/ports.hpp"
#include "tests/support/jack_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace platform::midi;

TEST(BarePortName, StripsClientAndAlsaNumbers) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"system:midi_capture_1", "midi_capture_1"},
        {"Midi Through:Midi Through Port-0 14:0", "Midi Through Port-0"},
        {"tarvix-peer:Tarvix Midi In", "Tarvix Midi In"},
        {"Synth", "Synth"},
        {"Pad 2", "Pad 2"},
        {"client:port a:b", "port a:b"},
    };
    for (const auto& c : cases) EXPECT_EQ(bare_port_name(c.in), c.out) << c.in;
}

// An event goes to the callback only when all its bytes lie in its port
// buffer: a corrupt offset points anywhere, just past the end included.
TEST(JackEventDeliverable, KeepsWithinTheBufferAndDropsIgnoredTypes) {
    uint8_t arena[128] = {};
    const uint8_t* buffer = arena + 32;
    const std::size_t size = 64;
    static const uint8_t elsewhere[3] = {0x90, 0x3C, 0x64};
    struct Case {
        const char* name;
        std::size_t at; // into the arena
        std::size_t length;
        uint8_t first;
        bool delivered;
    } cases[] = {
        {"note on inside", 40, 3, 0x90, true},
        {"at the start", 32, 1, 0xF8, true},
        {"last byte of the buffer", 95, 1, 0xF8, true},
        {"ends one past the buffer", 94, 3, 0x90, false},
        {"starts at the end", 96, 1, 0x90, false},
        {"starts before the buffer", 31, 3, 0x90, false},
        {"empty", 40, 0, 0x90, false},
        {"system exclusive", 40, 6, 0xF0, false},
        {"active sensing", 40, 1, 0xFE, false},
        {"data byte first, for the parser", 40, 2, 0x3C, true},
        {"end of exclusive alone", 40, 1, 0xF7, true},
    };
    for (const auto& c : cases) {
        arena[c.at] = c.first;
        EXPECT_EQ(jack_event_deliverable(buffer, size, arena + c.at, c.length), c.delivered) << c.name;
    }
    EXPECT_FALSE(jack_event_deliverable(buffer, size, elsewhere, 3)) << "another object";
    EXPECT_FALSE(jack_event_deliverable(buffer, size, nullptr, 3)) << "no bytes";
    EXPECT_FALSE(jack_event_deliverable(buffer, 0, buffer, 1)) << "no buffer size";
}

// ------------------------------------------------------------------ connected sources

namespace {
struct FakePort {};
using Sources = ConnectedSources<FakePort>;
bool holds(const std::array<FakePort*, Sources::kRead>& list, std::size_t n, const FakePort* p) {
    return std::find(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n), p) !=
           list.begin() + static_cast<std::ptrdiff_t>(n);
}
} // namespace

// A cycle read while connections come and go still reads the one that
// stays: none is dropped for overlapping a change.
TEST(ConnectedSources, AReadOverlappingAChangeStillSeesEveryStayingSource) {
    Sources sources;
    FakePort staying, coming[3];
    sources.change(&staying, true);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int k = 0; k < 400000; ++k) sources.change(&coming[k % 3], k % 2 == 0);
        done = true;
    });
    std::size_t reads = 0, missed = 0;
    std::array<FakePort*, Sources::kRead> list{};
    while (!done.load() || reads < 1000) {
        const std::size_t n = sources.read(list);
        ++reads;
        if (!holds(list, n, &staying)) ++missed;
    }
    writer.join();
    EXPECT_EQ(missed, 0u) << "of " << reads << " reads";
}

// Past the read limit a source waits; it is read, in its turn, once one of
// the read ones leaves.
TEST(ConnectedSources, SourcesPastTheLimitWaitInOrderAndAreReadAsPlacesFree) {
    Sources sources;
    FakePort port[Sources::kRead + 2];
    std::size_t waiting = 0;
    for (auto& p : port) waiting = sources.change(&p, true);
    EXPECT_EQ(waiting, 2u);
    EXPECT_EQ(sources.waiting(), 2u);
    std::array<FakePort*, Sources::kRead> list{};
    ASSERT_EQ(sources.read(list), Sources::kRead);
    EXPECT_FALSE(holds(list, Sources::kRead, &port[Sources::kRead]));
    EXPECT_EQ(sources.change(&port[3], false), 1u);
    ASSERT_EQ(sources.read(list), Sources::kRead);
    EXPECT_TRUE(holds(list, Sources::kRead, &port[Sources::kRead]));
    EXPECT_FALSE(holds(list, Sources::kRead, &port[Sources::kRead + 1]));
    EXPECT_FALSE(holds(list, Sources::kRead, &port[3]));
    EXPECT_EQ(sources.change(&port[Sources::kRead], false), 0u);
    ASSERT_EQ(sources.read(list), Sources::kRead);
    EXPECT_TRUE(holds(list, Sources::kRead, &port[Sources::kRead + 1]));
    // A repeated notice changes nothing.
    EXPECT_EQ(sources.change(&port[0], true), 0u);
    EXPECT_EQ(sources.change(&port[3], false), 0u);
    EXPECT_EQ(sources.read(list), Sources::kRead);
}

TEST(FakePorts, ListsConnectsDeliversAndSends) {
    auto ports = std::make_shared<FakePorts>();
    ports->set_inputs({"Synth", std::nullopt});
    ports->set_outputs({"Pad"});
    auto in = ports->input_client("c").value();
    EXPECT_EQ(in->ports().size(), 2u);
    int got = 0;
    auto conn = in->connect(0, "Synth", "cb", [&](const uint8_t* b, std::size_t n) { got += int(n) + b[0]; });
    ASSERT_TRUE(conn.ok());
    EXPECT_EQ(ports->deliver("Synth", {0x01, 0x02}), 1);
    EXPECT_EQ(got, 3);
    conn.value().reset();
    EXPECT_EQ(ports->deliver("Synth", {0x01}), 0);

    auto out = ports->output_client("o").value();
    EXPECT_FALSE(out->connect(0, "Other", "cb").ok()); // renamed since listing
    auto oc = ports->output_client("o").value()->connect(0, "Pad", "cb");
    ASSERT_TRUE(oc.ok());
    ASSERT_TRUE(oc.value()->send({0x90, 0x3C, 0x64}).ok());
    ASSERT_EQ(ports->sent().size(), 1u);
    EXPECT_EQ(ports->sent()[0].port, "Pad");
    ports->fail_send = "gone";
    EXPECT_EQ(oc.value()->send({0x90}).error(), "gone");
}

// A real JACK dummy server: a virtual port of one client is listed by name
// by another, a message sent reaches the callback. A server of the test's
// own: on the run's server another process's client that stops answering
// holds up the cycles that would deliver the message.
TEST(RtMidiPorts, JackVirtualPortRoundTrip) {
    TV_REQUIRE_JACKD();
    tests::support::OwnJackServer server("midi-roundtrip");
    ASSERT_EQ(server.error(), "");
    ASSERT_TRUE(platform::audio::jack_server_running());
    auto ports = make_rtmidi_ports();
    std::atomic<int> received{0};
    auto in = ports->input_client("tarvix-test-in");
    ASSERT_TRUE(in.ok()) << in.error();
    auto vin = (*in)->create_virtual("Test Port In", [&](const uint8_t* b, std::size_t n) {
        if (n == 3 && b[0] == 0x90) received.fetch_add(1);
    });
    ASSERT_TRUE(vin.ok()) << vin.error();
    // A new JACK port shows in listings a moment after it is made, and the
    // ports of other clients coming and going move it between a listing and
    // the connect, which uses the client up: a new client lists and
    // connects until it connects.
    core::Result<std::unique_ptr<OutputConnection>> conn = core::err("'Test Port In' is not listed");
    std::size_t index = 0;
    for (int i = 0; i < 100 && !conn.ok(); ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto out = ports->output_client("tarvix-test-out");
        ASSERT_TRUE(out.ok()) << out.error();
        PortNames names = (*out)->ports();
        index = names.size();
        for (std::size_t k = 0; k < names.size(); ++k)
            if (names[k] && *names[k] == "Test Port In") index = k;
        if (index < names.size()) conn = (*out)->connect(index, "Test Port In", "tarvix-test-send");
    }
    ASSERT_TRUE(conn.ok()) << conn.error();
    ASSERT_TRUE((*conn)->send({0x90, 0x3C, 0x64}).ok());
    // Delivery waits for the server's next cycles, which a loaded machine can delay by seconds.
    for (int i = 0; i < 2000 && received.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(received.load(), 1);
    auto again = ports->output_client("tarvix-test-out2");
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE((*again)->connect(index + 100, "Nope", "x").ok());
}

// A child holds a virtual port on a JACK server of the test's own and must
// live on after the server stops: libjack then writes to the dead server's
// socket, which without the ports' SIGPIPE rule ends the process.
TEST(RtMidiPorts, AVirtualPortOutlivesItsJackServer) {
    TV_REQUIRE_JACKD();
    tests::support::OwnJackServer server("midi");
    ASSERT_EQ(server.error(), "");

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto ports = make_rtmidi_ports();
        auto in = ports->input_client("tarvix-test-vanish");
        std::unique_ptr<InputConnection> port;
        if (in.ok()) {
            auto made = (*in)->create_virtual("Vanishing In", [](const uint8_t*, std::size_t) {});
            if (made.ok()) port = std::move(*made);
        }
        const char opened = port ? 1 : 0;
        (void)::write(ready[1], &opened, 1);
        // Until well after the server has gone.
        for (int i = 0; i < 200 && platform::audio::jack_server_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ::_exit(opened ? 0 : 2);
    }
    ::close(ready[1]);
    char opened = 0;
    const bool told = ::read(ready[0], &opened, 1) == 1;
    ::close(ready[0]);
    server.stop();
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(told);
    EXPECT_EQ(opened, 1) << "the virtual port did not open";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with status " << status;
}

// The port layer's clients still held when their server dies are closed
// before the process opens a client of the next server: jackd2's client
// library frees, at that open, every client of the process still open, and a
// later close of one would read freed memory. The holders close them after
// the server is back, as the MIDI service may, and a send on the old output
// fails instead of touching the dead client.
TEST(RtMidiPorts, ClientsHeldWhenTheirServerDiesAreClosedBeforeTheNextServerIsUsed) {
    TV_REQUIRE_JACKD();
    const std::string name = tests::support::use_own_jack_server("midi-loss");
    // The test's own clients open where the process opens its clients.
    auto start = [&] {
        const pid_t pid = tests::support::start_jack_server(name, "48000");
        bool cycles = false;
        if (pid > 0)
            (void)platform::jack::run_serialised([&] { cycles = tests::support::jack_server_cycles(); },
                                                 std::chrono::seconds(10));
        if (pid > 0 && !cycles) {
            tests::support::stop_jack_server(pid);
            return pid_t{-1};
        }
        return pid;
    };
    pid_t server = start();
    ASSERT_GT(server, 0) << "the JACK dummy server " << name << " did not start";

    std::mutex m;
    std::vector<std::pair<bool, std::uint64_t>> notices;
    auto interest = platform::jack::want_server();
    auto subscription = platform::jack::subscribe([&](bool running, std::uint64_t generation) {
        std::lock_guard lock(m);
        notices.emplace_back(running, generation);
    });
    auto heard = [&](bool running) {
        return [&, running] {
            std::lock_guard lock(m);
            return !notices.empty() && notices.back().first == running;
        };
    };
    auto waited = [](auto ok, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!ok()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    };
    ASSERT_TRUE(waited(heard(true), std::chrono::seconds(10)));

    auto ports = make_rtmidi_ports();
    auto in = ports->input_client("tarvix-loss-in");
    ASSERT_TRUE(in.ok()) << in.error();
    auto vin = (*in)->create_virtual("Loss In", [](const uint8_t*, std::size_t) {});
    ASSERT_TRUE(vin.ok()) << vin.error();
    auto listing_in = ports->input_client("tarvix-loss-in-list");
    ASSERT_TRUE(listing_in.ok()) << listing_in.error();
    auto out = ports->output_client("tarvix-loss-out");
    ASSERT_TRUE(out.ok()) << out.error();
    auto vout = (*out)->create_virtual("Loss Out");
    ASSERT_TRUE(vout.ok()) << vout.error();
    auto listing_out = ports->output_client("tarvix-loss-out-list");
    ASSERT_TRUE(listing_out.ok()) << listing_out.error();

    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    ASSERT_TRUE(waited(heard(false), std::chrono::seconds(10))) << "the loss was not noticed";
    server = start();
    ASSERT_GT(server, 0) << "the JACK dummy server did not start again";
    // The owner has opened its client of the new server.
    ASSERT_TRUE(waited(heard(true), std::chrono::seconds(20))) << "the new server was not noticed";

    EXPECT_FALSE((*vout)->send({0x90, 0x3C, 0x64}).ok());
    EXPECT_TRUE((*vin)->on_jack());
    EXPECT_TRUE((*vout)->on_jack());
    (void)(*listing_in)->ports();
    (void)(*listing_out)->ports();
    (*vin).reset();
    (*vout).reset();
    (*listing_in).reset();
    (*listing_out).reset();
    (*in).reset();
    (*out).reset();

    // The new server serves new ports.
    auto again = ports->input_client("tarvix-loss-in-2");
    ASSERT_TRUE(again.ok()) << again.error();
    auto vagain = (*again)->create_virtual("Loss In", [](const uint8_t*, std::size_t) {});
    EXPECT_TRUE(vagain.ok()) << vagain.error();
    (*vagain).reset();
    subscription.reset();
    interest.reset();
    tests::support::stop_jack_server(server);
}
