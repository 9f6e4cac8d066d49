// The MIDI service as start-up installs it, on JACK servers of the tests'
// own that stop, restart and stall under it.
#include "commands/midi/handlers.hpp"
#include "commands/midi/setup.hpp"
#include "commands/audio/args.hpp"
#include "core/audio_command/channel.hpp"
#include "globals/app_handle/app_handle.hpp"
#include "lib/dispatch/dispatcher.hpp"
#include "lib/dispatch/registry.hpp"
#include "midi/service.hpp"
#include "midi/service_cell.hpp"
#include "platform/jack/server.hpp"
#include "support.hpp"
#include "tests/support/jack_midi_sender.hpp"
#include "tests/support/jack_server.hpp"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <random>
#include <thread>

#include <sys/wait.h>

using namespace std::chrono_literals;

namespace {

using Cell = globals::Managed<midi::MidiServiceCell>;
using Clock = std::chrono::steady_clock;

// What `midi_status` would answer.
midi::MidiStatus status_of(const std::shared_ptr<globals::AppHandle>& app) {
    auto cell = app->state<Cell>();
    std::lock_guard lock(cell->mutex);
    return cell->value.service ? cell->value.service->status() : midi::MidiStatus{};
}

template <class F>
bool eventually(F&& ok, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!ok()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// libjack1 breaks when clients of one process are opened and closed from
// several threads at once: the test's own clients open and close under the
// lock the process's JACK client thread holds around each of its jobs.
template <class F>
auto serialised(F&& f) {
    std::lock_guard lock(platform::jack::client_lock());
    return f();
}

// Whether the server lists a port named `client:port` with that port part
// within `limit`: jackd2 shows a new port to other clients from its next
// cycle on. One client looks for the whole wait.
bool server_shows_port(const std::string& port, std::chrono::milliseconds limit) {
    std::lock_guard lock(platform::jack::client_lock());
    jack_status_t status{};
    jack_client_t* client = jack_client_open("tarvix-lsp", JackNoStartServer, &status);
    if (!client) return false;
    const bool found = eventually(
        [&] {
            bool seen = false;
            if (const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, 0)) {
                for (const char** n = names; *n; ++n) {
                    const std::string name = *n;
                    const auto colon = name.find(':');
                    if (colon != std::string::npos && name.substr(colon + 1) == port) seen = true;
                }
                jack_free(names);
            }
            return seen;
        },
        limit);
    jack_client_close(client);
    return found;
}

// A server that has not come up is started once more: on a crowded machine
// jackd1 sometimes keeps a name's last server entry for a moment after it
// died, and the next server of that name gives up.
pid_t start_cycling_server(const std::string& name) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const pid_t pid = tests::support::start_jack_server(name, "48000");
        if (pid <= 0) return pid;
        if (serialised([] { return tests::support::jack_server_cycles(); })) return pid;
        tests::support::stop_jack_server(pid);
        std::this_thread::sleep_for(500ms);
    }
    return -1;
}

} // namespace

