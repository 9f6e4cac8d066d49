// Recordings through the audio runtime on the fake host, as the interface
// makes them: every take holds exactly the frames the device rendered
// between its start_recording and its stop_recording, whatever the writer
// thread was doing meanwhile.
#include "audio_engine/stream/stream.hpp"
#include "core/audio_runtime/runtime.hpp"
#include "dsp/mixer/cloud_stats.hpp"
#include "platform/audio/fake_host.hpp"
#include "tests/support/audio_fixtures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace ac = core::audio_command;
using core::RecordingEvent;
using namespace std::chrono_literals;

constexpr std::uint32_t kRate = 48000;

std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::int32_t i24_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    const std::uint32_t v = b[at] | b[at + 1] << 8 | b[at + 2] << 16;
    return static_cast<std::int32_t>(v << 8) >> 8;
}

core::audio_io::AudioDataPtr corpus(std::size_t frames) {
    auto a = std::make_shared<core::audio_io::AudioData>();
    a->mid.resize(frames);
    for (std::size_t i = 0; i < frames; ++i)
        a->mid[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 330.0 * static_cast<double>(i) / kRate));
    a->side.assign(frames, 0.0f);
    a->sample_rate = kRate;
    a->channels = 1;
    return a;
}

// A runtime with the recorder start-up makes, on the fake host; the test
// thread is both the runtime thread (send) and the device (pump).
struct Takes {
    std::shared_ptr<platform::audio::FakeHost> host = std::make_shared<platform::audio::FakeHost>();
    std::ostringstream err, out;
    std::pair<core::AudioCommandSender, core::AudioCommandReceiver> channel = core::audio_command_channel();
    std::optional<dsp::recorder::EventSender> events_tx;
    dsp::recorder::EventReceiver events;
    std::unique_ptr<core::audio_runtime::RuntimeState> state;
    std::vector<RecordingEvent> seen;
    // What the device played while a take was wanted, per take, as the
    // recorder stores it.
    std::vector<std::pair<std::string, std::vector<std::int32_t>>> expected;
    bool recording = false;

    Takes() {
        auto [tx, rx] = lib::unbounded<RecordingEvent>();
        events_tx = std::move(tx);
        events = std::move(rx);
        core::audio_runtime::RuntimeEnv env;
        env.host = host;
        env.err = &err;
        env.out = &out;
        env.emit_rate_change = [](const core::SampleRateChangeEvent&) {};
        env.decode = [](const std::string& path) -> core::Result<core::audio_io::AudioDataPtr> {
            if (path != "corpus.wav") return core::err("No such file: " + path);
            return corpus(4 * kRate);
        };
        dsp::recorder::RecorderBus bus(*events_tx);
        auto control = bus.control();
        state = std::make_unique<core::audio_runtime::RuntimeState>(
            channel.first, bus, *events_tx, control, std::make_shared<dsp::mixer::CloudStats>(), std::move(env));
    }

    void send(core::AudioCommand c) { core::audio_runtime::handle_guarded(*state, std::move(c)); }

    void start_loops() {
        ac::StartLoops c;
        c.path = "corpus.wav";
        for (std::uint64_t k = 0; k < 8; ++k) c.segments.push_back({k * kRate / 2, (k + 1) * kRate / 2});
        send(std::move(c));
        ASSERT_TRUE(state->engine);
        ASSERT_TRUE(state->engine->has_recorder_tap());
        send(ac::SetLoopLevels{std::vector<float>(8, 1.0f)});
    }

    void start(const std::string& path) {
        send(ac::StartRecording{path});
        expected.emplace_back(path, std::vector<std::int32_t>{});
        recording = true;
    }
    void stop() {
        send(ac::StopRecording{});
        recording = false;
    }

    // One device buffer; while a take is wanted its frames belong to it.
    // Reads events until `path` has started; the test's view of the writer
    // having handled every command sent before.
    void wait_started(const std::string& path) {
        while (auto e = events.recv_for(60s)) {
            seen.push_back(*e);
            if (*e == RecordingEvent::started(path)) return;
        }
        ADD_FAILURE() << path << " never started";
    }

