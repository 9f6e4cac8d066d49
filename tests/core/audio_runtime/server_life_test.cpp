// A JACK server of the test's own is stopped (SIGTERM, SIGKILL) and started
// again after random gaps, or stalled (SIGSTOP), under a runtime that plays
// loops and records: after each return the loops sound again, every take is
// a valid WAV holding what was recorded up to its outage, and every outage
// is told as lost, then restored. TARVIX_JACK_RESTARTS sets the number of
// restarts (a few by default).
#include "core/audio_runtime/runtime.hpp"
#include "core/recording_event/recording_event.hpp"
#include "dsp/mixer/cloud_stats.hpp"
#include "dsp/recorder/bus.hpp"
#include "platform/audio/rtaudio_host.hpp"
#include "platform/jack/server.hpp"
#include "tests/support/audio_fixtures.hpp"
#include "tests/support/jack_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>

namespace core::audio_runtime {
namespace {

namespace ac = core::audio_command;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultRestarts = 6;

int restarts() {
    const char* n = std::getenv("TARVIX_JACK_RESTARTS");
    return n && std::atoi(n) > 0 ? std::atoi(n) : kDefaultRestarts;
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Polls every 10 ms until `done` or `limit` (a give-up, not a deadline).
bool eventually(const std::function<bool()>& done, Clock::duration limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// What the runtime told the interface.
struct Told {
    std::mutex m;
    int lost = 0;
    int restored = 0;
    std::vector<SampleRateChangeEvent> rate_changes;
    std::vector<AudioStartFailedEvent> start_failures;

    int lost_count() {
        std::lock_guard lock(m);
        return lost;
    }
    int restored_count() {
        std::lock_guard lock(m);
        return restored;
    }
};

// The test's own dummy server, started and stopped from the test's thread.
class Server {
public:
    explicit Server(std::string name) : name_(std::move(name)) {}
    // Stopped cleanly: jackd frees the table entry of a killed server only
    // when a server of the same name starts again.
    ~Server() { stop(SIGTERM); }
    bool start() {
        pid_ = tests::support::start_jack_server(name_, "48000");
        if (pid_ <= 0) return false;
        // A cycle shows the driver and ports are in place; the clock is a
        // client like the runtime's, opened where they are.
        return eventually(
            [&] {
                bool cycles = false;
                (void)platform::jack::run_serialised(
                    [&] {
                        tests::support::JackFrameClock clock;
                        for (int i = 0; i < 50 && clock.error().empty() && clock.frames() == 0; ++i)
                            std::this_thread::sleep_for(10ms);
                        cycles = clock.error().empty() && clock.frames() > 0;
                    },
                    10s);
                return cycles;
            },
            20s);
    }
    void stop(int signal) {
        if (pid_ <= 0) return;
        if (signal == SIGKILL || signal == SIGTERM) {
            ::kill(pid_, SIGCONT);
        }
        ::kill(pid_, signal);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool stall() const { return tests::support::stall_process(pid_); }
    void resume() const { ::kill(pid_, SIGCONT); }

private:
    std::string name_;
    pid_t pid_ = -1;
};

// A listener on the current server, opened and closed where the runtime
// opens its clients.
class Ears {
public:
    Ears() {
        (void)platform::jack::run_serialised([&] { listener_ = std::make_shared<tests::support::JackListener>(); },
                                             10s);
    }
    ~Ears() {
        if (listener_) platform::jack::run_serialised_later([l = std::move(listener_)]() mutable { l.reset(); });
    }
    // Whether the runtime's output reaches the server: its ports connected
    // to the listener and a sample of the loops heard.
    bool hear_loops(Clock::duration limit) {
        if (!listener_) {
            heard_ = "the listener did not open within its budget";
            return false;
        }
        if (!listener_->error().empty()) {
            heard_ = listener_->error();
            return false;
        }
        int ports = 0;
        bool answered = false;
        float peak = 0.0f;
        const bool heard = eventually(
            [&] {
                answered = platform::jack::run_serialised([&] { ports = listener_->listen_to("Tarvix"); }, 5s);
                peak = listener_->take_peak();
                return ports > 0 && peak > 0.01f;
            },
            limit);
        heard_ = "last look: " + std::string(answered ? "" : "the client thread did not answer; ") +
                 std::to_string(ports) + " ports connected, peak " + std::to_string(peak);
        return heard;
    }
    // What the last hear_loops saw.
    const std::string& heard() const { return heard_; }

private:
    std::string heard_;
    std::shared_ptr<tests::support::JackListener> listener_;
};

struct Rig {
    tests::support::TempDir dir;
    std::ofstream log{dir.file("runtime.log")};
    Told told;
    std::pair<AudioCommandSender, AudioCommandReceiver> channel = audio_command_channel();
    std::pair<dsp::recorder::EventSender, dsp::recorder::EventReceiver> recording = lib::unbounded<RecordingEvent>();

    Rig() {
        auto tone = std::make_shared<audio_io::AudioData>();
        tone->mid.resize(48000);
        for (std::size_t i = 0; i < tone->mid.size(); ++i)
            tone->mid[i] = 0.5f * std::sin(0.03f * static_cast<float>(i));
        tone->side.assign(tone->mid.size(), 0.0f);
        tone->sample_rate = 48000;
        RuntimeEnv env;
        env.host = std::shared_ptr<platform::audio::AudioHost>(platform::audio::make_rtaudio_host());
        env.err = &log;
        env.out = &log;
        env.decode = [tone](const std::string&) -> core::Result<audio_io::AudioDataPtr> {
            return audio_io::AudioDataPtr(tone);
        };
        env.emit_output_lost = [this](const AudioOutputLostEvent&) {
            std::lock_guard lock(told.m);
            ++told.lost;
        };
        env.emit_output_restored = [this](const AudioOutputRestoredEvent&) {
            std::lock_guard lock(told.m);
            ++told.restored;
        };
        env.emit_rate_change = [this](const SampleRateChangeEvent& e) {
            std::lock_guard lock(told.m);
            told.rate_changes.push_back(e);
        };
        env.emit_start_failed = [this](const AudioStartFailedEvent& e) {
            std::lock_guard lock(told.m);
            told.start_failures.push_back(e);
        };
        dsp::recorder::RecorderBus bus(recording.first);
        start_audio_runtime(std::move(channel.second), channel.first, bus, recording.first, bus.control(),
                            std::make_shared<dsp::mixer::CloudStats>(), std::move(env));
    }

    // The loops stop before the rig goes: nothing the runtime does later
    // reaches it.
    ~Rig() {
        (void)channel.first.send(ac::StopLoops{});
        (void)channel.first.send(ac::StartRecording{dir.file("mark.wav")});
        for (auto e = next_event(30s); e; e = next_event(30s))
            if (e->kind == RecordingEvent::Kind::Stopped && e->path == dir.file("mark.wav")) return;
        ADD_FAILURE() << "the runtime did not apply the stop";
        std::_Exit(1);
    }

    void send(AudioCommand c) { ASSERT_TRUE(channel.first.send(std::move(c)).ok()); }

    // The next "stopped" or "started" event (progress is skipped).
    std::optional<RecordingEvent> next_event(Clock::duration limit) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            auto e = recording.second.recv_for(until - Clock::now());
            if (e && e->kind != RecordingEvent::Kind::Progress) return e;
        }
        return std::nullopt;
    }

    void play_loops() {
        send(ac::LoadSourceSlot{0, "tone.wav", {{0, 24000}, {24000, 48000}}, {}, {}, {}, false, true});
        send(ac::SetLoopLevels{{1.0f, 1.0f}});
    }
};

// A take is a valid WAV: its header's sizes match the file, which holds
// sound, at most as much as ran between its start and its outage.
void expect_whole_take(const std::string& path, Clock::duration ran) {
    std::vector<std::uint8_t> b;
    // The writer closes the file after the stop it was sent.
    eventually(
        [&] {
            b = read_bytes(path);
            return b.size() > 44 && u32_at(b, 40) == b.size() - 44;
        },
        10s);
    ASSERT_GT(b.size(), 44u) << path;
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 12), "WAVE");
    EXPECT_EQ(u32_at(b, 4), b.size() - 8) << path;
    EXPECT_EQ(u32_at(b, 40), b.size() - 44) << path;
    EXPECT_EQ(u32_at(b, 24), 48000u);
    const double seconds = static_cast<double>(b.size() - 44) / (6.0 * 48000.0);
    // A dummy driver that fell behind runs the cycles it missed at once: a
    // take may hold a little more than the wall clock saw.
    EXPECT_LE(seconds, std::chrono::duration<double>(ran).count() + 1.0) << path;
    bool sound = false;
    for (std::size_t i = 44; i + 2 < b.size() && !sound; i += 3) sound = b[i + 2] != 0 && b[i + 2] != 0xFF;
    EXPECT_TRUE(sound) << path << " holds only silence";
}

TEST(ServerLife, RestartsWhileLoopsPlayAndATakeRecords) {
    TV_REQUIRE_JACKD();
    Server server(tests::support::use_own_jack_server("restart"));
    ASSERT_TRUE(server.start()) << "the JACK dummy server did not start";
    Rig rig;
    rig.play_loops();
    const auto seed = static_cast<std::uint32_t>(std::random_device{}());
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> gap_ms(200, 5000), record_ms(200, 800), kill_kind(0, 1);
    const int n = restarts();
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE("restart " + std::to_string(i + 1) + " of " + std::to_string(n) + ", seed " +
                     std::to_string(seed));
        {
            Ears ears;
            ASSERT_TRUE(ears.hear_loops(30s)) << "the loops do not sound (" << ears.heard() << ")";
        }
        const std::string take = rig.dir.file("take-" + std::to_string(i) + ".wav");
        rig.send(ac::StartRecording{take});
        auto started = rig.next_event(20s);
        ASSERT_TRUE(started) << "no answer to the take";
        ASSERT_EQ(started->kind, RecordingEvent::Kind::Started) << started->reason;
        const auto take_start = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(record_ms(random)));

