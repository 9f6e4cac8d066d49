#include "platform/audio/fake_host.hpp"
#include "platform/audio/null_host.hpp"
#include "platform/audio/rtaudio_host.hpp"
#include "tests/support/jack_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform::audio;

TEST(FakeHost, ReportsItsScriptedDeviceAndFailures) {
    FakeHost host;
    host.script().config = DeviceConfig{44100, 4, SampleFormat::U16, BufferSizeRange{256, 16384}};
    auto device = host.default_output_device();
    ASSERT_TRUE(device);
    auto config = device->default_output_config();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->sample_rate, 44100u);
    EXPECT_EQ(config->channels, 4u);
    EXPECT_EQ(config->format, SampleFormat::U16);
    ASSERT_TRUE(config->buffer_sizes);
    EXPECT_EQ(config->buffer_sizes->max, 16384u);

    host.script().config_error = "device configuration unavailable";
    EXPECT_EQ(device->default_output_config().error(), "device configuration unavailable");
    host.script().build_error = "device busy";
    EXPECT_EQ(device->build_output_stream({2, 48000, {}}, SampleFormat::F32, {}, {}).error(), "device busy");
    host.script().has_device = false;
    EXPECT_FALSE(host.default_output_device());
}

TEST(FakeHost, PumpsThePlayingStreamAndInjectsErrors) {
    FakeHost host;
    auto device = host.default_output_device();
    std::size_t seen = 0;
    std::vector<std::string> errors;
    auto built = device->build_output_stream(
        StreamConfig{2, 48000, 512}, SampleFormat::I16,
        [&](OutputBuffer b) {
            seen += b.samples;
            auto* s = static_cast<std::int16_t*>(b.data);
            for (std::size_t i = 0; i < b.samples; ++i) s[i] = static_cast<std::int16_t>(i);
        },
        [&](const StreamError& e) { errors.push_back(e.message + (e.disconnected ? " (gone)" : "")); });
    ASSERT_TRUE(built);
    FakeStream* stream = host.last_stream();
    ASSERT_EQ(stream, built.value().get());
    EXPECT_TRUE(stream->pump(100).empty()); // built paused
    ASSERT_TRUE(built.value()->play());
    const auto samples = stream->pump_as<std::int16_t>(100);
    ASSERT_EQ(samples.size(), 200u);
    EXPECT_EQ(samples[199], 199);
    EXPECT_EQ(seen, 200u);

    stream->inject_error("underrun");
    stream->inject_error("device unplugged", true);
    EXPECT_EQ(errors, (std::vector<std::string>{"underrun", "device unplugged (gone)"}));
    EXPECT_FALSE(stream->playing());
    built.value().reset();
    EXPECT_EQ(host.last_stream(), nullptr);

    host.script().play_error = "cannot start";
    auto again = device->build_output_stream(StreamConfig{2, 48000, {}}, SampleFormat::F32, {}, {});
    ASSERT_TRUE(again);
    EXPECT_EQ(again.value()->play().error(), "cannot start");
}

TEST(NullHost, CallsTheRenderCallbackWhilePlaying) {
    auto host = make_null_host({48000, 2, 64});
    auto device = host->default_output_device();
    ASSERT_TRUE(device);
    auto config = device->default_output_config();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->sample_rate, 48000u);
    EXPECT_FALSE(config->buffer_sizes);

    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    std::size_t samples = 0;
    auto stream = device->build_output_stream(StreamConfig{2, 48000, {}}, SampleFormat::F32,
                                              [&](OutputBuffer b) {
                                                  std::lock_guard lock(m);
                                                  ++calls;
                                                  samples = b.samples;
                                                  cv.notify_all();
                                              },
                                              {});
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream.value()->play());
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return calls >= 3; }));
    EXPECT_EQ(samples, 128u);
    lock.unlock();
    EXPECT_TRUE(stream.value()->pause());
}

