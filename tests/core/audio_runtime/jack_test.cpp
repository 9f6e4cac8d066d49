// One real stream: a slot engine started by the runtime on the JACK dummy
// server of the test run, and the device watcher's probe on the same server.
#include "core/audio_runtime/runtime.hpp"
#include "core/audio_runtime/watcher.hpp"
#include "dsp/mixer/cloud_stats.hpp"
#include "platform/audio/rtaudio_host.hpp"
#include "tests/support/jack_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

namespace core::audio_runtime {
namespace {

namespace ac = core::audio_command;

TEST(RuntimeOnJack, SlotEngineRunsAtTheServersRate) {
    TV_REQUIRE_JACK_SERVER();
    tests::support::JackFrameClock clock;
    ASSERT_TRUE(clock.error().empty()) << clock.error();

    auto tone = std::make_shared<audio_io::AudioData>();
    tone->mid.resize(44100);
    for (std::size_t i = 0; i < tone->mid.size(); ++i) tone->mid[i] = 0.5f * std::sin(0.03f * static_cast<float>(i));
    tone->side.assign(tone->mid.size(), 0.0f);
    tone->sample_rate = 44100;

    std::ostringstream lines;
    RuntimeEnv env;
    env.host = std::shared_ptr<platform::audio::AudioHost>(platform::audio::make_rtaudio_host());
    env.err = &lines;
    env.out = &lines;
    env.decode = [tone](const std::string&) -> core::Result<audio_io::AudioDataPtr> {
        return audio_io::AudioDataPtr(tone);
    };
    auto [tx, rx] = audio_command_channel();
    auto [events, events_rx] = lib::unbounded<RecordingEvent>();
    dsp::recorder::RecorderBus bus(events);
    auto stats = std::make_shared<dsp::mixer::CloudStats>();
    RuntimeState state(tx, bus, events, bus.control(), stats, env);

    handle_guarded(state, ac::LoadSourceSlot{0, "tone.wav", {{0, 22050}, {22050, 44100}}, {}, {}, {}, false, true});
    ASSERT_TRUE(state.engine) << lines.str();
    EXPECT_EQ(state.engine->sample_rate(), clock.sample_rate());
    handle_guarded(state, ac::SetLoopLevels{{1.0f, 1.0f}});
    // The loops sound through the server's clock: the output meter rises.
    bool heard = false;
    for (int i = 0; i < 100 && !heard; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto snap = stats->snapshot();
        heard = snap.meter_l > 0.0f || snap.meter_r > 0.0f;
    }
    EXPECT_TRUE(heard);
    EXPECT_FALSE(rx.try_recv()); // no stream failure

    // The watcher's probe keeps one client and reads the same rate.
    RateWatcher watcher(env.host->rate_probe(), tx);
    watcher.first_reading();
    EXPECT_EQ(watcher.known_rate(), clock.sample_rate());
    watcher.poll();
    EXPECT_FALSE(rx.try_recv());
    handle_guarded(state, ac::StopLoops{});
}

} // namespace
} // namespace core::audio_runtime