        const int lost_before = rig.told.lost_count();
        const int sig = kill_kind(random) ? SIGKILL : SIGTERM;
        server.stop(sig);
        auto stopped = rig.next_event(20s);
        const auto ran = Clock::now() - take_start;
        ASSERT_TRUE(stopped) << "the take was not closed at the outage (signal " << sig << ")";
        EXPECT_EQ(*stopped, RecordingEvent::output_lost(take));
        EXPECT_TRUE(eventually([&] { return rig.told.lost_count() == lost_before + 1; }, 20s));
        expect_whole_take(take, ran);

        std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms(random)));
        ASSERT_TRUE(server.start()) << "the JACK dummy server did not start again";
        ASSERT_TRUE(eventually([&] { return rig.told.restored_count() == rig.told.lost_count(); }, 30s))
            << "lost " << rig.told.lost_count() << ", restored " << rig.told.restored_count();
        // Nothing more reached the closed take.
        const auto size = read_bytes(take).size();
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(read_bytes(take).size(), size);
    }
    Ears ears;
    EXPECT_TRUE(ears.hear_loops(30s)) << "the loops do not sound after the last restart (" << ears.heard() << ")";
    std::lock_guard lock(rig.told.m);
    EXPECT_EQ(rig.told.lost, n);
    EXPECT_EQ(rig.told.restored, n);
    EXPECT_TRUE(rig.told.rate_changes.empty());
    EXPECT_TRUE(rig.told.start_failures.empty()) << rig.told.start_failures.front().error;
}