// Real clock: a stream on the JACK dummy server that tools/run-tests starts
// gets every frame the server runs, measured by the server's own frames.
TEST(RtAudioHost, StreamRunsAtTheServerRateOnJack) {
    TV_REQUIRE_JACK_SERVER();
    ASSERT_TRUE(jack_server_running());
    tests::support::JackFrameClock clock;
    ASSERT_EQ(clock.error(), "");
    EXPECT_EQ(clock.sample_rate(), 48000u);
    auto host = make_rtaudio_host();
    auto device = host->default_output_device();
    ASSERT_TRUE(device) << "no default output device on JACK";
    auto config = device->default_output_config();
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->sample_rate, 48000u);
    EXPECT_EQ(config->format, SampleFormat::F32);

    std::atomic<std::uint64_t> frames{0};
    const std::uint16_t channels = config->channels;
    auto stream = device->build_output_stream(
        StreamConfig{channels, config->sample_rate, {}}, SampleFormat::F32,
        [&](OutputBuffer b) {
            std::fill_n(static_cast<float*>(b.data), b.samples, 0.0f);
            frames.fetch_add(b.samples / channels, std::memory_order_release);
        },
        [](const StreamError& e) { ADD_FAILURE() << "stream error: " << e.message; });
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE(stream.value()->play());
    const auto run = tests::support::count_against(clock, frames, clock.sample_rate());
    EXPECT_TRUE(stream.value()->pause());
    ASSERT_FALSE(run.timed_out) << "the stream or the server stalled";
    // Each end of the count may be one server cycle apart.
    EXPECT_NEAR(static_cast<double>(run.counted), static_cast<double>(run.server), 2.0 * clock.period());
}

// A JACK server that goes away while a stream plays: the error callback
// hears of it, marked as a disconnection. Runs its own dummy server.
TEST(RtAudioHost, ReportsAVanishedServerAsADisconnection) {
    TV_REQUIRE_JACKD();
    const std::string name = tests::support::use_own_jack_server("vanish");
    const pid_t server = tests::support::start_jack_server(name, "48000");
    ASSERT_GE(server, 0);
    bool exited = false;
    auto stop_server = [&] {
        if (exited) return;
        ::kill(server, SIGTERM);
        ::waitpid(server, nullptr, 0);
        exited = true;
    };
    bool up = false;
    for (int i = 0; i < 50 && !up && !exited; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        exited = ::waitpid(server, nullptr, WNOHANG) == server; // a server that answers must be ours
        if (exited || !jack_server_running()) continue;
        // jackd takes clients before its driver and ports are in place; a
        // cycle shows they are.
        tests::support::JackFrameClock clock;
        for (int j = 0; j < 100 && clock.error().empty() && clock.frames() == 0; ++j)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        up = clock.error().empty() && clock.frames() > 0;
    }
    if (!up) {
        stop_server();
        FAIL() << "the JACK dummy server " << name << " did not start";
    }

    std::mutex m;
    std::condition_variable cv;
    std::vector<StreamError> errors;
    std::atomic<int> calls{0};
    {
        auto host = make_rtaudio_host();
        auto device = host->default_output_device();
        ASSERT_TRUE(device);
        auto stream = device->build_output_stream(
            StreamConfig{2, 48000, {}}, SampleFormat::F32,
            [&](OutputBuffer b) {
                std::fill_n(static_cast<float*>(b.data), b.samples, 0.0f);
                calls.fetch_add(1);
            },
            [&](const StreamError& e) {
                std::lock_guard lock(m);
                errors.push_back(e);
                cv.notify_all();
            });
        ASSERT_TRUE(stream) << stream.error();
        ASSERT_TRUE(stream.value()->play());
        for (int i = 0; i < 50 && calls.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_GT(calls.load(), 0);
        stop_server();
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return !errors.empty(); }));
        EXPECT_TRUE(errors.front().disconnected);
        EXPECT_FALSE(errors.front().message.empty());
    } // the dead stream closes cleanly
}