// After every restart, however the server went (SIGTERM or SIGKILL) and
// however long it stayed away, the virtual ports are back on the new server
// with no command sent: a note reaches the interface and a bound controller
// the engine. While the server is away `midi_status` shows both ports
// closed. TARVIX_MIDI_RESTARTS sets the number of restarts.
TEST(MidiFollowsJack, ANoteAndABoundCcArriveAfterEveryRestart) {
    TV_REQUIRE_JACKD();
    int restarts = 6;
    if (const char* knob = std::getenv("TARVIX_MIDI_RESTARTS")) restarts = std::atoi(knob);
    const std::string name = tests::support::use_own_jack_server("midi-follow");
    pid_t server = start_cycling_server(name);
    ASSERT_GT(server, 0) << "the JACK dummy server " << name << " did not start";

    midi_test::App app;
    auto [audio_tx, audio_rx] = core::audio_command_channel();
    commands::midi::manage_midi_service(app.app, audio_tx);
    ASSERT_TRUE(eventually([&] { return status_of(app.app).running && status_of(app.app).output_running; }, 10s));
    {
        auto cell = app.app->state<Cell>();
        std::lock_guard lock(cell->mutex);
        ASSERT_TRUE(
            cell->value.service
                ->set_bindings(
                    {{7, std::nullopt, {midi::MidiTarget::Kind::CloudDensity, 0}, std::nullopt, std::nullopt, false}})
                .ok());
    }

    std::mt19937 random(52);
    for (int round = 0; round <= restarts; ++round) {
        SCOPED_TRACE("after restart " + std::to_string(round));
        if (round > 0) {
            const int signal = round % 2 ? SIGKILL : SIGTERM;
            ::kill(server, signal);
            ::waitpid(server, nullptr, 0);
            EXPECT_TRUE(eventually(
                [&] {
                    const auto s = status_of(app.app);
                    return !s.running && !s.active_input && !s.output_running && !s.active_output;
                },
                10s))
                << "the status still shows the ports of a stopped server";
            std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(200, 3000)(random)));
            server = start_cycling_server(name);
            ASSERT_GT(server, 0) << "the JACK dummy server did not start again";
        }
        ASSERT_TRUE(eventually([&] { return status_of(app.app).running && status_of(app.app).output_running; }, 20s))
            << "the ports did not come back";
        const auto s = status_of(app.app);
        EXPECT_EQ(s.active_input->id, "virtual:tarvix-midi-in");
        EXPECT_EQ(s.active_output->id, "virtual:tarvix-midi-out");
        EXPECT_TRUE(server_shows_port("Tarvix Midi In", 5s));
        EXPECT_TRUE(server_shows_port("Tarvix Midi Out", 5s));

        auto made = serialised(
            [] { return std::make_unique<tests::support::JackMidiSender>("tarvix-follow-sender", "Follow Out"); });
        struct Closing {
            std::unique_ptr<tests::support::JackMidiSender> sender;
            ~Closing() {
                serialised([&] {
                    sender.reset();
                    return 0;
                });
            }
        } closing{std::move(made)};
        tests::support::JackMidiSender& sender = *closing.sender;
        ASSERT_TRUE(sender.error().empty()) << sender.error();
        ASSERT_EQ(sender.connect_to("Tarvix Midi In", 5000ms), "");
        const auto note = static_cast<std::uint8_t>(40 + round % 80);
        const std::string trigger = R"({"slot":0,"note":)" + std::to_string(note) + R"(,"velocity":100,"channel":0})";
        // A new connection reaches the input's client a moment later.
        bool arrived = false;
        for (int attempt = 0; attempt < 50 && !arrived; ++attempt) {
            ASSERT_TRUE(sender.play({{0x90, note, 100}}, 10s)[0]);
            arrived = eventually(
                [&] {
                    for (const auto& p : app.sink->payloads("midi_note_segment_trigger"))
                        if (p == trigger) return true;
                    return false;
                },
                200ms);
        }
        EXPECT_TRUE(arrived) << "no note arrived";
        const auto value = static_cast<std::uint8_t>(round % 2 ? 127 : 0);
        ASSERT_TRUE(sender.play({{0xB0, 7, value}}, 10s)[0]);
        bool driven = false;
        const auto end = Clock::now() + 5s;
        while (!driven && Clock::now() < end) {
            auto command = audio_rx.recv_for(100ms);
            if (!command) continue;
            if (const auto* d = std::get_if<core::audio_command::SetCloudDensity>(&command->value))
                driven = d->density == (value ? 1.0f : 0.0f);
        }
        EXPECT_TRUE(driven) << "the bound controller did not reach the engine";
    }
    tests::support::stop_jack_server(server);
}

// A stopped server holds up the MIDI command that waits on it, and nothing
// else: the audio command sent after it answers within a second.
TEST(MidiFollowsJack, AnAudioCommandAnswersWithinASecondWhileTheServerIsStopped) {
    TV_REQUIRE_JACKD();
    const std::string name = tests::support::use_own_jack_server("midi-stall");
    const pid_t server = start_cycling_server(name);
    ASSERT_GT(server, 0) << "the JACK dummy server " << name << " did not start";

    midi_test::App app;
    auto [audio_tx, audio_rx] = core::audio_command_channel();
    commands::midi::manage_midi_service(app.app, audio_tx);
    ASSERT_TRUE(eventually([&] { return status_of(app.app).running; }, 10s));
    auto registry = std::make_shared<lib::Registry>([a = app.app] { return a; });
    registry->begin_area(lib::Area::Midi);
    commands::midi::register_handlers(*registry);
    // As the audio commands do: send one command to the engine and answer.
    registry->add<commands::audio::SetGlobalBpmArgs>(
        "set_global_bpm", [tx = audio_tx](const commands::audio::SetGlobalBpmArgs& a) -> core::Result<void> {
            if (!tx.send(core::audio_command::SetGlobalBpm{a.bpm}).ok()) return core::err("the engine is gone");
            return {};
        });
    lib::Dispatcher dispatcher(registry);

    ASSERT_TRUE(tests::support::stall_process(server)) << "the JACK server did not stop";
    std::promise<lib::CommandReply> midi_answer, audio_answer;
    ASSERT_TRUE(dispatcher.invoke({"midi_list_inputs", "{}", false},
                                  [&](lib::CommandReply r) { midi_answer.set_value(std::move(r)); }));
    ASSERT_TRUE(dispatcher.invoke({"set_global_bpm", R"({"bpm":100})", false},
                                  [&](lib::CommandReply r) { audio_answer.set_value(std::move(r)); }));
    auto audio = audio_answer.get_future();
    const bool answered = audio.wait_for(1s) == std::future_status::ready;
    ::kill(server, SIGCONT);
    EXPECT_TRUE(answered) << "the audio command waited behind the MIDI command";
    if (answered) {
        EXPECT_TRUE(audio.get().ok);
    }
    // The MIDI command answers too, once the server runs again or its wait ends.
    EXPECT_EQ(midi_answer.get_future().wait_for(30s), std::future_status::ready);
    tests::support::stop_jack_server(server);
}