    void pump(std::size_t frames) {
        const auto samples = host->last_stream()->pump_as<float>(frames);
        ASSERT_EQ(samples.size(), 2 * frames);
        if (!recording) return;
        for (float v : samples) expected.back().second.push_back(audio_engine::stream::to_recording(v));
    }

    // Ends the runtime and every handle on the recorder, so the writer
    // finishes its file and ends; its events are all read then.
    void finish() {
        state.reset();
        events_tx.reset();
        while (auto e = events.recv_for(60s)) seen.push_back(*e);
        ASSERT_TRUE(events.is_disconnected()) << "the writer did not end";
    }

    // Every take: a finished WAV whose header matches its data, holding the
    // rendered frames of its time and nothing else.
    void expect_takes() const {
        for (const auto& [path, samples] : expected) {
            SCOPED_TRACE(path);
            const auto b = read_bytes(path);
            ASSERT_GE(b.size(), 44u);
            EXPECT_EQ(u32_at(b, 4), b.size() - 8);
            EXPECT_EQ(u32_at(b, 40), b.size() - 44);
            EXPECT_EQ(u32_at(b, 24), kRate);
            ASSERT_EQ((b.size() - 44) / 3, samples.size()) << "frames recorded vs rendered";
            for (std::size_t k = 0; k < samples.size(); ++k) {
                if (i24_at(b, 44 + 3 * k) != samples[k]) {
                    ADD_FAILURE() << "sample " << k << " holds " << i24_at(b, 44 + 3 * k) << ", rendered "
                                  << samples[k];
                    return;
                }
            }
        }
        for (const auto& e : seen) EXPECT_NE(e.kind, RecordingEvent::Kind::Stopped) << "a take failed: " << e.reason;
    }

    std::size_t started_events() const {
        std::size_t n = 0;
        for (const auto& e : seen) n += e.kind == RecordingEvent::Kind::Started;
        return n;
    }
};

// The writer is slowest to see a Start that comes with the engine: the take
// still holds the first buffer the engine played for it.
TEST(RecorderTakes, StartRightAfterStartLoops) {
    tests::support::TempDir dir;
    Takes t;
    t.start_loops();
    t.start(dir.file("a.wav"));
    for (int k = 0; k < 40; ++k) t.pump(256);
    t.stop();
    t.pump(256);
    t.finish();
    t.expect_takes();
    EXPECT_EQ(t.started_events(), 1u);
}

// stop_recording and start_recording one after the other, before the
// writer has seen either: the first take ends where the second begins.
TEST(RecorderTakes, StopAndStartBackToBack) {
    tests::support::TempDir dir;
    Takes t;
    t.start_loops();
    t.start(dir.file("a.wav"));
    for (int k = 0; k < 20; ++k) t.pump(256);
    t.stop();
    t.start(dir.file("b.wav"));
    for (int k = 0; k < 20; ++k) t.pump(256);
    // The writer has handled the stop and the start: the start's wish stands.
    t.wait_started(dir.file("b.wav"));
    EXPECT_TRUE(t.state->recorder_control.recording());
    for (int k = 0; k < 4; ++k) t.pump(256);
    t.stop();
    t.finish();
    t.expect_takes();
    EXPECT_EQ(t.started_events(), 2u);
}

// A hundred takes in a row, a few buffers each: some with buffers played
// between stop and start, some back to back, some replaced by a start
// without a stop.
TEST(RecorderTakes, AHundredStopsAndStartsInARow) {
    tests::support::TempDir dir;
    Takes t;
    t.start_loops();
    for (int k = 0; k < 100; ++k) {
        t.start(dir.file("take" + std::to_string(k) + ".wav"));
        for (int b = 0; b < 2 + k % 3; ++b) t.pump(128);
        if (k % 5 == 4) continue; // the next start replaces this take
        t.stop();
        for (int b = 0; b < k % 3; ++b) t.pump(128);
    }
    t.stop();
    t.finish();
    t.expect_takes();
    EXPECT_EQ(t.started_events(), 100u);
}

} // namespace