// A stalled server: probes give up within their budget (and at once while
// one is stuck), the runtime goes on applying commands, and once the server
// runs again the loops sound again.
TEST(ServerLife, AStalledServerHoldsNothingUp) {
    TV_REQUIRE_JACKD();
    Server server(tests::support::use_own_jack_server("life-stall"));
    ASSERT_TRUE(server.start()) << "the JACK dummy server did not start";
    Rig rig;
    rig.play_loops();
    {
        Ears ears;
        ASSERT_TRUE(ears.hear_loops(30s)) << "the loops do not sound (" << ears.heard() << ")";
    }
    ASSERT_TRUE(server.stall()) << "the JACK server did not stop";
    const auto t0 = Clock::now();
    EXPECT_FALSE(platform::jack::server_running(1s));
    EXPECT_LT(Clock::now() - t0, 5s);
    const auto t1 = Clock::now();
    EXPECT_FALSE(platform::jack::server_running(1s));
    EXPECT_LT(Clock::now() - t1, 5s);
    // The runtime answers a take while the server is stalled.
    rig.send(ac::StartRecording{rig.dir.file("stalled.wav")});
    EXPECT_TRUE(rig.next_event(20s)) << "the runtime did not apply the take";
    EXPECT_TRUE(eventually([&] { return rig.told.lost_count() == 1; }, 20s));
    server.resume();
    EXPECT_TRUE(eventually([&] { return rig.told.restored_count() == rig.told.lost_count(); }, 30s));
    Ears ears;
    EXPECT_TRUE(ears.hear_loops(30s)) << "the loops do not sound after the stall (" << ears.heard() << ")";
}

} // namespace
} // namespace core::audio_runtime
