/*
 * Checks the audio commands that answer a question instead of sending something: a slice of a
 * decoded file and the output sample rate. The slice tests write temporary WAV files and compare
 * the replies with known samples or with those of the decode cache. The sample rate comes from a
 * fake host or from an installed query, both of which live outside the fixture and have to be
 * removed after use. The last test follows requests into a log file.
 */
#include "commands/audio/handlers.hpp"
#include "commands/audio/output_host.hpp"
#include "globals/decode_cache.hpp"
#include "lib/dispatch/dispatcher.hpp"
#include "lib/support/log.hpp"
#include "platform/audio/fake_host.hpp"
#include "tests/commands/audio/audio_probe.hpp"
#include "tests/support/audio_fixtures.hpp"
#include "tests/support/command_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

using tests::support::call;

namespace {

class AudioQueries : public ::testing::Test {
protected:
    void SetUp() override { dispatcher = tests::audio::make_dispatcher(); }
    // The host is held outside the fixture, so without this it would stay installed for the next
    // test, and the rate tests count on starting without a device.
    void TearDown() override { commands::audio::set_output_host(nullptr); }

    tests::audio::AudioProbe probe;
    std::unique_ptr<lib::Dispatcher> dispatcher;
};

TEST_F(AudioQueries, SliceAudioAnswersTheMidSamplesOfTheSegment) {
    tests::support::TempDir dir;
    const auto path = dir.file("stereo.wav");
    // Left rises, right is silent: mid is half the left channel.
    std::vector<double> frames;
    for (int i = 0; i < 100; ++i) {
        frames.push_back(i / 128.0);
        frames.push_back(0.0);
    }
    tests::support::write_file(path, tests::support::make_wav({22050, 2, 16}, frames));
    auto decoded = globals::get_audio_cached(path);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    const auto& mid = (*decoded)->mid;
    ASSERT_EQ(mid.size(), 100u);
    const std::string quoted = core::json::to_json(path);

    // Segments are half open: 10 to 13 gives samples 10, 11 and 12. A segment that runs past the
    // 100 frames gives no samples at all, so 90 to 101 is not cut down to ten. Empty and reversed
    // ranges also answer ok with an empty list.
    struct Case {
        uint64_t start, end;
        std::vector<float> samples;
    } cases[] = {
        {10, 13, {mid[10], mid[11], mid[12]}},
        {0, 100, mid},
        {90, 101, {}}, // end beyond the file
        {5, 5, {}},
        {7, 3, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
        auto reply = call(
            *dispatcher, "get_slice_audio",
            R"({"path":)" + quoted + R"(,"segment":[)" + std::to_string(c.start) + "," + std::to_string(c.end) + "]}");
        ASSERT_TRUE(reply.ok) << reply.body;
        EXPECT_EQ(reply.body, core::json::to_json(commands::audio::SliceAudio{22050, c.samples}));
    }
    // Frame 64 holds 64 / 128 = 0.5 on the left and 0 on the right, so mid is (0.5 + 0) / 2 =
    // 0.25. This pins the mix itself, which the comparisons above take from the decoder.
    EXPECT_FLOAT_EQ(mid[64], 0.25f);
    auto reply = call(*dispatcher, "get_slice_audio", R"({"path":)" + quoted + R"(,"segment":[0,2]})");
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // It also shows that a zero sample is written as 0.0.
    EXPECT_EQ(reply.body.rfind(R"({"sample_rate":22050,"samples":[0.0,)", 0), 0u) << reply.body;
    EXPECT_TRUE(probe.take().empty());
}

// A file written again under the same name answers its new samples.
TEST_F(AudioQueries, SliceAudioOfAReplacedFileIsOfTheNewFile) {
    tests::support::TempDir dir;
    const auto path = dir.file("again.wav");
    const std::string quoted = core::json::to_json(path);
    const auto slice = [&] {
        return call(*dispatcher, "get_slice_audio", R"({"path":)" + quoted + R"(,"segment":[0,2]})").body;
    };
    // The files differ in rate, length and samples, so a decode kept from the first one would show
    // in the second reply as 22050 and 0.25.
    const std::vector<double> first{0.25, 0.25, 0.25}, second{-0.5, 0.5, 0.5, 0.5};
    tests::support::write_file(path, tests::support::make_wav({22050, 1, 16}, first));
    EXPECT_EQ(slice(), R"({"sample_rate":22050,"samples":[0.25,0.25]})");
    tests::support::write_file(path, tests::support::make_wav({48000, 1, 16}, second));
    EXPECT_EQ(slice(), R"({"sample_rate":48000,"samples":[-0.5,0.5]})");
}

TEST_F(AudioQueries, SliceAudioPassesTheDecodeErrorOn) {
    const std::string path = "/nonexistent/tarvix/missing.wav";
    // The expected text comes from the same cache call, so the test holds whatever wording is used
    // for a missing file.
    auto expected = globals::get_audio_cached(path);
    ASSERT_FALSE(expected.ok());
    auto reply = call(*dispatcher, "get_slice_audio", R"({"path":")" + path + R"(","segment":[0,1]})");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, expected.error());
}

TEST_F(AudioQueries, OutputSampleRateComesFromTheInstalledHost) {
    using platform::audio::FakeHost;
    auto reply = call(*dispatcher, "get_output_sample_rate", "{}");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "No default output device");

