// The real service on a JACK server with an RtMidi peer and libjack senders
// (TARVIX_TEST_JACK).
#include "midi/records.hpp"
#include "midi/service.hpp"
#include "platform/midi/ports.hpp"
#include "support.hpp"
#include "tests/support/jack_midi_sender.hpp"
#include "tests/support/jack_server.hpp"

#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <set>

using namespace midi;
using namespace std::chrono_literals;

namespace {

struct Peer {
    RtMidiOut out{RtMidi::UNIX_JACK, "tarvix-peer-out"};
    RtMidiIn in{RtMidi::UNIX_JACK, "tarvix-peer-in"};
    std::mutex mutex;
    std::vector<std::vector<unsigned char>> received;
    Peer() {
        out.openVirtualPort("Peer Out");
        in.setCallback(
            [](double, std::vector<unsigned char>* m, void* self) {
                auto* p = static_cast<Peer*>(self);
                std::lock_guard lock(p->mutex);
                p->received.push_back(*m);
            },
            this);
        in.openVirtualPort("Peer In");
    }
    void send(std::vector<unsigned char> m) { out.sendMessage(&m); }
};

} // namespace

TEST(MidiOnJack, ServiceWithAPeer) {
    TV_REQUIRE_JACK_SERVER();
    midi_test::App app;
    std::atomic<int> controls{0};
    std::atomic<float> last_value{-1.0f};
    MidiService service(
        [&](const ControlChange& c) {
            last_value = c.value;
            controls.fetch_add(1);
            return true;
        },
        app.app, platform::midi::make_rtmidi_ports());
    ASSERT_TRUE(service.status().running);
    ASSERT_TRUE(service.status().output_running);
    Peer peer;

    auto inputs = service.list_inputs();
    ASSERT_TRUE(inputs.ok()) << inputs.error();
    auto outputs = service.list_outputs();
    ASSERT_TRUE(outputs.ok()) << outputs.error();
    auto names = [](const std::vector<MidiPortDevice>& list) {
        std::vector<std::string> out;
        for (std::size_t k = 1; k < list.size(); ++k) out.push_back(list[k].name);
        return out;
    };
    for (const auto& n : names(*inputs)) EXPECT_FALSE(is_own_port(n)) << n;
    for (const auto& n : names(*outputs)) EXPECT_FALSE(is_own_port(n)) << n;
    EXPECT_NE(std::find(names(*inputs).begin(), names(*inputs).end(), "Peer Out"), names(*inputs).end());
    const auto out_names = names(*outputs);
    EXPECT_NE(std::find(out_names.begin(), out_names.end(), "Peer In"), out_names.end());

    ASSERT_TRUE(service.start_input("Peer Out").ok());
    EXPECT_EQ(service.status().active_input->name, "Peer Out");

    // 96 clocks at 120 BPM. The server's frames against the wall clock show
    // whether its cycles ran on time: the ticks reach the service in the
    // cycle after they are sent, so a late cycle moves a tick as much as a
    // late sender does.
    tests::support::JackFrameClock server;
    ASSERT_TRUE(server.error().empty()) << server.error();
    auto t = std::chrono::steady_clock::now();
    auto late = std::chrono::nanoseconds(0); // the sender's own worst lateness
    std::chrono::steady_clock::time_point judged_from;
    std::uint64_t frames_from = 0;
    double lag_min = 0.0, lag_max = 0.0; // wall time minus the server's time, s
    for (int k = 0; k < 96; ++k) {
        t += std::chrono::nanoseconds(20'833'333);
        std::this_thread::sleep_until(t);
        const auto now = std::chrono::steady_clock::now();
        late = std::max(late, now - t);
        peer.send({0xF8});
        if (k == 23) { // only what follows the first beat is checked
            // The first tempo waits for the server's cycles, which a loaded machine delays.
            ASSERT_TRUE(app.sink->wait_for("midi_clock_bpm", 1, std::chrono::milliseconds(10000)));
            app.sink->clear();
            judged_from = std::chrono::steady_clock::now();
            frames_from = server.frames();
        } else if (k > 23) {
            const double wall = std::chrono::duration<double>(now - judged_from).count();
            const double lag = wall - static_cast<double>(server.frames() - frames_from) / server.sample_rate();
            lag_min = k == 24 ? lag : std::min(lag_min, lag);
            lag_max = k == 24 ? lag : std::max(lag_max, lag);
        }
    }
    std::this_thread::sleep_for(50ms);
    auto bpms = app.sink->payloads("midi_clock_bpm");
    // A loaded machine makes the sender or the server unsteady; the tempo is
    // only judged when the ticks left on time and every cycle ran within a
    // period and 2 ms of its time.
    const double cycle_jitter = lag_max - lag_min - static_cast<double>(server.period()) / server.sample_rate();
    if (late > 2ms || cycle_jitter > 0.002) {
        std::cout << "sender late by " << late.count() / 1e6 << " ms, server cycles by " << cycle_jitter * 1e3
                  << " ms; tempo not judged\n";
        bpms.clear();
    }
    for (std::size_t k = 0; k < bpms.size(); ++k) {
        const float bpm = core::json::from_text<MidiClockBpmEvent>(bpms[k]).value().bpm;
        // Ticks reach the worker quantised to the server period (5.3 ms here).
        EXPECT_NEAR(bpm, 120.0f, 6.0f) << k;
    }

    // Learn by controller, then the controller drives the bound target.
    // A starved server may drop the message: the learn then times out and is
    // armed again (a lost message drives nothing).
    std::string learned;
    for (int attempt = 0; attempt < 3; ++attempt) {
        app.sink->clear();
        ASSERT_TRUE(service.begin_learn_with_options({MidiTarget::Kind::CloudDensity, 0}, false).ok());
        peer.send({0xB0, 0x14, 0x7F});
        ASSERT_TRUE(app.sink->wait_for("midi_learn_result", 1, 4000ms));
        learned = app.sink->payloads("midi_learn_result")[0];
        if (learned.find(R"("state":"timeout")") == std::string::npos) break;
    }
    EXPECT_EQ(learned, R"({"state":"captured","target":{"kind":"cloud_density"},"cc":20,"channel":0})");
    for (int i = 0; i < 200 && controls.load() == 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(controls.load(), 1);
    EXPECT_EQ(last_value.load(), 1.0f);

    // A note reaches the peer.
    ASSERT_TRUE(service.start_output("Peer In").ok());
    ASSERT_TRUE(service.status().output_running);
    // A note sent before the new connection is live is lost: send until one
    // arrives.
    std::vector<unsigned char> first;
    for (int i = 0; i < 40 && first.empty(); ++i) {
        ASSERT_TRUE(service.send_note(60, 100, std::nullopt, std::nullopt).ok());
        std::this_thread::sleep_for(50ms);
        std::lock_guard lock(peer.mutex);
        if (!peer.received.empty()) first = peer.received.front();
    }
    // A server starved by a loaded machine may drop its clients' traffic.
    if (first.empty() && late > 2ms)
        std::cout << "no note arrived on a loaded server; not judged\n";
    else
        EXPECT_EQ(first, (std::vector<unsigned char>{0x90, 0x3C, 0x64}));

    // What closing an active client costs on this server now: jackd2 waits
    // for a cycle to take it out of its graph and tells every other client,
    // which a server shared by a whole test run has many of.
    auto own = std::make_unique<tests::support::JackFrameClock>();
    ASSERT_EQ(own->error(), "");
    const auto close_from = std::chrono::steady_clock::now();
    own.reset();
    const auto close_cost = std::chrono::steady_clock::now() - close_from;
    const auto before = std::chrono::steady_clock::now();
    service.stop_input();
    // The worker ends within one 25 ms receive; closing the JACK port adds
    // the server's round trip, which a loaded machine stretches.
    EXPECT_LT(std::chrono::steady_clock::now() - before, (late > 2ms ? 1000ms : 60ms) + close_cost);
}

// Garbage from other JACK clients, events of 1 to 8 random bytes, one per
// frame, as many as each cycle's buffer takes, on every kind of input: the
// own virtual port a sender connects to, a sender's port opened by the
// service, and the virtual port with two senders at once, whose buffers the
// server mixes. The input keeps running, and a note sent amid the garbage
// and one sent after it (and after an unended system exclusive) both come
// through. TARVIX_MIDI_BURSTS="SEEDS EVENTS" runs more and longer bursts.
//
// On a server of its own: the bursts are garbage to any other input of the
// name, and the input told apart below could be another process's, opened
// at the same moment, on a server shared with other tests.
TEST(MidiOnJack, RandomBurstsLeaveTheInputWorking) {
    TV_REQUIRE_JACKD();
    const tests::support::OwnJackServer own_server("midi-bursts"); // stopped after every client below
    ASSERT_EQ(own_server.error(), "");
    unsigned seeds = 9;
    std::size_t events = 4096;
    if (const char* knob = std::getenv("TARVIX_MIDI_BURSTS")) {
        ASSERT_EQ(std::sscanf(knob, "%u %zu", &seeds, &events), 2) << knob;
    }
    tests::support::JackMidiSender sender("tarvix-burst", "Burst Out");
    tests::support::JackMidiSender second("tarvix-burst-2", "Burst Out 2");
    ASSERT_TRUE(sender.error().empty()) << sender.error();
    ASSERT_TRUE(second.error().empty()) << second.error();
    // Should another process reach this server, its virtual input has the
    // same name: the senders connect to the one this service opened, the one
    // not there before it opened.
    auto virtual_inputs = [&] {
        const auto names = sender.inputs_named(std::string(kVirtualInName));
        return std::set<std::string>(names.begin(), names.end());
    };
    std::set<std::string> foreign = virtual_inputs();
    std::string own;
    auto find_own = [&] {
        own.clear();
        for (int i = 0; i < 300; ++i) {
            std::vector<std::string> mine;
            for (const auto& n : virtual_inputs())
                if (!foreign.count(n)) mine.push_back(n);
            if (mine.size() == 1) own = mine.front();
            if (!mine.empty()) return; // more than one: another process opened one meanwhile
            std::this_thread::sleep_for(10ms);
        }
    };
    midi_test::App app;
    MidiService service([](const ControlChange&) { return true; }, app.app, platform::midi::make_rtmidi_ports());
    ASSERT_TRUE(service.status().running);
    find_own(); // the virtual input the service opened as it started
    ASSERT_GT(sender.period(), 0u);
    tests::support::JackFrameClock server;
    ASSERT_TRUE(server.error().empty()) << server.error();

    auto arrived = [&](const std::string& payload, std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        do {
            for (const auto& p : app.sink->payloads("midi_note_segment_trigger"))
                if (p == payload) return true;
            std::this_thread::sleep_for(5ms);
        } while (std::chrono::steady_clock::now() < end);
        return false;
    };
    // A third of the seeds each, the input opened once for each third: other
    // tests on the server see its ports come and go less.
    enum class Input { Own, Senders, OwnWithTwo };
    const char* names[] = {"the virtual input", "the sender's port", "the virtual input with two senders"};
    std::optional<Input> opened;
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        const auto input = static_cast<Input>((seed - 1) * 3 / seeds);
        SCOPED_TRACE("seed " + std::to_string(seed) + " on " + names[static_cast<int>(input)]);
        if (opened != input) {
            foreign = virtual_inputs();
            foreign.erase(own);
            ASSERT_TRUE(service.start_input(input == Input::Senders ? "Burst Out" : std::string(kVirtualInId)).ok());
            opened = input;
            if (input != Input::Senders) find_own();
        }
        // The service's own input when it was told apart, else the first of the name.
        const std::string target = own.empty() ? std::string(kVirtualInName) : own;
        // A loaded machine can starve the server, which then skips cycles
        // and drops clients it finds late: their traffic is lost, and what
        // arrives is only judged when the server kept time and every client.
        // Each burst is sent all the same.
        const auto wall_from = std::chrono::steady_clock::now();
        const std::uint64_t frames_from = server.frames();
        auto starved = [&] {
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_from).count();
            const double late = wall - static_cast<double>(server.frames() - frames_from) / server.sample_rate();
            if (late <= 0.25 && !sender.dropped() && !second.dropped()) return false;
            std::cout << "seed " << seed << ": the server ran " << late << " s late"
                      << (sender.dropped() || second.dropped() ? " and dropped a sender" : "")
                      << "; its traffic is not judged\n";
            return true;
        };
        if (input != Input::Senders) {
            if (!sender.connect_to(target, 5000ms).empty() ||
                (input == Input::OwnWithTwo && !second.connect_to(target, 5000ms).empty())) {
                if (starved()) continue;
                FAIL() << "a sender cannot connect to the virtual input";
            }
        }
        const auto note = static_cast<uint8_t>(seed % 128);
        const std::string trigger = R"({"slot":0,"note":)" + std::to_string(note) + R"(,"velocity":)";
        // A new connection reaches the input's client a moment later (on a
        // loaded machine, cycles later): each sender sends until a note of
        // its own comes through.
        auto live = [&](tests::support::JackMidiSender& from, uint8_t velocity) {
            for (int attempt = 0; attempt < 50; ++attempt) {
                if (!from.play({{0x90, note, velocity}}, 10s)[0]) return false;
                if (arrived(trigger + std::to_string(velocity) + R"(,"channel":0})", 200ms)) return true;
            }
            return false;
        };
        if (!live(sender, 0x50) || (input == Input::OwnWithTwo && !live(second, 0x4F))) {
            if (!starved()) ADD_FAILURE() << "no note came through a new connection";
        }
        app.sink->clear();
        auto burst = tests::support::random_midi_events(seed, events);
        // Amid the garbage, at the start of a cycle, where it always fits.
        const std::size_t amid = burst.size() / 2 / sender.period() * sender.period();
        burst[amid] = {0x90, note, 0x51};
        // Shorter: after it the server mixes one full buffer with an empty one.
        const auto other = tests::support::random_midi_events(seed + 1000, events / 8);
        sender.start(burst);
        if (input == Input::OwnWithTwo) second.start(other);
        const auto written = sender.wait(60s);
        if (input == Input::OwnWithTwo) (void)second.wait(60s);
        // After a system exclusive start that never ends, the next status
        // byte starts a message of its own.
        const bool after_written = sender.play({{0xF0, 0x7D, 0x01}, {0x90, note, 0x52}}, 10s)[1];
        const bool amid_arrived = written[amid] && arrived(trigger + R"(81,"channel":0})");
        const bool after_arrived = after_written && arrived(trigger + R"(82,"channel":0})");
        EXPECT_TRUE(service.status().running);
        if ((!amid_arrived || !after_arrived) && starved()) continue;
        EXPECT_TRUE(written[amid]);
        EXPECT_TRUE(amid_arrived) << "the note amid the burst";
        EXPECT_TRUE(after_arrived) << "the note after the burst";
    }
}
