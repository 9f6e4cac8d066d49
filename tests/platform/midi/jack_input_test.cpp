// The JACK MIDI input on the run's JACK dummy server (TARVIX_TEST_JACK).
#include "lib/support/log.hpp"
#include "platform/midi/jack_input.hpp"
#include "platform/midi/ports.hpp"
#include "tests/support/jack_midi_sender.hpp"
#include "tests/support/jack_server.hpp"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

using namespace platform::midi;
using namespace std::chrono_literals;

namespace {

template <class F>
bool eventually(F&& ok, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ok()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The process side of a test's own peer: a JACK MIDI output is cleared in
// each cycle by its client. A client without a process callback never runs
// in jackd2's graph, and a client fed by its ports then never runs either
// (on a synchronous server no cycle ends until the server gives up on it).
// Closes the client it serves, also when a test returns early.
template <std::size_t N>
struct PeerOutputs {
    std::array<std::atomic<jack_port_t*>, N> ports{};
    std::atomic<std::uint64_t> cycles{0};
    jack_client_t* client = nullptr;

    PeerOutputs() = default;
    PeerOutputs(const PeerOutputs&) = delete;
    PeerOutputs& operator=(const PeerOutputs&) = delete;
    ~PeerOutputs() {
        if (!client) return;
        jack_deactivate(client);
        jack_client_close(client);
    }

    void serve(jack_client_t* peer) {
        client = peer;
        jack_set_process_callback(peer, &PeerOutputs::on_cycle, this);
    }

    // Before the port is unregistered: no cycle that began since touches it.
    void forget(std::size_t k) {
        ports[k].store(nullptr);
        const auto from = cycles.load();
        eventually([&] { return cycles.load() >= from + 2; }, 1s);
    }

    static int on_cycle(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<PeerOutputs*>(arg);
        for (auto& p : self->ports)
            if (jack_port_t* port = p.load()) jack_midi_clear_buffer(jack_port_get_buffer(port, frames));
        self->cycles.fetch_add(1);
        return 0;
    }
};

} // namespace

// A peer that connects the moment the input's port shows on the server is
// connected, every time: the port shows only once its client runs.
TEST(JackInput, APeerConnectingAsSoonAsThePortShowsIsConnected) {
    TV_REQUIRE_JACK_SERVER();
    jack_status_t status{};
    jack_client_t* peer = jack_client_open("tarvix-eager-peer", JackNoStartServer, &status);
    ASSERT_NE(peer, nullptr);
    jack_port_t* out = jack_port_register(peer, "Eager Out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    ASSERT_NE(out, nullptr);
    PeerOutputs<1> outputs;
    outputs.ports[0] = out;
    outputs.serve(peer);
    ASSERT_EQ(jack_activate(peer), 0);
    int refused = 0;
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        const std::string port = "Eager In " + std::to_string(round);
        std::atomic<bool> stop{false};
        std::atomic<int> result{1};
        std::thread watcher([&] {
            // As fast as the server lists ports: connect at the first sight.
            while (!stop.load()) {
                const char** names = jack_get_ports(peer, (":" + port + "$").c_str(), JACK_DEFAULT_MIDI_TYPE, 0);
                if (!names) continue;
                const std::string full = names[0];
                jack_free(names);
                result = jack_connect(peer, jack_port_name(out), full.c_str());
                return;
            }
        });
        // A failed assertion below returns early: the watcher is stopped and joined first.
        struct Join {
            std::atomic<bool>& stop;
            std::thread& thread;
            ~Join() {
                stop = true;
                if (thread.joinable()) thread.join();
            }
        } join{stop, watcher};
        auto client = open_jack_input_client("tarvix-eager-in");
        ASSERT_TRUE(client.ok()) << client.error();
        auto input = (*client)->create_virtual(port, [](const uint8_t*, std::size_t) {});
        ASSERT_TRUE(input.ok()) << input.error();
        eventually([&] { return result.load() != 1; }, 5s);
        stop = true;
        watcher.join();
        if (result.load() != 0) ++refused;
    }
    EXPECT_EQ(refused, 0) << "of " << kRounds << " connections";
}

// With more senders connected than the input reads at a time, the one past
// the limit is logged, and read once a place frees.
TEST(JackInput, ASenderPastTheLimitIsLoggedAndReadOnceAPlaceFrees) {
    TV_REQUIRE_JACK_SERVER();
    auto log = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    const auto logger = lib::log::get(lib::log::kTargetMidi);
    logger->sinks().push_back(log);
    struct Unhook {
        std::shared_ptr<spdlog::logger> logger;
        ~Unhook() { logger->sinks().pop_back(); }
    } unhook{logger};

    // Notes arrive counted by velocity, which tells the senders apart.
    static std::array<std::atomic<int>, 128> seen{};
    for (auto& s : seen) s = 0;
    auto client = open_jack_input_client("tarvix-crowded-in");
    ASSERT_TRUE(client.ok()) << client.error();
    auto input = (*client)->create_virtual("Crowded In", [](const uint8_t* b, std::size_t n) {
        if (n == 3 && b[0] == 0x90) seen[b[2] & 0x7F].fetch_add(1);
    });
    ASSERT_TRUE(input.ok()) << input.error();

    constexpr int kSenders = 17;
    std::vector<std::unique_ptr<tests::support::JackMidiSender>> senders;
    for (int k = 0; k < kSenders; ++k) {
        senders.push_back(
            std::make_unique<tests::support::JackMidiSender>("tarvix-crowd-" + std::to_string(k), "Crowd Out"));
        ASSERT_TRUE(senders.back()->error().empty()) << senders.back()->error();
        ASSERT_EQ(senders.back()->connect_to("Crowded In", 5000ms), "") << k;
    }
    // Each of the first sixteen is read.
    auto reaches = [&](int k, std::chrono::milliseconds limit) {
        const auto velocity = static_cast<uint8_t>(k + 1);
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (!senders[k]->play({{0x90, 60, velocity}}, 10s)[0]) return false;
            if (eventually([&] { return seen[velocity].load() > 0; }, limit / 10)) return true;
        }
        return false;
    };
    for (int k = 0; k < kSenders - 1; ++k) EXPECT_TRUE(reaches(k, 4000ms)) << k;
    EXPECT_FALSE(reaches(kSenders - 1, 1000ms)) << "the seventeenth sender was read at once";
    const bool logged = eventually(
        [&] {
            for (const auto& line : log->last_formatted())
                if (line.find("17 senders connected to 'Crowded In'") != std::string::npos) return true;
            return false;
        },
        5s);
    EXPECT_TRUE(logged) << "the sender past the limit was not logged";