    auto host = std::make_shared<FakeHost>();
    commands::audio::set_output_host(host);
    // The script is changed after the host was installed, so the rate has to be read when the
    // request comes in.
    host->script().config.sample_rate = 96000;
    reply = call(*dispatcher, "get_output_sample_rate", "{}");
    EXPECT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(reply.body, "96000");

    host->script().config_error = "device busy";
    reply = call(*dispatcher, "get_output_sample_rate", "{}");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "Failed to query output config: device busy");

    // The config error is still set, so this answer shows that a missing device is noticed before
    // the configuration matters.
    host->script().has_device = false;
    reply = call(*dispatcher, "get_output_sample_rate", "{}");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "No default output device");
    EXPECT_TRUE(probe.take().empty());
}

TEST_F(AudioQueries, AnInstalledQueryAnswersWithoutTheHost) {
    int asked = 0;
    // Each request must run the query again: the first answers 44100 and the second an error,
    // which a remembered rate would hide.
    commands::audio::set_output_rate_query([&]() -> core::Result<uint32_t> {
        ++asked;
        return asked == 1 ? core::Result<uint32_t>(44100u) : core::err("Failed to query output config: gone");
    });
    auto reply = call(*dispatcher, "get_output_sample_rate", "{}");
    EXPECT_EQ(reply.body, "44100");
    reply = call(*dispatcher, "get_output_sample_rate", "{}");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "Failed to query output config: gone");
    EXPECT_EQ(asked, 2);
    // The query refers to the local counter, so it is taken out before the test ends. The request
    // then falls back to the host, and none is installed.
    commands::audio::set_output_rate_query({});
    EXPECT_EQ(call(*dispatcher, "get_output_sample_rate", "{}").body, "No default output device");
}

} // namespace

namespace {

TEST(AudioCommandLog, RequestsAreLoggedUnderTheCommandsTarget) {
    tests::audio::AudioProbe probe;
    auto dispatcher = tests::audio::make_dispatcher();
    tests::support::TempDir dir;
    const auto log_file = dir.file("log.txt");
    ASSERT_TRUE(lib::log::add_file_sink(log_file));
    // The replies are dropped, since the request line is expected whatever the command answers.
    for (const char* command : {"recovery_poke", "restart_loop_transport", "get_output_sample_rate"})
        (void)call(*dispatcher, command, "{}");
    // Flushing makes buffered lines reach the file before it is read.
    lib::log::get(lib::log::kTargetCommandsAudio)->flush();
    const auto bytes = tests::support::read_file(log_file);
    const std::string text(bytes.begin(), bytes.end());
    for (const char* line : {"[sorvel_app_lib::commands::audio] [audio_cmd] recovery_poke requested",
                             "[sorvel_app_lib::commands::audio] [audio_cmd] restart_loop_transport requested",
                             "[sorvel_app_lib::commands::audio] get_output_sample_rate requested"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_NE(text.find("[warning] [sorvel_app_lib::commands::audio] [audio_cmd] recovery_poke"), std::string::npos)
        << text;
}

} // namespace
