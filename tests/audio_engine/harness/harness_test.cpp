// The engine session in real time on the null host: it starts, plays every
// phase, and stops without leaving a thread behind.
#include "tests/audio_engine/harness/harness.hpp"

#include "dsp/mixer/cloud_stats.hpp"
#include "dsp/recorder/bus.hpp"
#include "platform/audio/null_host.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace tests::harness {
namespace {

std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

TEST(EngineHarness, SessionOnTheNullHost) {
    auto host = platform::audio::make_null_host({48000, 2, 256});
    auto [events, events_rx] = lib::unbounded<core::RecordingEvent>();
    dsp::recorder::RecorderBus bus(events);
    auto stats = std::make_shared<dsp::mixer::CloudStats>();
    const auto corpus = make_corpus(16, 44100);
    const std::size_t before = thread_count();
    std::vector<std::string> failures;
    audio_engine::EngineHost engine_host;
    engine_host.audio = host.get();
    engine_host.stream_failed = [&](const platform::audio::StreamError& e, std::uint32_t) {
        failures.push_back(e.message);
        return true;
    };
    auto started = audio_engine::SegmentEngine::start(corpus_config(corpus), stats, nullptr, bus, engine_host);
    ASSERT_TRUE(started.ok()) << started.error();
    auto engine = std::move(started).value();
    EXPECT_EQ(engine.sample_rate(), 48000u);
    std::uint64_t grains_in_cloud = 0;
    const auto marks = run_session(
        engine, corpus,
        [&](std::size_t ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            grains_in_cloud = std::max<std::uint64_t>(grains_in_cloud, stats->active_events.load());
        },
        0.25);
    ASSERT_EQ(marks.size(), 7u);
    EXPECT_GT(grains_in_cloud, 0u);
    EXPECT_GT(engine.cells().loop_clock.load(), 1.0);
    engine.stop();
    EXPECT_TRUE(failures.empty());
    // The engine's two scheduler threads have ended.
    for (int i = 0; i < 2000 && thread_count() > before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_LE(thread_count(), before + 1); // the null host's clock thread ends with the stream
}

} // namespace
} // namespace tests::harness
