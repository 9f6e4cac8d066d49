#include "platform/audio/rtaudio_host.hpp"
#include "platform/midi/fake_ports.hpp"
#include "platform/midi/ports.hpp"
#include "tests/support/jack_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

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
// by another, a message sent reaches the callback.
TEST(RtMidiPorts, JackVirtualPortRoundTrip) {
    TV_REQUIRE_JACK_SERVER();
    ASSERT_TRUE(platform::audio::jack_server_running());
    auto ports = make_rtmidi_ports();
    std::atomic<int> received{0};
    auto in = ports->input_client("tarvix-test-in");
    ASSERT_TRUE(in.ok()) << in.error();
    auto vin = (*in)->create_virtual("Test Port In", [&](const uint8_t* b, std::size_t n) {
        if (n == 3 && b[0] == 0x90) received.fetch_add(1);
    });
    ASSERT_TRUE(vin.ok()) << vin.error();
    auto out = ports->output_client("tarvix-test-out");
    ASSERT_TRUE(out.ok()) << out.error();
    PortNames names = (*out)->ports();
    std::size_t index = names.size();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] && *names[i] == "Test Port In") index = i;
    ASSERT_LT(index, names.size());
    // A new JACK port shows in listings a moment after it is made.
    auto conn = (*out)->connect(index, "Test Port In", "tarvix-test-send");
    for (int i = 0; i < 100 && !conn.ok(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        conn = (*out)->connect(index, "Test Port In", "tarvix-test-send");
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
    const std::string name = tests::support::use_own_jack_server("midi");
    const pid_t server = tests::support::start_jack_server(name, "48000");
    ASSERT_GT(server, 0);
    if (!tests::support::jack_server_cycles()) {
        tests::support::stop_jack_server(server);
        FAIL() << "the JACK dummy server " << name << " did not start";
    }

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
    tests::support::stop_jack_server(server);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(told);
    EXPECT_EQ(opened, 1) << "the virtual port did not open";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with status " << status;
}
