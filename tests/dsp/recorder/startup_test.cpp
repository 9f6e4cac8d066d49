#include "lib/playback_state.hpp"
#include "tests/support/audio_fixtures.hpp"
#include "tests/support/command_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The recorder as start-up wires it, before any audio runtime exists: the
// runtime's control reaches the writer, and what the writer reports reaches
// the interface through the forwarder.
TEST(RecorderStartUp, WriterEventsReachTheInterface) {
    tests::support::TempDir dir;
    auto side = lib::make_recorder();
    auto app = std::make_shared<globals::AppHandle>();
    auto sink = std::make_shared<tests::support::EventRecorder>();
    app->add_sink(sink);
    lib::start_recording_event_forwarder(app, side.receiver);

    // The runtime's own events travel on the same channel.
    ASSERT_TRUE(side.events.send(core::RecordingEvent::stopped("no_engine", "early.wav")).ok());
    const std::string missing = dir.file("absent/take.wav");
    ASSERT_TRUE(side.control.start(missing, 48000).ok());
    const std::string ok = dir.file("take.wav");
    ASSERT_TRUE(side.control.start(ok, 48000).ok());
    ASSERT_TRUE(side.control.stop().ok());

    const std::vector<std::string> expected = {
        R"({"event":"stopped","reason":"no_engine","path":"early.wav"})",
        R"j({"event":"stopped","reason":"start_failed:No such file or directory (os error 2)","path":")j" + missing +
            "\"}",
        R"({"event":"started","path":")" + ok + R"(","max_bytes":52428800})",
        R"({"event":"progress","bytes":44,"max_bytes":52428800})",
    };
    std::vector<std::string> got;
    for (int k = 0; k < 60000 && got.size() < expected.size(); ++k) {
        got = sink->payloads("recording_event");
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(got, expected);
}

} // namespace
