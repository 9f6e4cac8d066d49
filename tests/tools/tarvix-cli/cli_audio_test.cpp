// The command-line tool with the audio runtime: generated WAV files loaded
// into two slots, started merged and given levels, on the null device and
// on a JACK dummy server that stops and starts again.
#include "tests/support/audio_fixtures.hpp"
#include "tests/support/jack_server.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Output {
    std::vector<std::string> out;
    std::vector<std::string> err;
};

std::vector<std::string> lines_in(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `script | tarvix-cli ARGS session` through the shell; stdin stays
// open while the script sleeps.
Output run_session(const std::string& args, const std::string& script, const fs::path& dir) {
    const fs::path out = dir / "out.txt", err = dir / "err.txt";
    const std::string cmd = "(" + script + ") | '" + TARVIX_CLI_PATH + "' " + args + " session >'" + out.string() +
                            "' 2>'" + err.string() + "'";
    (void)std::system(cmd.c_str());
    return Output{lines_in(slurp(out)), lines_in(slurp(err))};
}

// Every line, where PrintToString would stop at 32; ALSA's complaints left out.
std::string all_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines)
        if (!l.empty() && l.rfind("ALSA lib ", 0) != 0) text += l + "\n";
    return text;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class CliAudio : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tarvix-cli-audio-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        using tests::support::PcmFormat;
        const auto a = tests::support::sine(44100, 2, 220.0, 44100.0, 0.5);
        const auto b = tests::support::sine(22050, 1, 330.0, 44100.0, 0.5);
        tests::support::write_file((dir_ / "a.wav").string(), tests::support::make_wav(PcmFormat{44100, 2, 16}, a));
        tests::support::write_file((dir_ / "b.wav").string(), tests::support::make_wav(PcmFormat{44100, 1, 16}, b));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Two slots loaded, started merged, levels streamed; then `tail`.
    std::string script(const std::string& tail) const {
        const std::string a = (dir_ / "a.wav").string(), b = (dir_ / "b.wav").string();
        std::string s = "printf '%s\\n' ";
        auto line = [&](const std::string& l) { s += "'" + l + "' "; };
        line(R"(load_source_slot {"slot":0,"path":")" + a + R"(","segments":[[0,44100]],"loopMode":"forward"})");
        line(R"(load_source_slot {"slot":1,"path":")" + b + R"(","segments":[[0,22050]],"loopMode":"forward"})");
        line(start_line());
        line(R"(set_loop_levels {"levels":[1.0,1.0]})");
        return s + "; " + tail;
    }

    std::string start_line() const {
        const std::string a = (dir_ / "a.wav").string(), b = (dir_ / "b.wav").string();
        return R"(start_multi_source_loops {"sources":[{"slot":0,"path":")" + a +
               R"(","segments":[[0,44100]]},{"slot":1,"path":")" + b +
               R"(","segments":[[0,22050]]}],"loopMode":"forward"})";
    }

    // Script lines that wait up to 10 s for the loops' start line on the
    // tool's standard error and, when the start failed instead (a loaded
    // machine can keep a JACK client from opening in time), start them again,
    // up to ten times.
    std::string until_loops_started() const {
        const std::string out = (dir_ / "out.txt").string(), err = (dir_ / "err.txt").string();
        return "for t in $(seq 10); do for i in $(seq 100); do grep -qF '[start_multi/ok]' '" + err +
               "' && break 2; [ \"$(grep -c audio_start_failed '" + out + "')\" -ge \"$t\" ] && break; " +
               "sleep 0.1; done; echo '" + start_line() + "'; echo 'set_loop_levels {\"levels\":[1.0,1.0]}'; done; ";
    }

    fs::path dir_;
};

double meter(const std::string& stats_line, const std::string& key) {
    std::smatch m;
    if (!std::regex_search(stats_line, m, std::regex("\"" + key + "\":([-0-9.eE+]+)"))) return -1.0;
    return std::stod(m[1]);
}

// The runtime answers nobody and may lag behind the answers on a loaded
// machine, so the statistics are asked for a few times once the loops'
// start line is out (up to 60 s: the tool's start-up and the merged start
// can each take seconds there).
std::string ask_stats_once_started(const fs::path& dir) {
    return "for i in $(seq 600); do grep -qF '[start_multi/ok]' '" + (dir / "err.txt").string() +
           "' && break; sleep 0.1; done; for i in 1 2 3 4 5 6; do sleep 0.5; echo 'get_cloud_stats {}'; done";
}

// The index of the first line that holds `part`, else the line count.
std::size_t line_with(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<std::size_t>(
        std::find_if(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(part) != std::string::npos; }) -
        lines.begin());
}