    senders[3].reset(); // its port leaves with its client
    EXPECT_TRUE(reaches(kSenders - 1, 5000ms)) << "the waiting sender was not read once a place freed";
}

// A port listed at one position and moved by another port leaving before
// the connect is connected all the same, input and output alike: it is
// found again by its name. The server may hand freed port slots to the
// peer's ports in any order (other clients come and go on a shared
// server), so of each pair the one listed first is the one that leaves.
TEST(JackPorts, APortMovedSinceItWasListedIsConnectedByItsName) {
    TV_REQUIRE_JACK_SERVER();
    jack_status_t status{};
    jack_client_t* peer = jack_client_open("tarvix-moving-peer", JackNoStartServer, &status);
    ASSERT_NE(peer, nullptr);
    const std::array<std::string, 2> out_names{"Moving Out A", "Moving Out B"};
    const std::array<std::string, 2> in_names{"Moving In A", "Moving In B"};
    std::array<jack_port_t*, 2> out_ports{};
    std::array<jack_port_t*, 2> in_ports{};
    for (std::size_t k = 0; k < 2; ++k) {
        out_ports[k] = jack_port_register(peer, out_names[k].c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        in_ports[k] = jack_port_register(peer, in_names[k].c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        ASSERT_NE(out_ports[k], nullptr);
        ASSERT_NE(in_ports[k], nullptr);
    }
    PeerOutputs<2> peer_outputs;
    for (std::size_t k = 0; k < 2; ++k) peer_outputs.ports[k] = out_ports[k];
    peer_outputs.serve(peer);
    ASSERT_EQ(jack_activate(peer), 0);
    auto index_of = [](const PortNames& names, const std::string& name) {
        for (std::size_t k = 0; k < names.size(); ++k)
            if (names[k] && *names[k] == name) return k;
        return names.size();
    };
    // Of a pair listed in `names`, the position of the one listed first.
    auto first_of = [&](const PortNames& names, const std::array<std::string, 2>& pair) -> std::size_t {
        const std::size_t a = index_of(names, pair[0]);
        const std::size_t b = index_of(names, pair[1]);
        return a < b ? 0 : 1;
    };

    auto in = open_jack_input_client("tarvix-moving-in");
    ASSERT_TRUE(in.ok()) << in.error();
    const PortNames inputs = (*in)->ports();
    const std::size_t out_leaving = first_of(inputs, out_names);
    const std::string& staying_out_name = out_names[1 - out_leaving];
    const std::size_t staying_out = index_of(inputs, staying_out_name);
    ASSERT_LT(staying_out, inputs.size());
    ASSERT_LT(index_of(inputs, out_names[out_leaving]), staying_out);

    auto ports = make_rtmidi_ports();
    auto out = ports->output_client("tarvix-moving-out");
    ASSERT_TRUE(out.ok()) << out.error();
    const PortNames outputs = (*out)->ports();
    const std::size_t in_leaving = first_of(outputs, in_names);
    const std::string& staying_in_name = in_names[1 - in_leaving];
    const std::size_t staying_in = index_of(outputs, staying_in_name);
    ASSERT_LT(staying_in, outputs.size());
    ASSERT_LT(index_of(outputs, in_names[in_leaving]), staying_in);

    peer_outputs.forget(out_leaving);
    jack_port_unregister(peer, out_ports[out_leaving]);
    jack_port_unregister(peer, in_ports[in_leaving]);
    const std::string gone_out = out_names[out_leaving];
    const std::string gone_in = in_names[in_leaving];
    ASSERT_TRUE(eventually([&] { return index_of((*in)->ports(), gone_out) == (*in)->ports().size(); }, 5s));
    ASSERT_TRUE(eventually([&] { return index_of((*out)->ports(), gone_in) == (*out)->ports().size(); }, 5s));
    auto input = (*in)->connect(staying_out, staying_out_name, "tarvix-moving-cb", [](const uint8_t*, std::size_t) {});
    EXPECT_TRUE(input.ok()) << input.error();
    auto output = (*out)->connect(staying_in, staying_in_name, "tarvix-moving-send");
    EXPECT_TRUE(output.ok()) << output.error();
    input = core::err("closed");
    output = core::err("closed");
}
