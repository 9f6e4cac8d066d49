// A recording while the output device goes away or changes its rate: the
// file is closed with sizes that match what was recorded, and playback goes
// on in a new engine with the levels it had.
#include "runtime_fixture.hpp"

#include "core/audio_runtime/reinit.hpp"

#include "tests/support/audio_fixtures.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace core::audio_runtime::testing {
namespace {

namespace ac = core::audio_command;
using namespace std::chrono_literals;

std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Hands the commands the engines sent themselves (StreamFailed) to the runtime.
void deliver_sent(RuntimeFixture& f) {
    while (auto c = f.channel.second.try_recv()) f.send(std::move(*c));
}

// The largest sample of the current stream over at most 3 s of real time;
// the schedulers run on their own clock.
float playing_peak(RuntimeFixture& f) {
    float peak = 0.0f;
    for (int k = 0; k < 600 && peak < 0.01f; ++k) {
        for (float v : f.host->last_stream()->pump_as<float>(240)) peak = std::fmax(peak, std::fabs(v));
        std::this_thread::sleep_for(5ms);
    }
    return peak;
}

TEST(RecordingFaults, DeviceLostOrRateChangedMidRecording) {
    struct Case {
        const char* name;
        std::uint32_t rate_after;
        std::function<void(RuntimeFixture&)> fault;
        std::vector<SampleRateChangeEvent> events;
        bool outage; // lost and restored are told, and the take's stop
    };
    const std::vector<Case> cases = {
        {"the device is lost and back at once",
         48000,
         [](RuntimeFixture& f) {
             f.host->last_stream()->inject_error("The output device is no longer available", true);
             deliver_sent(f);
         },
         {},
         true},
        {"the device is lost and back at once at 96 kHz",
         96000,
         [](RuntimeFixture& f) {
             f.host->script().config.sample_rate = 96000;
             f.host->last_stream()->inject_error("The output device is no longer available", true);
             deliver_sent(f);
             // The watcher's report of the same change comes after: nothing more to rebuild.
             f.send(ac::DeviceSampleRateChanged{48000, 96000});
         },
         {{48000, 96000, true}},
         true},
        {"48 to 96 kHz, found by the failing stream",
         96000,
         [](RuntimeFixture& f) {
             f.host->script().config.sample_rate = 96000;
             f.host->last_stream()->inject_error("device changed");
             deliver_sent(f);
         },
         {{48000, 96000, true}},
         false},
        {"48 to 96 kHz, found by the watcher",
         96000,
         [](RuntimeFixture& f) {
             f.host->script().config.sample_rate = 96000;
             f.send(ac::DeviceSampleRateChanged{48000, 96000});
         },
         {{48000, 96000, true}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tests::support::TempDir dir;
        const std::string take = dir.file("take.wav");
        RuntimeFixture f;
        f.files["a.wav"] = sine_audio(48000, 48000);
        f.files["b.wav"] = sine_audio(24000, 48000);
        f.send(f.load(0, "a.wav", 4));
        f.send(f.load(1, "b.wav", 2));
        f.send(ac::StartMulti{{MultiSourceSlot{0, "a.wav", f.load(0, "a.wav", 4).segments},
                               MultiSourceSlot{1, "b.wav", f.load(1, "b.wav", 2).segments}},
                              false});
        ASSERT_TRUE(f.state->engine);
        f.send(ac::SetLoopLevels{{0.0f, 0.9f, 0.0f, 0.0f, 0.0f, 0.7f}});
        auto* first = f.host->last_stream();
        // The engine's own cell: a new stream may reuse the old one's address.
        const auto first_running = f.state->engine->cells().running;
        f.send(ac::StartRecording{take});
        ASSERT_TRUE(f.state->recorder_control.recording());
        constexpr std::size_t kFrames = 9600; // 200 ms
        for (std::size_t k = 0; k < kFrames / 480; ++k) (void)first->pump(480);

        c.fault(f);

        // The recording ended with every frame rendered while it ran.
        EXPECT_FALSE(f.state->recorder_control.recording());
        std::vector<std::uint8_t> b;
        for (int i = 0; i < 3000; ++i) {
            b = read_bytes(take);
            if (b.size() == 44 + 6 * kFrames && u32_at(b, 40) == 6 * kFrames) break;
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(b.size(), 44 + 6 * kFrames);
        EXPECT_EQ(u32_at(b, 40), 6 * kFrames);
        EXPECT_EQ(u32_at(b, 4), 6 * kFrames + 36);
        EXPECT_EQ(u32_at(b, 24), 48000u);

        // Playback goes on: a new engine at the device's rate, the same levels.
        ASSERT_TRUE(f.state->engine);
        EXPECT_FALSE(f.state->engine->cells().running.same_cell(first_running));
        EXPECT_FALSE(first_running.load());
        EXPECT_EQ(f.state->engine->sample_rate(), c.rate_after);
        EXPECT_EQ(f.state->engine->segments().params.level_byte(1), 229);
        EXPECT_EQ(f.state->engine->segments().params.level_byte(5), 178);
        ASSERT_TRUE(f.state->engine->loudest());
        EXPECT_EQ(*f.state->engine->loudest(), 1u);
        EXPECT_GT(playing_peak(f), 0.01f);
        EXPECT_EQ(f.events, c.events);
        // Nothing more reaches the closed file.
        EXPECT_EQ(read_bytes(take).size(), 44 + 6 * kFrames);
        std::vector<RecordingEvent> stopped;
        while (auto e = f.recording.second.try_recv())
            if (e->kind == RecordingEvent::Kind::Stopped) stopped.push_back(*e);
        // However short, an outage is told and no take is cut silently.
        if (c.outage) {
            EXPECT_EQ(stopped, (std::vector<RecordingEvent>{RecordingEvent::output_lost(take)}));
            EXPECT_EQ(f.output_lost,
                      (std::vector<AudioOutputLostEvent>{{"The output device is no longer available", 48000}}));
            EXPECT_EQ(f.output_restored, (std::vector<AudioOutputRestoredEvent>{{c.rate_after}}));
        } else {
            EXPECT_TRUE(stopped.empty());
            EXPECT_TRUE(f.output_lost.empty());
            EXPECT_TRUE(f.output_restored.empty());
        }
    }
}

// A stream error that leaves the device in place (not a disconnection) at
// the same rate changes nothing, as before; a lost device with no engine
// running starts none.
TEST(RecordingFaults, OnlyALostDeviceRestartsAtTheSameRate) {
    RuntimeFixture f;
    f.files["a.wav"] = sine_audio(48000, 48000);
    f.send(f.load(0, "a.wav", 2, true));
    const auto before = f.state->engine->cells().running;
    f.send(f.failure("underrun", 48000, false));
    EXPECT_TRUE(f.state->engine->cells().running.same_cell(before));
    f.send(f.failure("gone", 48000, true));
    ASSERT_TRUE(f.state->engine);
    EXPECT_FALSE(f.state->engine->cells().running.same_cell(before));
    EXPECT_EQ(f.state->active_slot, 0);
    f.send(ac::StopLoops{});
    f.send(f.failure("gone", 48000, true));
    EXPECT_FALSE(f.state->engine);
    EXPECT_TRUE(f.events.empty());
}

// The device is gone when its loss is handled (a JACK server that stopped):
// the engine waits, the interface is told, the take that ran is closed with
// what it holds and no new one starts; the device is read again every
// 500 ms, and once it is back at the stream's rate the interface is told
// and the engine starts over with the levels it had. Back at another rate,
// the rebuild is the watcher's.
TEST(RecordingFaults, ALostDeviceThatComesBackLaterRestartsTheEngine) {
    tests::support::TempDir dir;
    const std::string take = dir.file("take.wav"), late = dir.file("late.wav");
    RuntimeFixture f;
    f.files["a.wav"] = sine_audio(48000, 48000);
    f.send(f.load(0, "a.wav", 2, true));
    f.send(ac::SetLoopLevels{{0.9f, 0.0f}});
    const auto before = f.state->engine->cells().running;
    f.send(ac::StartRecording{take});
    ASSERT_TRUE(f.state->recorder_control.recording());
    constexpr std::size_t kFrames = 4800; // 100 ms
    for (std::size_t k = 0; k < kFrames / 480; ++k) (void)f.host->last_stream()->pump(480);
    LogCapture log;
    f.host->script().has_device = false;
    f.host->last_stream()->inject_error("The output device is no longer available", true);
    deliver_sent(f);
    ASSERT_TRUE(f.state->lost_stream);
    EXPECT_TRUE(f.state->engine->cells().running.same_cell(before));
    EXPECT_EQ(f.output_lost, (std::vector<AudioOutputLostEvent>{{"The output device is no longer available", 48000}}));
    EXPECT_TRUE(f.output_restored.empty());
    // The take is closed with every frame rendered before the loss.
    EXPECT_FALSE(f.state->recorder_control.recording());
    std::vector<std::uint8_t> b;
    for (int i = 0; i < 3000; ++i) {
        b = read_bytes(take);
        if (b.size() == 44 + 6 * kFrames && u32_at(b, 40) == 6 * kFrames) break;
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(b.size(), 44 + 6 * kFrames);
    EXPECT_EQ(u32_at(b, 40), 6 * kFrames);
    // A take asked for while nothing renders fails as without an engine.
    f.send(ac::StartRecording{late});
    EXPECT_FALSE(f.state->recorder_control.recording());
    std::vector<RecordingEvent> refused;
    while (auto e = f.recording.second.try_recv())
        if (e->kind == RecordingEvent::Kind::Stopped) refused.push_back(*e);
    EXPECT_EQ(refused, (std::vector<RecordingEvent>{RecordingEvent::output_lost(take),
                                                    RecordingEvent::stopped("no_engine", late)}));
    const auto due = f.state->lost_stream->retry_at;

    retry_lost_stream(*f.state, due); // still gone
    ASSERT_TRUE(f.state->lost_stream);
    EXPECT_EQ(f.state->lost_stream->retry_at, due + 500ms);
    f.host->script().has_device = true;
    f.host->script().config.sample_rate = 44100;
    retry_lost_stream(*f.state, due + 499ms); // not due yet
    retry_lost_stream(*f.state, due + 500ms); // another rate: left to the watcher
    EXPECT_TRUE(f.state->engine->cells().running.same_cell(before));
    ASSERT_TRUE(f.state->lost_stream);
    EXPECT_EQ(f.state->lost_stream->retry_at, due + 1000ms);

    f.host->script().config.sample_rate = 48000;
    retry_lost_stream(*f.state, due + 1000ms);
    EXPECT_FALSE(f.state->lost_stream);
    ASSERT_TRUE(f.state->engine);
    EXPECT_FALSE(f.state->engine->cells().running.same_cell(before));
    EXPECT_EQ(f.state->engine->sample_rate(), 48000u);
    EXPECT_EQ(f.state->active_slot, 0);
    EXPECT_EQ(f.state->engine->segments().params.level_byte(0), 229);
    EXPECT_GT(playing_peak(f), 0.01f);
    EXPECT_TRUE(f.events.empty());
    EXPECT_EQ(f.output_lost.size(), 1u);
    EXPECT_EQ(f.output_restored, (std::vector<AudioOutputRestoredEvent>{{48000}}));
    EXPECT_TRUE(log.has("error [audio_stream/restart] output device back; restarting at 48000Hz")) << [&] {
        std::string all;
        for (const auto& l : log.lines()) all += l + "\n";
        return all;
    }();
}

// A device that comes back at another rate after its loss: the watcher's
// report rebuilds the engine at the new rate, after the return is told.
TEST(RecordingFaults, ALostDeviceBackAtAnotherRateIsRebuiltOnTheWatchersReport) {
    RuntimeFixture f;
    f.files["a.wav"] = sine_audio(48000, 48000);
    f.send(f.load(0, "a.wav", 2, true));
    f.host->script().has_device = false;
    f.host->last_stream()->inject_error("The output device is no longer available", true);
    deliver_sent(f);
    ASSERT_TRUE(f.state->lost_stream);
    f.host->script().has_device = true;
    f.host->script().config.sample_rate = 44100;
    f.send(ac::DeviceSampleRateChanged{48000, 44100});
    EXPECT_FALSE(f.state->lost_stream);
    ASSERT_TRUE(f.state->engine);
    EXPECT_EQ(f.state->engine->sample_rate(), 44100u);
    EXPECT_EQ(f.output_lost.size(), 1u);
    EXPECT_EQ(f.output_restored, (std::vector<AudioOutputRestoredEvent>{{44100}}));
    EXPECT_EQ(f.events, (std::vector<SampleRateChangeEvent>{{48000, 44100, true}}));
}

// What ends the wait for a lost device: a stopped engine, a replaced one,
// or the watcher's rebuild at another rate. The device coming back later
// then starts nothing.
TEST(RecordingFaults, AReplacedOrStoppedEngineNoLongerWaitsForItsDevice) {
    struct Case {
        const char* name;
        std::function<void(RuntimeFixture&)> change;
        bool engine_after;
    };
    const std::vector<Case> cases = {
        {"stopped", [](RuntimeFixture& f) { f.send(ac::StopLoops{}); }, false},
        {"replaced",
         [](RuntimeFixture& f) {
             f.host->script().has_device = true;
             f.send(ac::ActivateSourceSlot{0, 40});
         },
         true},
        {"rebuilt by the watcher",
         [](RuntimeFixture& f) {
             f.host->script().has_device = true;
             f.host->script().config.sample_rate = 44100;
             f.send(ac::DeviceSampleRateChanged{48000, 44100});
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeFixture f;
        f.files["a.wav"] = sine_audio(48000, 48000);
        f.send(f.load(0, "a.wav", 2, true));
        f.host->script().has_device = false;
        f.host->last_stream()->inject_error("The output device is no longer available", true);
        deliver_sent(f);
        ASSERT_TRUE(f.state->lost_stream);
        const auto due = f.state->lost_stream->retry_at;
        c.change(f);
        ASSERT_EQ(f.state->engine.has_value(), c.engine_after);
        const std::uint64_t id = f.state->engine_id;
        f.host->script().has_device = true;
        f.host->script().config.sample_rate = 48000;
        retry_lost_stream(*f.state, due);
        EXPECT_FALSE(f.state->lost_stream);
        EXPECT_EQ(f.state->engine.has_value(), c.engine_after);
        EXPECT_EQ(f.state->engine_id, id);
    }
}

// Engine A's lost device is still queued when ActivateSourceSlot replaces A
// with engine B and a recording starts on B: handling A's failure later
// leaves B playing and recording.
TEST(RecordingFaults, AQueuedFailureOfAReplacedEngineChangesNothing) {
    tests::support::TempDir dir;
    const std::string take = dir.file("take.wav");
    RuntimeFixture f;
    f.files["a.wav"] = sine_audio(48000, 48000);
    f.send(f.load(0, "a.wav", 2, true));
    ASSERT_TRUE(f.state->engine);
    f.host->last_stream()->inject_error("The output device is no longer available", true); // waits in the queue

    f.send(ac::ActivateSourceSlot{0, 40});
    ASSERT_TRUE(f.state->engine);
    auto* b = f.host->last_stream();
    const auto b_running = f.state->engine->cells().running;
    f.send(ac::SetLoopLevels{{0.9f, 0.0f}});
    f.send(ac::StartRecording{take});
    ASSERT_TRUE(f.state->recorder_control.recording());
    constexpr std::size_t kFrames = 4800;
    for (std::size_t k = 0; k < kFrames / 480; ++k) (void)b->pump(480);

    LogCapture log;
    deliver_sent(f);
    EXPECT_TRUE(
        log.has("error [audio_stream/error] expected_sr=48000Hz message=The output device is no longer available"));
    ASSERT_TRUE(f.state->engine);
    EXPECT_TRUE(f.state->engine->cells().running.same_cell(b_running));
    EXPECT_TRUE(b_running.load());
    EXPECT_EQ(f.state->active_slot, 0);
    EXPECT_TRUE(f.state->recorder_control.recording());
    EXPECT_EQ(f.state->engine->segments().params.level_byte(0), 229);

    // B goes on recording: twice the frames reach the file once it stops.
    for (std::size_t k = 0; k < kFrames / 480; ++k) (void)b->pump(480);
    f.send(ac::StopRecording{});
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 3000; ++i) {
        bytes = read_bytes(take);
        if (bytes.size() >= 44 && u32_at(bytes, 40) == 6 * 2 * kFrames) break;
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(bytes.size(), 44 + 6 * 2 * kFrames);
    EXPECT_EQ(u32_at(bytes, 40), 6 * 2 * kFrames);
    EXPECT_TRUE(f.events.empty());
}

namespace lost_device {

// The fake device layer behind a switch the test flips from its own thread,
// counting the runtime's readings of the default device.
class SwitchedHost final : public platform::audio::AudioHost {
public:
    explicit SwitchedHost(std::shared_ptr<platform::audio::FakeHost> inner) : inner_(std::move(inner)) {}
    std::string name() const override { return inner_->name(); }
    std::unique_ptr<platform::audio::OutputDevice> default_output_device() override {
        ++reads;
        return gone ? nullptr : inner_->default_output_device();
    }
    std::atomic<bool> gone{false};
    std::atomic<int> reads{0};

private:
    std::shared_ptr<platform::audio::FakeHost> inner_;
};

// Polls `done` every 10 ms for at most 60 s: a give-up, not a deadline.
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 6000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

} // namespace lost_device

// The runtime thread itself reads the lost device while it waits for
// commands, starts the engine over once the device is back, and reads it no
// more once the engine it waited for is stopped.
TEST(RecordingFaults, TheRuntimeThreadReadsALostDeviceOnlyWhileItWaits) {
    std::shared_ptr<lost_device::SwitchedHost> host;
    std::atomic<int> lost{0}, restored{0};
    RuntimeFixture f([&](RuntimeEnv& env) {
        host =
            std::make_shared<lost_device::SwitchedHost>(std::static_pointer_cast<platform::audio::FakeHost>(env.host));
        env.host = host;
        env.emit_output_lost = [&](const AudioOutputLostEvent&) { ++lost; };
        env.emit_output_restored = [&](const AudioOutputRestoredEvent&) { ++restored; };
    });
    tests::support::TempDir dir;
    f.files["a.wav"] = sine_audio(48000, 48000);
    f.send(f.load(0, "a.wav", 2, true));
    ASSERT_TRUE(f.state->engine);
    AudioCommandSender tx = f.channel.first;
    // Stops the engine and waits until that is applied: the commands are
    // applied in order, so a take refused for want of an engine comes after.
    int marks = 0;
    auto stop_and_settle = [&] {
        if (!tx.send(ac::StopLoops{}).ok()) return false;
        if (!tx.send(ac::StartRecording{dir.file("mark-" + std::to_string(++marks) + ".wav")}).ok()) return false;
        for (;;) {
            auto e = f.recording.second.recv_for(60s);
            if (!e) return false;
            if (e->kind == RecordingEvent::Kind::Stopped) return true;
        }
    };
    std::thread runtime(audio_runtime_thread, std::move(f.channel.second), std::ref(*f.state));
    // The thread ends once no sender is left (every engine holds one), also
    // when an assertion ends the test early.
    struct Ending {
        std::function<void()> end;
        ~Ending() { end(); }
    } ending{[&] {
        host->gone = true;
        const bool settled = stop_and_settle();
        tx.reset();
        f.channel.first.reset();
        if (!settled) {
            // The thread may never end and still uses the fixture.
            ADD_FAILURE() << "the runtime thread did not apply the stop";
            std::fflush(stdout);
            std::_Exit(1);
        }
        f.state->tx.reset();
        runtime.join();
    }};

    // Lost: read again and again while gone; back: started over once.
    host->gone = true;
    f.host->last_stream()->inject_error("The output device is no longer available", true);
    ASSERT_TRUE(lost_device::eventually([&] { return lost == 1 && host->reads >= 3; })) << host->reads;
    host->gone = false;
    ASSERT_TRUE(lost_device::eventually([&] { return restored == 1; }));
    // Applied after the restart: a take starts on the new engine.
    ASSERT_TRUE(tx.send(ac::StartRecording{dir.file("after-return.wav")}).ok());
    ASSERT_TRUE(tx.send(ac::StopRecording{}).ok());
    auto started = f.recording.second.recv_for(60s);
    ASSERT_TRUE(started) << "the runtime never answered the take";
    EXPECT_EQ(started->kind, RecordingEvent::Kind::Started) << started->reason;

    // Lost again, then stopped: no reading after the stop.
    host->gone = true;
    f.host->last_stream()->inject_error("The output device is no longer available", true);
    ASSERT_TRUE(lost_device::eventually([&] { return lost == 2; }));
    ASSERT_TRUE(stop_and_settle()) << "the runtime never answered the take";
    const int reads = host->reads;
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(host->reads, reads);
    EXPECT_EQ(restored, 1);
}

} // namespace
} // namespace core::audio_runtime::testing