TEST_F(CliAudio, TwoSlotsMergedOnTheNullDevice) {
    auto r = run_session("--audio null", script(ask_stats_once_started(dir_)), dir_);
    ASSERT_EQ(r.out.size(), 10u) << ::testing::PrintToString(r.out) << ::testing::PrintToString(r.err);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(r.out[k], R"({"ok":null})") << k;
    EXPECT_TRUE(has_line(r.err, "[start_multi/ok] sample_rate=44100 merged_segments=2 slot_counts=[1, 1, 0, 0]"))
        << ::testing::PrintToString(r.err);
    bool heard = false;
    for (std::size_t k = 4; k < r.out.size(); ++k)
        heard = heard || (meter(r.out[k], "meter_l") > 0.0 && meter(r.out[k], "meter_r") > 0.0);
    EXPECT_TRUE(heard) << ::testing::PrintToString(r.out);
}

// A JACK server that stalls (here stopped by a signal) while the tool starts
// holds up the MIDI ports alone: commands are answered and the runtime on
// the null device starts the loops meanwhile. The script lets the server go
// on once the loops have started, or after a 60 s give-up, so the tool ends
// either way.
TEST_F(CliAudio, StalledJackServerHoldsUpOnlyTheMidiPorts) {
    TV_REQUIRE_JACKD();
    tests::support::OwnJackServer own_server("stall");
    ASSERT_EQ(own_server.error(), "");
    const pid_t server = own_server.pid();
    ASSERT_TRUE(tests::support::stall_process(server));
    const std::string err = (dir_ / "err.txt").string();
    auto r = run_session(
        "--audio null",
        script("for i in $(seq 600); do grep -qF '[start_multi/ok]' '" + err +
               "' && break; sleep 0.1; done; kill -CONT " + std::to_string(server) +
               "; for i in $(seq 600); do grep -qF '[midi] connected output' '" + err + "' && break; sleep 0.1; done"),
        dir_);
    ::kill(server, SIGCONT);
    own_server.stop();
    ASSERT_EQ(r.out.size(), 4u) << all_lines(r.out) << all_lines(r.err);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(r.out[k], R"({"ok":null})") << k;
    const std::size_t started = line_with(r.err, "[start_multi/ok]");
    ASSERT_LT(started, r.err.size()) << all_lines(r.err);
    EXPECT_LT(started, line_with(r.err, "[midi] connected input")) << all_lines(r.err);
    EXPECT_LT(line_with(r.err, "[midi] connected output"), r.err.size()) << all_lines(r.err);
}

std::uint32_t le(const std::string& bytes, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int k = n - 1; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
    return v;
}

TEST_F(CliAudio, RecordsTheMergedLoopsToAWav) {
    const std::string wav = (dir_ / "rec.wav").string(), out = (dir_ / "out.txt").string();
    // Recording starts once the four commands before it have answered: on a
    // loaded machine the merged start can outlast any fixed sleep, and a take
    // holds only what was rendered between its start and stop.
    const std::string started_loops = "for i in $(seq 300); do [ \"$(grep -c '^{\"ok\"' '" + out +
                                      "' 2>/dev/null)\" -ge 4 ] && break; sleep 0.1; done; ";
    auto r = run_session("--audio null",
                         script(started_loops + "sleep 0.5; echo 'start_recording {\"outputPath\":\"" + wav +
                                "\"}'; sleep 1.5; echo 'stop_recording {}'; sleep 3"),
                         dir_);
    ASSERT_GE(r.out.size(), 6u) << ::testing::PrintToString(r.out);
    bool started = false;
    for (const auto& l : r.out)
        started = started || l.find(R"({"event":"recording_event","payload":{"event":"started")") == 0;
    EXPECT_TRUE(started) << ::testing::PrintToString(r.out);
    const std::string bytes = slurp(wav);
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 4), "WAVE");
    EXPECT_EQ(le(bytes, 4, 4), bytes.size() - 8);
    const auto fmt = bytes.find("fmt ");
    ASSERT_NE(fmt, std::string::npos);
    EXPECT_EQ(le(bytes, fmt + 8, 2), 1u);      // PCM
    EXPECT_EQ(le(bytes, fmt + 10, 2), 2u);     // stereo
    EXPECT_EQ(le(bytes, fmt + 12, 4), 48000u); // the null device's rate
    EXPECT_EQ(le(bytes, fmt + 22, 2), 24u);
    const auto data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    const std::uint32_t data_bytes = le(bytes, data + 4, 4);
    EXPECT_EQ(data_bytes, bytes.size() - data - 8);
    EXPECT_GT(data_bytes, 0u);
    EXPECT_EQ(data_bytes % 6, 0u); // whole 24-bit stereo frames
}

TEST_F(CliAudio, WithoutAudioCommandsFailWithTheClosedChannel) {
    auto r = run_session("", "echo 'stop_loops {}'", dir_);
    EXPECT_EQ(r.out, std::vector<std::string>{R"({"error":"sending on a closed channel"})"});
}

// The loudest sample of a finished 24-bit take's data, over full scale.
double take_peak(const std::string& bytes, std::size_t data) {
    const std::size_t end = std::min<std::size_t>(bytes.size(), data + 8 + le(bytes, data + 4, 4));
    double peak = 0.0;
    for (std::size_t at = data + 8; at + 3 <= end; at += 3) {
        auto v = static_cast<std::int32_t>(le(bytes, at, 3) << 8) >> 8;
        peak = std::max(peak, std::abs(v) / 8388608.0);
    }
    return peak;
}