// A loaded machine can leave a client's thread unscheduled for a moment:
// the test servers wait for it (jackd1 drops a client late by more than its
// client timeout, 500 ms by default, and the stream would be lost). Here the
// stream's own callback is late once by 700 ms. Runs its own dummy server,
// started as the tests start theirs.
TEST(RtAudioHost, AStreamLateOnceByWellUnderASecondKeepsItsServer) {
    TV_REQUIRE_JACKD();
    tests::support::OwnJackServer server("late");
    ASSERT_EQ(server.error(), "");
    std::mutex m;
    std::vector<std::string> errors;
    std::atomic<int> calls{0};
    {
        auto host = make_rtaudio_host();
        auto device = host->default_output_device();
        ASSERT_TRUE(device);
        auto stream = device->build_output_stream(
            StreamConfig{2, 48000, {}}, SampleFormat::F32,
            [&](OutputBuffer b) {
                std::fill_n(static_cast<float*>(b.data), b.samples, 0.0f);
                if (calls.fetch_add(1) == 20) std::this_thread::sleep_for(std::chrono::milliseconds(700));
            },
            [&](const StreamError& e) {
                std::lock_guard lock(m);
                errors.push_back(e.message);
            });
        ASSERT_TRUE(stream) << stream.error();
        ASSERT_TRUE(stream.value()->play());
        // 200 cycles after the late one: about a second of the server's time.
        for (int i = 0; i < 200 && calls.load() < 220; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_GE(calls.load(), 220) << "the stream was not called again after its late cycle";
        (void)stream.value()->pause();
    }
    std::lock_guard lock(m);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

// A server whose driver is not in place yet answers with a sample rate of
// 0: no reading of the device layer may pass that on as a rate (the rate
// watcher would report a change to 0 Hz). Runs its own server.
TEST(RtAudioHost, AServerWithoutARateGivesNoRate) {
    TV_REQUIRE_JACKD();
    if (tests::support::jack_library_is_jackd2())
        GTEST_SKIP() << "jackd2 has no server without a rate: it answers with the rate it was given, or its "
                        "default, before its driver is in place";
    const std::string name = tests::support::use_own_jack_server("norate");
    const pid_t server = tests::support::start_rateless_jack_server(name);
    ASSERT_GT(server, 0);
    bool up = false;
    for (int i = 0; i < 50 && !up; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        up = jack_server_running();
    }
    if (!up) {
        tests::support::stop_jack_server(server);
        FAIL() << "the JACK server " << name << " did not start";
    }
    auto host = make_rtaudio_host();
    EXPECT_EQ(host->rate_probe()->read(), std::nullopt);
    // Another API may still offer a device; it must have a rate.
    if (auto device = host->default_output_device()) {
        if (auto config = device->default_output_config()) {
            EXPECT_GT(config->sample_rate, 0u) << device->name();
        }
    }
    tests::support::stop_jack_server(server);
}

// Without a server's socket, neither the probe nor the device watcher's
// reading asks libjack, which would run `jackd -l` through a shell: a jackd
// first on PATH that records its runs is never run.
TEST(RtAudioHost, NoServerMeansNoShellProbe) {
    const std::string dir = ::testing::TempDir() + "tarvix-fake-jackd-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string marker = dir + "/ran";
    {
        std::ofstream script(dir + "/jackd");
        script << "#!/bin/sh\necho \"$@\" >> '" << marker << "'\necho /dev/shm\n";
    }
    std::filesystem::permissions(dir + "/jackd", std::filesystem::perms::owner_all);
    const char* old_path = std::getenv("PATH");
    const char* old_server = std::getenv("JACK_DEFAULT_SERVER");
    const std::string saved_path = old_path ? old_path : "";
    const std::optional<std::string> saved_server = old_server ? std::optional<std::string>(old_server) : std::nullopt;
    ::setenv("PATH", (dir + ":" + saved_path).c_str(), 1);
    ::setenv("JACK_DEFAULT_SERVER", ("tarvix-nowhere-" + std::to_string(::getpid())).c_str(), 1);

    EXPECT_FALSE(jack_server_socket_present());
    EXPECT_FALSE(jack_server_running());
    auto host = make_rtaudio_host();
    (void)host->rate_probe()->read();
    (void)host->default_output_device();

    ::setenv("PATH", saved_path.c_str(), 1);
    if (saved_server)
        ::setenv("JACK_DEFAULT_SERVER", saved_server->c_str(), 1);
    else
        ::unsetenv("JACK_DEFAULT_SERVER");
    EXPECT_FALSE(std::filesystem::exists(marker)) << "jackd ran";
    std::filesystem::remove_all(dir);
}

// The run's server is found by its socket, and answers.
TEST(RtAudioHost, TheRunsServerIsFoundByItsSocket) {
    TV_REQUIRE_JACK_SERVER();
    EXPECT_TRUE(jack_server_socket_present());
    EXPECT_TRUE(jack_server_running());
}

// The MIDI service and the audio host ask from their own threads, at the same
// moment at start-up: a running server answers every one of them.
TEST(RtAudioHost, JackServerAnswersProbesFromSeveralThreadsAtOnce) {
    TV_REQUIRE_JACK_SERVER();
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 15; ++i)
                if (!jack_server_running()) ++refused;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(refused.load(), 0) << "of 60 probes";
}