// A JACK dummy server of the test's own is stopped while the tool plays on it,
// and started again only once the tool has told that the output is lost (the
// stream's failure found no server), at the same rate or at another. At the
// same rate the runtime finds the server back by reading the device again and
// tells so; at another rate the watcher reports the change and the engine is
// rebuilt. Either way the loops sound again: a take started afterwards holds
// sound. Every wait polls the tool's output with a generous give-up, as a
// loaded machine may take seconds for each step. jackd1 never tells an
// inactive client that its server went away.
TEST_F(CliAudio, JackServerRestarted) {
    TV_REQUIRE_JACKD();
    struct Case {
        const char* rate;
        std::uint32_t hz;
        // The line that tells playback goes on.
        std::string back;
    };
    const std::string rate_changed = R"({"event":"audio-sample-rate-changed","payload":{"previous_sample_rate":48000,)";
    const std::vector<Case> cases = {
        {"48000", 48000, R"({"event":"audio_output_restored","payload":{"sample_rate":48000}})"},
        {"44100", 44100, rate_changed + R"("detected_sample_rate":44100,"reinitialized":true}})"},
        {"96000", 96000, rate_changed + R"("detected_sample_rate":96000,"reinitialized":true}})"},
    };
    const std::string lost =
        R"({"event":"audio_output_lost","payload":{"error":"The output device is no longer available","sample_rate":48000}})";
    // The server and the tool both take it from this process.
    const std::string name = tests::support::use_own_jack_server("rate");
    using tests::support::start_jack_server;
    using tests::support::stop_jack_server;
    const fs::path out = dir_ / "out.txt";
    // Waits up to 60 s for a line of the tool's output that holds `text`.
    auto wait_for = [&](const std::string& text) {
        return "for i in $(seq 600); do grep -qF '" + text + "' '" + out.string() +
               "' 2>/dev/null && break; sleep 0.1; done; ";
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        pid_t server = start_jack_server(name, "48000");
        ASSERT_GT(server, 0);
        if (!tests::support::jack_server_cycles()) {
            stop_jack_server(server);
            FAIL() << "the JACK dummy server " << name << " did not start";
        }
        // The thread that forks the new server lives until the session is
        // over: a child's parent death signal follows the thread that forked
        // it.
        const fs::path restart = dir_ / "restart", up = dir_ / "up";
        fs::remove(restart);
        fs::remove(up);
        fs::remove(out);
        fs::remove(dir_ / "err.txt");
        std::atomic<bool> finished{false}, came_back{false};
        std::thread restarter([&] {
            for (int i = 0; i < 1200 && !fs::exists(restart); ++i) std::this_thread::sleep_for(50ms);
            stop_jack_server(server);
            for (int i = 0; i < 1200 && slurp(out).find(lost) == std::string::npos; ++i)
                std::this_thread::sleep_for(50ms);
            server = start_jack_server(name, c.rate);
            came_back = tests::support::jack_server_cycles();
            std::ofstream(up.string()).put('\n');
            while (!finished.load()) std::this_thread::sleep_for(20ms);
        });
        const std::string wav = (dir_ / ("take-" + std::string(c.rate) + ".wav")).string();
        // Recording starts once playback goes on, and stops once the take
        // holds a quarter second.
        const std::string take_has_frames =
            "[ \"$(stat -c %s '" + wav + "' 2>/dev/null || echo 0)\" -ge " + std::to_string(44 + 6 * c.hz / 4) + " ]";
        auto r =
            run_session("--audio rtaudio",
                        script(until_loops_started() + "sleep 1; touch '" + restart.string() +
                               "'; for i in $(seq 1200); do [ -e '" + up.string() + "' ] && break; sleep 0.1; done; " +
                               wait_for(c.back) + "echo 'start_recording " + R"({"outputPath":")" + wav + R"("}'; )" +
                               "for i in $(seq 600); do " + take_has_frames + " && break; sleep 0.1; done; " +
                               "echo 'stop_recording {}'; sleep 1"),
                        dir_);
        finished = true;
        restarter.join();
        stop_jack_server(server);
        ASSERT_TRUE(came_back.load()) << "the JACK dummy server " << name << " did not come back";
        EXPECT_TRUE(has_line(r.out, lost)) << all_lines(r.out) << all_lines(r.err);
        EXPECT_TRUE(has_line(r.out, c.back)) << all_lines(r.out) << all_lines(r.err);
        const std::string bytes = slurp(wav);
        ASSERT_GE(bytes.size(), 44u) << all_lines(r.out) << all_lines(r.err);
        const auto fmt = bytes.find("fmt ");
        ASSERT_NE(fmt, std::string::npos);
        EXPECT_EQ(le(bytes, fmt + 12, 4), c.hz);
        const auto data = bytes.find("data");
        ASSERT_NE(data, std::string::npos);
        EXPECT_GT(le(bytes, data + 4, 4), 0u) << all_lines(r.out) << all_lines(r.err);
        EXPECT_GT(take_peak(bytes, data), 0.01) << all_lines(r.out) << all_lines(r.err);
    }
}

} // namespace
