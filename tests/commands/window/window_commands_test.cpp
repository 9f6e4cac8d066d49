/*
 * Exercises the window commands through the dispatcher: installing and loading tables, the scalar
 * setters, pictures and thumbnails, and the lookup of presets. The app handle, its state and the
 * receiving end of the audio channel are made once for the suite. Before each test the fixture
 * puts back the default table and empties the channel, so a test can tell what a command did from
 * two places: the current table in the state and the commands drained by sent(). Icons and the
 * main thread are replaced by scripted versions. Two free-standing groups check the SVG drawing
 * and the generated presets without that fixture.
 */
#include "commands/window/thumbnail_svg.hpp"
#include "core/audio_command/channel.hpp"
#include "dsp/window/window_table.hpp"
#include "finder_icon/finder_icon.hpp"
#include "globals/app_services.hpp"
#include "globals/statics.hpp"
#include "lib/dispatch/dispatcher.hpp"
#include "lib/dispatch/registry.hpp"
#include "lib/playback_state.hpp"
#include "lib/register_all.hpp"
#include "sessions/base64.hpp"
#include "tests/support/audio_fixtures.hpp"
#include "tests/support/command_fixture.hpp"
#include "tests/wt_parser/wt_bytes.hpp"
#include "wt_parser/wt_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using tests::support::call;
using tests::support::PcmFormat;
using tests::support::TempDir;

using tests::support::kSessionSettings;

// Icons from a script instead of the desktop.
class ScriptedIcons final : public finder_icon::IconProvider {
public:
    // Notes the path before answering, so a test can tell whether the provider was reached at all,
    // and for which file.
    core::Result<finder_icon::IconPng> icon_png(const std::string& path) override {
        asked.push_back(path);
        return answer;
    }
    // The default is an empty icon, which the thumbnail command takes as "no icon" and answers
    // with a waveform.
    core::Result<finder_icon::IconPng> answer = finder_icon::IconPng{};
    std::vector<std::string> asked;
};

// State is split by lifetime: the app, its resource folder and the audio receiver last for the
// suite, while the registry, dispatcher, icons and work folder are new for each test.
class WindowCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        resources = new TempDir();
        fs::create_directories(fs::path(resources->path()) / "preset-windows");
        auto app = std::make_shared<globals::AppHandle>(resources->path());
        auto [tx, rx] = core::audio_command_channel();
        // The receiver has to stay alive for the suite even when no test reads it: once it is gone
        // the channel counts as closed and the setters answer with an error.
        runtime = new core::AudioCommandReceiver(std::move(rx));
        app->manage(lib::make_app_state(std::move(tx), lib::make_cloud_stats()));
        globals::statics::APP_HANDLE.set(app);
    }
    static void TearDownTestSuite() {
        delete resources; // the handle keeps only the folder's name
        resources = nullptr;
        delete runtime;
        runtime = nullptr;
    }
    void SetUp() override {
        // The registry looks the handle up through a function instead of holding it. Session
        // commands are registered as well, because some tests bring a table in through a session
        // archive.
        registry = std::make_shared<lib::Registry>([] { return globals::statics::APP_HANDLE.get_shared(); });
        commands::window::register_commands(*registry, globals::app_services());
        commands::session::register_commands(*registry, globals::app_services());
        dispatcher = std::make_unique<lib::Dispatcher>(registry);
        icons = std::make_shared<ScriptedIcons>();
        finder_icon::set_icon_provider(icons);
        // Removes the main thread runner an earlier test may have installed.
        app().set_main_thread_runner({});
        // Puts the table straight into the state, which sends nothing. The loop after it then
        // discards what earlier tests left in the channel, so sent() starts from zero.
        reset_table();
        while (runtime->try_recv()) {
        }
    }
    void TearDown() override { finder_icon::set_icon_provider(nullptr); }

    static globals::AppHandle& app() { return globals::statics::APP_HANDLE.get(); }
    // Returns a copy of the handle, not of the samples. Tests compare handles to see whether a
    // table was replaced, even by one with the same content.
    static globals::WindowTableShare current_table() {
        return globals::statics::with_state([](const globals::VqmAppState& s) { return s.window_table; });
    }
    // Looks in the audio cache of the shared state. Since that cache outlives a test, the checks
    // use files in the test's own folder.
    static bool cached(const std::string& path) {
        return globals::statics::with_state(
            [&](const globals::VqmAppState& s) { return s.find_audio(path) != nullptr; });
    }
    static void reset_table() {
        globals::statics::with_mut_state(
            [](globals::VqmAppState& s) { s.window_table = dsp::window::build_default_window_table(); });
    }

    lib::CommandReply cmd(const std::string& name, const std::string& args = "{}") {
        return call(*dispatcher, name, args);
    }
    // The path goes in unescaped, so it must hold no quotes or backslashes. `more` is raw JSON
    // that starts with its own comma, such as ,"morph":0.5.
    static std::string path_arg(const std::string& path, const std::string& more = "") {
        return R"({"path":")" + path + "\"" + more + "}";
    }

    // Writes 16-bit audio with the constant value 0.25 in each channel, so a window loaded from it
    // should read about 0.25 anywhere.
    void write_wav(const std::string& path, std::size_t frames, std::uint32_t rate = 48000,
                   std::uint16_t channels = 1) {
        const auto samples = tests::support::constant(frames, std::vector<double>(channels, 0.25));
        tests::support::write_file(path, tests::support::make_wav(PcmFormat{rate, channels, 16}, samples));
    }

    // Everything the window commands sent since the last call.
    static std::vector<core::AudioCommand> sent() {
        // Reading empties the channel. A test that wants the commands of one step alone calls this
        // first to throw away the earlier ones.
        std::vector<core::AudioCommand> out;
        while (auto c = runtime->try_recv()) out.push_back(std::move(*c));
        return out;
    }
    // Runs `body` with the runtime's receiver gone.
    template <class F>
    static void with_closed_channel(F body) {
        // Makes a second channel, drops its receiver and lends its sender to the state while the
        // body runs. The suite's own receiver is not touched. A fatal assertion inside the body
        // leaves only that lambda, so the old sender is still put back.
        auto [tx, rx] = core::audio_command_channel();
        rx.reset();
        auto kept =
            globals::statics::with_mut_state([&](globals::VqmAppState& s) { return std::exchange(s.audio_tx, tx); });
        body();
        globals::statics::with_mut_state([&](globals::VqmAppState& s) { s.audio_tx = kept; });
    }

    static inline TempDir* resources = nullptr;
    static inline core::AudioCommandReceiver* runtime = nullptr;
    TempDir dir;
    std::shared_ptr<lib::Registry> registry;
    std::unique_ptr<lib::Dispatcher> dispatcher;
    std::shared_ptr<ScriptedIcons> icons;
};

// ------------------------------------------------------------ tables

TEST_F(WindowCommands, TableCommandsInstallAndSendTheSameTable) {
    for (const char* name : {"set_window_flat", "set_window_gaussian", "reset_window_table"}) {
        const auto before = current_table();
        auto reply = cmd(name);
        ASSERT_TRUE(reply.ok) << name << ": " << reply.body;
        // The reset answers null; the other two describe the new table.
        EXPECT_EQ(reply.body, std::string(name) == "reset_window_table" ? "null" : R"({"frame_size":2048,"frames":1})");
        const auto now = current_table();
        // Each command must build a new table instead of changing the current one in place, even
        // when the content would be equal.
        EXPECT_NE(now, before) << name;
        EXPECT_EQ(now->morph.load(), 0.0f);
        const auto commands = sent();
        ASSERT_EQ(commands.size(), 1u) << name;
        ASSERT_TRUE(commands[0].is<core::audio_command::SetWindowTable>()) << commands[0].name();
        // The command carries the very handle that was installed, so state and playback work on
        // one table. The morph relies on this: it is stored in the table and reaches playback
        // without a message.
        EXPECT_EQ(commands[0].get_if<core::audio_command::SetWindowTable>()->table, now) << name;
    }
    cmd("set_window_gaussian");
    // The gaussian does not fall to zero at its edge: at position 0 it is still about 0.021.
    EXPECT_NEAR(current_table()->sample(0.0f), 0.0211f, 0.0005f);
    // The morph reaches playback through the shared table: nothing is sent.
    sent();
    // The gaussian's command has just been drained, so anything found afterwards would come from
    // the morph.
    EXPECT_TRUE(cmd("set_window_morph", R"({"morph":0.5})").ok);
    EXPECT_TRUE(sent().empty());
}

TEST_F(WindowCommands, ScalarSettersSendTheirValueUnchanged) {
    namespace ac = core::audio_command;
    // Each row holds a command, its arguments and a test of the value that arrived. The values
    // include a duration of -3.5, a deviation of 7 and +6 dB: they pass as given, so the commands
    // set no limits of their own.
    struct Case {
        std::string name, args;
        std::function<bool(const core::AudioCommand&)> check;
    };
    const std::vector<Case> cases = {
        {"set_window_duration", R"({"secs":0})",
         [](const auto& c) { return c.template get_if<ac::SetWindowDuration>()->secs == 0.0f; }},
        {"set_window_duration", R"({"secs":-3.5})",
         [](const auto& c) { return c.template get_if<ac::SetWindowDuration>()->secs == -3.5f; }},
        {"set_window_duration_deviation", R"({"deviation":7})",
         [](const auto& c) { return c.template get_if<ac::SetWindowDurationDeviation>()->deviation == 7.0f; }},
        {"set_window_use_segment_duration", R"({"enabled":true})",
         [](const auto& c) { return c.template get_if<ac::SetWindowUseSegmentDuration>()->enabled; }},
        {"set_output_attenuation", R"({"db":6})",
         [](const auto& c) { return c.template get_if<ac::SetOutputAttenuation>()->db == 6.0f; }},
        {"set_output_attenuation", R"({"db":-100})",
         [](const auto& c) { return c.template get_if<ac::SetOutputAttenuation>()->db == -100.0f; }},
        {"set_segment_burn_fades", R"({"enabled":false})",
         [](const auto& c) { return !c.template get_if<ac::SetSegmentBurnFades>()->enabled; }},
    };
    for (const Case& c : cases) {
        auto reply = cmd(c.name, c.args);
        ASSERT_TRUE(reply.ok) << c.name << ": " << reply.body;
        EXPECT_EQ(reply.body, "null");
        const auto commands = sent();
        ASSERT_EQ(commands.size(), 1u) << c.name;
        // A wrong variant makes the check read through nullptr: test it first.
        const std::string expected = c.name == "set_window_duration"               ? "SetWindowDuration"
                                     : c.name == "set_window_duration_deviation"   ? "SetWindowDurationDeviation"
                                     : c.name == "set_window_use_segment_duration" ? "SetWindowUseSegmentDuration"
                                     : c.name == "set_output_attenuation"          ? "SetOutputAttenuation"
                                                                                   : "SetSegmentBurnFades";
        // Fatal, so that the check on the next line runs only when the command holds the variant
        // it reads.
        ASSERT_EQ(commands[0].name(), expected);
        EXPECT_TRUE(c.check(commands[0])) << c.name << " " << c.args;
    }
    // A number given as text is refused while the arguments are read, and nothing is sent.
    EXPECT_FALSE(cmd("set_window_duration", R"({"secs":"1"})").ok);
    EXPECT_TRUE(sent().empty());
}

TEST_F(WindowCommands, ClosedChannel) {
    // Splits the commands by what a failed send means to them. Flat, gaussian and file loads count
    // as done once the table is installed; reset installs too but reports the failure; the scalar
    // setters have nothing except the send, so they fail.
    with_closed_channel([&] {
        // The table commands install and answer all the same...
        for (const char* name : {"set_window_flat", "set_window_gaussian"}) {
            const auto before = current_table();
            auto reply = cmd(name);
            ASSERT_TRUE(reply.ok) << name << ": " << reply.body;
            EXPECT_EQ(reply.body, R"({"frame_size":2048,"frames":1})");
            EXPECT_NE(current_table(), before);
        }
        // One frame of two samples: a length of 2 cannot be mistaken for the 2048 of the built-in
        // tables, so the checks below can tell which one is current.
        tests::support::write_file(dir.file("c.wt"), tests::wt::vawt_floats(2, 1, {1, 1}));
        auto loaded = cmd("load_window_table", path_arg(dir.file("c.wt")));
        ASSERT_TRUE(loaded.ok) << loaded.body;
        EXPECT_EQ(current_table()->frame_length, 2u);
        // ...reset and the scalar setters report the failed send.
        auto reset = cmd("reset_window_table");
        EXPECT_FALSE(reset.ok);
        EXPECT_EQ(reset.body, "sending on a closed channel");
        EXPECT_EQ(current_table()->frame_length, 2048u); // installed all the same
        for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
                 {"set_window_duration", R"({"secs":0})"},
                 {"set_window_duration_deviation", R"({"deviation":0.5})"},
                 {"set_window_use_segment_duration", R"({"enabled":true})"},
                 {"set_output_attenuation", R"({"db":6})"},
                 {"set_segment_burn_fades", R"({"enabled":false})"}}) {
            auto reply = cmd(name, args);
            EXPECT_FALSE(reply.ok) << name;
            EXPECT_EQ(reply.body, "sending on a closed channel") << name;
        }
        // Works with the channel closed because the morph is written into the table and nothing is
        // sent.
        EXPECT_TRUE(cmd("set_window_morph", R"({"morph":1})").ok);
    });
    EXPECT_TRUE(sent().empty());
}

TEST_F(WindowCommands, MorphIsClampedIntoTheCurrentTable) {
    // The handle is taken once, before the loop, so the checks also prove that the morph changes
    // the current table in place. Values are limited to 0 to 1: -0.5 is stored as 0 and 7 as 1.
    const auto table = current_table();
    for (const auto& [given, stored] :
         std::vector<std::pair<std::string, float>>{{"-0.5", 0.0f}, {"7", 1.0f}, {"0.25", 0.25f}}) {
        auto reply = cmd("set_window_morph", R"({"morph":)" + given + "}");
        ASSERT_TRUE(reply.ok) << reply.body;
        EXPECT_EQ(reply.body, "null");
        EXPECT_EQ(table->morph.load(), stored) << given;
    }
}

TEST_F(WindowCommands, LoadWindowTableTellsWavetablesFromAudioByExtension) {
    // The same wavetable bytes under every name: only "wt"/"wtb" in any case
    // reads them as a wavetable; other names go to the audio decoder.
    const auto table = tests::wt::vawt_floats(4, 2, {0, 1, 1, 0, 0, 0.5f, 0.5f, 0});
    tests::support::write_file(dir.file("Pad.WTB"), table);
    auto reply = cmd("load_window_table", path_arg(dir.file("Pad.WTB")));
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(reply.body, R"({"frame_size":4,"frames":2})");

    for (const char* name : {"pad.wav", "pad", "pad.wtx"}) {
        // 1000 samples of audio become a single frame of length 1000, with no rounding to a power
        // of two as a wavetable file requires.
        write_wav(dir.file(name), 1000);
        reply = cmd("load_window_table", path_arg(dir.file(name)));
        ASSERT_TRUE(reply.ok) << name << ": " << reply.body;
        EXPECT_EQ(reply.body, R"({"frame_size":1000,"frames":1})") << name;
        EXPECT_NEAR(current_table()->sample(0.5f), 0.25f, 1e-4f);

        // The same path was decoded and accepted a moment ago, so the refusal also shows that the
        // earlier decode is not reused once the content has changed.
        tests::support::write_file(dir.file(name), table); // wavetable bytes are no audio
        EXPECT_FALSE(cmd("load_window_table", path_arg(dir.file(name))).ok) << name;
    }
}

TEST_F(WindowCommands, LoadWindowTableAppliesTheGivenMorphOnly) {
    tests::support::write_file(dir.file("m.wt"), tests::wt::vawt_floats(2, 3, {0, 0, 1, 1, 2, 2}));
    // A given morph is limited as in set_window_morph: 1.7 becomes 1 and -0.2 becomes 0. Leaving
    // it out and giving null both mean 0.
    for (const auto& [more, morph] : std::vector<std::pair<std::string, float>>{
             {R"(,"morph":1.7)", 1.0f}, {R"(,"morph":-0.2)", 0.0f}, {"", 0.0f}, {R"(,"morph":null)", 0.0f}}) {
        auto reply = cmd("load_window_table", path_arg(dir.file("m.wt"), more));
        ASSERT_TRUE(reply.ok) << reply.body;
        EXPECT_EQ(current_table()->morph.load(), morph) << more;
    }
}

TEST_F(WindowCommands, LargestWavetableLoads) {
    // Both limits at once: 512 frames of 4096 samples, about two million values.
    std::vector<float> samples(512 * 4096, 0.5f);
    tests::support::write_file(dir.file("big.wt"), tests::wt::vawt_floats(4096, 512, samples));
    auto reply = cmd("load_window_table", path_arg(dir.file("big.wt")));
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(reply.body, R"({"frame_size":4096,"frames":512})");
}

TEST_F(WindowCommands, AudioWindowLengthLimits) {
    // Two limits meet here. Above 8 s a file is refused as a window, but only after decoding, so
    // it stays in the cache; when the header declares more than 60 s, the file is refused
    // undecoded and the cache stays empty.
    struct Case {
        std::size_t frames;
        std::uint32_t rate;
        std::string error; // empty: accepted
        bool cached_after; // the decode stays in the audio cache
    };
    // 384000 / 48000 is exactly 8 s and passes. One sample more is refused, although at two
    // decimals the message shows 8.00s for both the length and the limit.
    const std::vector<Case> cases = {
        {384000, 48000, "", true},
        {384001, 48000, "Window file is 8.00s. Maximum supported window length is 8.00s.", true},
        {9 * 8000, 8000, "Window file is 9.00s. Maximum supported window length is 8.00s.", true},
        // Declared past 60 s: refused before it is decoded.
        {61 * 8000, 8000, "Window file is 61.00s. Maximum supported window length is 8.00s.", false},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        // A separate file for each row, so that no row finds the decode of another in the cache.
        const std::string path = dir.file("len" + std::to_string(k) + ".wav");
        write_wav(path, c.frames, c.rate);
        const auto before = current_table();
        auto reply = cmd("load_window_table", path_arg(path));
        if (c.error.empty()) {
            ASSERT_TRUE(reply.ok) << reply.body;
            EXPECT_EQ(reply.body, R"({"frame_size":384000,"frames":1})");
        } else {
            EXPECT_FALSE(reply.ok) << k;
            EXPECT_EQ(reply.body, c.error) << k;
            // A refusal leaves the very same table installed, not just an equal one.
            EXPECT_EQ(current_table(), before) << k;
        }
        EXPECT_EQ(cached(path), c.cached_after) << k;
    }
}

TEST_F(WindowCommands, StereoAudioIsRefusedBeforeDecoding) {
    write_wav(dir.file("stereo.wav"), 1000, 48000, 2);
    auto reply = cmd("load_window_table", path_arg(dir.file("stereo.wav")));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "Window file must be mono (1 channel).");
    // Nothing in the cache means the channel count was judged before the decode, unlike a mono
    // file slightly over 8 s, which is decoded first.
    EXPECT_FALSE(cached(dir.file("stereo.wav")));
}

TEST_F(WindowCommands, LoadFailuresKeepTheCurrentTable) {
    const auto before = current_table();
    // A header alone is enough: size 3 is not a power of two, so the file is refused on its size
    // before missing samples could matter.
    tests::support::write_file(dir.file("bad.wt"), tests::wt::vawt_header(3, 1, 0));
    std::vector<std::pair<std::string, std::string>> cases = {
        {dir.file("bad.wt"), "Invalid wave size: 3. Must be a power of 2 between 2 and 4096."},
        {dir.file("missing.wt"), "No such file or directory (os error 2)"},
    };
    for (const auto& [path, error] : cases) {
        auto reply = cmd("load_window_table", path_arg(path));
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.body, error);
    }
    // Only the failure is checked here, not the wording as for the wavetable files above.
    EXPECT_FALSE(cmd("load_window_table", path_arg(dir.file("missing.wav"))).ok);
    EXPECT_EQ(current_table(), before);
    EXPECT_TRUE(sent().empty());
}

TEST_F(WindowCommands, SessionLoadInstallsItsWindowTable) {
    // Three frames of eight samples, a shape that differs from the default table, so the checks
    // below can recognise it.
    tests::support::write_file(dir.file("env.wt"), tests::wt::vawt_floats(8, 3, std::vector<float>(24, 0.5f)));
    const std::string payload = std::string(R"({"settings":)") + kSessionSettings +
                                R"(,"sources":[],"window":{"window_table_path":")" + dir.file("env.wt") +
                                R"(","window_plot_frames":[]},"thumbnails":[]})";
    const std::string archive = dir.file("s.zaz");
    // Loading unpacks the archive under TMPDIR, so it is pointed at the test's folder for a while
    // and then restored, or unset if it was unset before.
    const std::string old_tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    auto saved = cmd("save_session", R"({"path":")" + archive + R"(","payload":)" + payload + "}");
    ASSERT_TRUE(saved.ok) << saved.body;

    // Gives the outgoing table a morph other than zero. The 0 expected after the load then shows
    // that the morph belongs to the old table and does not carry over.
    cmd("set_window_morph", R"({"morph":0.5})");
    auto loaded = cmd("load_session", path_arg(archive));
    if (old_tmp.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", old_tmp.c_str(), 1);
    ASSERT_TRUE(loaded.ok) << loaded.body;
    const auto table = current_table();
    EXPECT_EQ(table->frame_length, 8u);
    EXPECT_EQ(table->frame_count(), 3u);
    EXPECT_EQ(table->morph.load(), 0.0f);
    const auto commands = sent();
    // The load sends one command, for its table; the morph set before it sent none.
    ASSERT_EQ(commands.size(), 1u);
    ASSERT_TRUE(commands[0].is<core::audio_command::SetWindowTable>());
    EXPECT_EQ(commands[0].get_if<core::audio_command::SetWindowTable>()->table, table);
}

// NaN, infinities and values far beyond full scale never become the
// current table, whichever way the frames arrive: either layout of
// wavetable file, a float audio file, a preset, a session archive.
TEST_F(WindowCommands, DamagedTablesAreRefusedOnEveryPath) {
    const float nan = NAN;
    const float inf = INFINITY;
    // Builds the second wavetable layout by hand: a header for one frame as long as the sample
    // list, then the samples as 32-bit floats.
    auto wtb = [](std::vector<float> samples) {
        auto b = tests::wt::wtb_header(1, static_cast<std::uint32_t>(samples.size()));
        for (float v : samples) tests::wt::append_f32(b, v);
        return b;
    };
    // The last flag asks for float samples. Integer audio could hold neither NaN nor infinity nor
    // 1e30.
    auto float_wav = [](std::vector<double> samples) {
        return tests::support::make_wav(PcmFormat{48000, 1, 32, true}, samples);
    };
    // Exactly two bad samples among 1000, which is the count the error must give.
    std::vector<double> mixed_audio(1000, 0.25);
    mixed_audio[10] = NAN;
    mixed_audio[20] = -INFINITY;
    // 1e30 is finite, so it gets past the count of non-finite samples and is stopped by the range
    // check, which names frame 0, value 5.
    std::vector<double> huge_audio(1000, 0.25);
    huge_audio[5] = 1e30;
    struct Case {
        std::string name;
        tests::wt::Bytes bytes;
        std::string error;
    };
    // The messages show which check fired. Wavetables name the first bad value: in mixed.wt the
    // -inf is at index 6, and with four samples to a frame that is frame 1, value 2. Audio gives a
    // count of non-finite samples instead. Finite values beyond [-2, 2], such as 3e38, get the
    // range message on both routes.
    const std::vector<Case> cases = {
        {"nan.wt", tests::wt::vawt_floats(256, 1, std::vector<float>(256, nan)),
         "Window table frame 0 value 0 is NaN; window values must be finite"},
        {"inf.wt", tests::wt::vawt_floats(4, 1, std::vector<float>(4, inf)),
         "Window table frame 0 value 0 is inf; window values must be finite"},
        {"mixed.wt", tests::wt::vawt_floats(4, 2, {0, 0.5f, 1, 0.5f, 0, 0.5f, -inf, 0}),
         "Window table frame 1 value 2 is -inf; window values must be finite"},
        {"nan.wtb", wtb({0, nan, 1, 0}), "Window table frame 0 value 1 is NaN; window values must be finite"},
        {"huge.wt", tests::wt::vawt_floats(4, 1, std::vector<float>(4, 3e38f)),
         "Window table frame 0 value 0 is 3e+38; window values must lie within [-2, 2]"},
        {"nan.wav", float_wav(std::vector<double>(1000, NAN)),
         "Window file has 1000 samples that are not finite numbers (NaN or infinity)."},
        {"inf.wav", float_wav(std::vector<double>(1000, INFINITY)),
         "Window file has 1000 samples that are not finite numbers (NaN or infinity)."},
        {"mixed.wav", float_wav(mixed_audio),
         "Window file has 2 samples that are not finite numbers (NaN or infinity)."},
        {"huge.wav", float_wav(huge_audio),
         "Window table frame 0 value 5 is 1e+30; window values must lie within [-2, 2]"},
    };
    // Held to the end of the test: after all the refusals on all the routes, the current table
    // must still be this one.
    const auto before = current_table();
    for (const Case& c : cases) {
        tests::support::write_file(dir.file(c.name), c.bytes);
        auto reply = cmd("load_window_table", path_arg(dir.file(c.name)));
        EXPECT_FALSE(reply.ok) << c.name;
        EXPECT_EQ(reply.body, c.error) << c.name;
        // Asked again (an audio file is then a cache hit), the same answer.
        EXPECT_EQ(cmd("load_window_table", path_arg(dir.file(c.name))).body, c.error) << c.name;
    }

    // A preset is a window file like any other, and a session archive
    // carrying a damaged table loads and leaves the current table in place:
    // the same three tables, NaN, infinite and mixed, through both.
    const std::string old_tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    // Covers the first three rows, so a new row placed before them would change what is tested
    // here.
    for (std::size_t k = 0; k < 3; ++k) {
        const Case& c = cases[k];
        // The resource folder is shared by the suite, so the "broken-" prefix keeps these files
        // apart from the presets of other tests.
        const fs::path preset = fs::path(resources->path()) / "preset-windows" / ("broken-" + c.name);
        tests::support::write_file(preset.string(), c.bytes);
        auto resolved = cmd("resolve_window_preset_path", R"({"preset":"broken-)" + c.name + "\"}");
        ASSERT_TRUE(resolved.ok) << resolved.body;
        // The resolved body is already a quoted JSON string and goes into the arguments without
        // further quotes.
        auto preset_reply = cmd("load_window_table", R"({"path":)" + resolved.body + "}");
        EXPECT_FALSE(preset_reply.ok) << c.name;
        EXPECT_EQ(preset_reply.body, c.error) << c.name;

        const std::string payload = std::string(R"({"settings":)") + kSessionSettings +
                                    R"(,"sources":[],"window":{"window_table_path":")" + dir.file(c.name) +
                                    R"(","window_plot_frames":[]},"thumbnails":[]})";
        const std::string archive = dir.file("damaged" + std::to_string(k) + ".zaz");
        auto saved = cmd("save_session", R"({"path":")" + archive + R"(","payload":)" + payload + "}");
        // Saving does not judge the table: the damaged file goes into the archive and the command
        // succeeds.
        ASSERT_TRUE(saved.ok) << saved.body;
        auto loaded = cmd("load_session", path_arg(archive));
        ASSERT_TRUE(loaded.ok) << loaded.body;
        // The reply still gives the path of the unpacked table, so the load goes through in full
        // and only the installing is skipped.
        EXPECT_NE(loaded.body.find("/window/" + c.name + "\""), std::string::npos) << c.name;
    }
    if (old_tmp.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", old_tmp.c_str(), 1);

    EXPECT_EQ(current_table(), before);
    EXPECT_TRUE(sent().empty());
}

// ------------------------------------------------------------ pictures

// The SVG document of a data URL.
std::string svg_of(const std::string& url) {
    // Checks the prefix, then decodes the rest. If the decoding fails the result is an empty
    // string, so the caller's search fails too instead of reading a missing value.
    const std::string prefix = "data:image/svg+xml;base64,";
    EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
    auto doc = sessions::base64_decode(url.substr(prefix.size()));
    EXPECT_TRUE(doc.ok());
    return doc.ok() ? *doc : "";
}

// Spells out the whole expected document, so any change in attributes or their order shows up. The
// polyline part needs the R"x( delimiter because its text contains )" after the gradient name,
// which would end a plain raw string early.
std::string svg_document(const std::string& w, const std::string& h, const std::string& points) {
    return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 )" + w + " " + h +
           R"("><defs><linearGradient id="tarvixGrad" x1="0" y1="0" x2="1" y2="0"><stop offset="0%" stop-color="#ff8a3d"/>)"
           R"(<stop offset="50%" stop-color="#ff4fd8"/><stop offset="100%" stop-color="#5b6dff"/></linearGradient></defs>)"
           R"x(<polyline fill="none" stroke="url(#tarvixGrad)" stroke-width="1.8" stroke-linecap="round" )x"
           R"(stroke-linejoin="round" points=")" +
           points + R"("/></svg>)";
}

// Cuts the points attribute at its spaces into "x,y" strings. The attribute must be present, since
// the search result is used unchecked.
std::vector<std::string> split_points(const std::string& doc) {
    const auto from = doc.find("points=\"") + 8;
    const std::string list = doc.substr(from, doc.find('"', from) - from);
    std::vector<std::string> points;
    std::size_t at = 0;
    while (at <= list.size()) {
        const auto space = list.find(' ', at);
        points.push_back(list.substr(at, space == std::string::npos ? std::string::npos : space - at));
        if (space == std::string::npos) break;
        at = space + 1;
    }
    return points;
}

TEST(WaveformSvg, FlatFrameByteForByte) {
    const std::vector<float> flat(2048, 1.0f);
    std::string points;
    for (int i = 0; i < 320; ++i) {
        char p[32];
        // x runs from 0 to 83, the width less one, over 320 points. A sample of 1.0 in a height of
        // 84 lies at 42 - 37.8 = 4.20. The division is done in float before printing so that the
        // second decimal rounds as in the drawing code.
        std::snprintf(p, sizeof p, "%s%.2f,4.20", i ? " " : "",
                      static_cast<double>(static_cast<float>(i) / 319.0f * 83.0f));
        points += p;
    }
    const std::string doc = commands::window::waveform_svg(flat, 84, 84);
    EXPECT_EQ(doc, svg_document("84", "84", points));
    const auto list = split_points(doc);
    EXPECT_EQ(list.front(), "0.00,4.20");
    EXPECT_EQ(list.back(), "83.00,4.20");
    // The data URL is the same document in base64 behind a fixed prefix, with nothing added.
    EXPECT_EQ(commands::window::build_waveform_thumbnail_svg_data_url(flat, 84, 84),
              "data:image/svg+xml;base64," + sessions::base64_encode(doc));
}

TEST(WaveformSvg, PointCountsAndSampleChoice) {
    // One sample: 64 points of it. 64 samples: one point each. 1000: 320
    // points, point i taking sample floor(i * 999 / 319).
    struct Case {
        std::size_t n;
        std::size_t points;
    };
    // The number of points follows the sample count but stays within 64 and 320: 1 sample gives
    // 64, 64 give 64, and 1000 give 320.
    for (const Case c : {Case{1, 64}, Case{64, 64}, Case{1000, 320}}) {
        std::vector<float> ramp(c.n);
        for (std::size_t i = 0; i < c.n; ++i)
            ramp[i] = c.n == 1 ? -1.0f : -1.0f + 2.0f * static_cast<float>(i) / (c.n - 1);
        const auto list = split_points(commands::window::waveform_svg(ramp, 84, 84));
        ASSERT_EQ(list.size(), c.points) << c.n;
        for (std::size_t i = 0; i < list.size(); ++i) {
            // Integer division does the floor. With 1000 samples, point 1 takes sample 999 / 319 =
            // 3 and point 319 takes sample 999, so both ends of the ramp are drawn.
            const std::size_t index = c.n == 1 ? 0 : i * (c.n - 1) / (c.points - 1);
            const double y = std::stod(list[i].substr(list[i].find(',') + 1));
            // 37.8 is 0.9 of the half height 42, which leaves a margin at top and bottom. The
            // tolerance covers rounding to two decimals, at most 0.005, and a little float error.
            EXPECT_NEAR(y, 42.0 - ramp[index] * 37.8, 0.0051) << c.n << " point " << i;
        }
        if (c.n == 1) {
            EXPECT_EQ(list[0], "0.00,79.80");
        } // -1.0 at 0.95 H
    }
    // Samples are limited to full scale before drawing: 0 lies on the middle line at 42.00, and 5
    // is drawn where 1 would be, at 4.20.
    EXPECT_EQ(split_points(commands::window::waveform_svg(std::vector<float>{0.0f, 5.0f}, 84, 84))[0], "0.00,42.00");
    EXPECT_EQ(split_points(commands::window::waveform_svg(std::vector<float>{0.0f, 5.0f}, 84, 84)).back(),
              "83.00,4.20");
}

TEST_F(WindowCommands, PictureSizesAreClamped) {
    struct Case {
        std::string args;
        std::string view_box;
    };
    // Width and height are limited separately to 32 to 320, and each defaults to 84 when left out:
    // width 1000 with height 10 gives 320 by 32.
    for (const Case& c :
         {Case{"", "0 0 84 84"}, Case{R"(,"width":10)", "0 0 32 84"},
          Case{R"(,"width":1000,"height":10)", "0 0 320 32"}, Case{R"(,"height":1000)", "0 0 84 320"}}) {
        auto reply = cmd("get_window_generated_frames", R"({"kind":"gaussian")" + c.args + "}");
        ASSERT_TRUE(reply.ok) << reply.body;
        const std::string body = reply.body;
        // The body starts with [" so the first URL begins at index 2 and runs to the next quote;
        // base64 contains none.
        const std::string first = body.substr(2, body.find('"', 2) - 2);
        // A generated window is the same in all three frames, so one URL is expected three times.
        EXPECT_EQ(body, "[\"" + first + "\",\"" + first + "\",\"" + first + "\"]");
        EXPECT_NE(svg_of(first).find("viewBox=\"" + c.view_box + "\""), std::string::npos) << c.args;
    }
    auto flat = cmd("get_window_generated_frames", R"({"kind":"flat"})");
    ASSERT_TRUE(flat.ok);
    EXPECT_EQ(flat.body.substr(2, flat.body.find('"', 2) - 2),
              commands::window::build_waveform_thumbnail_svg_data_url(std::vector<float>(2048, 1.0f), 84, 84));

    // Kinds are matched with their case: "flat" is known, "Flat" is not.
    auto unknown = cmd("get_window_generated_frames", R"({"kind":"Flat"})");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.body, "Unknown window kind: Flat");
    EXPECT_FALSE(cmd("get_window_plot_frames", path_arg("x.wt", R"(,"width":-1)")).ok);
}

TEST_F(WindowCommands, PlotFramesDrawEveryFrame) {
    // Three flat frames at different heights, so a missing or misplaced frame changes the expected
    // list.
    tests::support::write_file(dir.file("t.wt"), tests::wt::vawt_floats(2, 3, {0, 0, 1, 1, -1, -1}));
    auto reply = cmd("get_window_plot_frames", path_arg(dir.file("t.wt"), R"(,"width":100,"height":50)"));
    ASSERT_TRUE(reply.ok) << reply.body;
    std::vector<std::string> expected;
    for (float v : {0.0f, 1.0f, -1.0f})
        expected.push_back(
            "\"" + commands::window::build_waveform_thumbnail_svg_data_url(std::vector<float>{v, v}, 100, 50) + "\"");
    EXPECT_EQ(reply.body, "[" + expected[0] + "," + expected[1] + "," + expected[2] + "]");

    write_wav(dir.file("long.wav"), 48000 * 10, 48000, 2); // pictures take any length and channel count
    reply = cmd("get_window_plot_frames", path_arg(dir.file("long.wav")));
    ASSERT_TRUE(reply.ok) << reply.body;
    // Two pictures would be joined by "," between their quotes, so the absence of that text means
    // there is just one.
    EXPECT_EQ(reply.body.find("\",\""), std::string::npos); // one picture
    EXPECT_EQ(reply.body.rfind("[\"data:image/svg+xml;base64,", 0), 0u);

    tests::support::write_file(dir.file("empty.wav"), tests::support::make_wav(PcmFormat{48000, 1, 16}, {}));
    reply = cmd("get_window_plot_frames", path_arg(dir.file("empty.wav")));
    ASSERT_TRUE(reply.ok) << reply.body;
    // Audio without samples is no error: it has no frames and gives an empty list.
    EXPECT_EQ(reply.body, "[]");
}

TEST_F(WindowCommands, ThumbnailPrefersTheFilesOwnIcon) {
    tests::support::write_file(dir.file("t.wt"), tests::wt::vawt_floats(2, 2, {0.5f, 0.5f, -1, -1}));
    tests::support::write_file(dir.file("empty.wav"), tests::support::make_wav(PcmFormat{48000, 1, 16}, {}));
    const std::string waveform =
        "\"" + commands::window::build_waveform_thumbnail_svg_data_url(std::vector<float>{0.5f, 0.5f}, 84, 84) + "\"";
    struct Case {
        std::string name;
        core::Result<finder_icon::IconPng> icon;
        std::string file;
        bool ok;
        std::string body;
    };
    // The rows follow the order of decisions. An icon wins over the waveform; an empty icon leads
    // to the waveform of the first frame alone; an error from the provider is passed on and not
    // covered up by a waveform. With no icon, a file without samples gives null and an unreadable
    // one gives its read error.
    const std::vector<Case> cases = {
        {"none: first frame", finder_icon::IconPng{}, dir.file("t.wt"), true, waveform},
        {"png", finder_icon::IconPng{std::string("\x89PNG\r\n", 6)}, dir.file("t.wt"), true,
         "\"data:image/png;base64," + sessions::base64_encode(std::string("\x89PNG\r\n", 6)) + "\""},
        {"icon error, no fallback", core::err("Failed to encode Finder icon as PNG"), dir.file("t.wt"), false,
         "Failed to encode Finder icon as PNG"},
        {"no samples", finder_icon::IconPng{}, dir.file("empty.wav"), true, "null"},
        {"unreadable", finder_icon::IconPng{}, dir.file("missing.wt"), false, "No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        icons->answer = c.icon;
        auto reply = cmd("get_window_thumbnail", path_arg(c.file));
        EXPECT_EQ(reply.ok, c.ok) << c.name;
        EXPECT_EQ(reply.body, c.body) << c.name;
        // Asked in each row, the missing file included, so the icon is sought whether or not the
        // file can be read.
        EXPECT_EQ(icons->asked.back(), c.file) << c.name;
    }
}

TEST_F(WindowCommands, ThumbnailWaitsForTheMainThread) {
    tests::support::write_file(dir.file("t.wt"), tests::wt::vawt_floats(2, 1, {1, 1}));
    // A runner that returns false has not taken the task, and the command must answer at once
    // instead of waiting for a result.
    app().set_main_thread_runner([](std::function<void()>) { return false; });
    auto reply = cmd("get_window_thumbnail", path_arg(dir.file("t.wt")));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "Failed to schedule on main thread");

    // A loop that takes the task and drops it unrun.
    app().set_main_thread_runner([](std::function<void()> task) {
        // The runner claims success, but destroying the task breaks the link to the waiting
        // command, which then reports it and does not wait for good.
        task = nullptr;
        return true;
    });
    reply = cmd("get_window_thumbnail", path_arg(dir.file("t.wt")));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "Main thread channel disconnected");
    // The provider is called only from inside the task, and neither runner so far has run one.
    EXPECT_TRUE(icons->asked.empty());

    // A loop on another thread that runs it.
    app().set_main_thread_runner([](std::function<void()> task) {
        // The command waits here for a result from a thread that is neither its own nor the
        // test's.
        std::thread(std::move(task)).detach();
        return true;
    });
    icons->answer = finder_icon::IconPng{"png"};
    reply = cmd("get_window_thumbnail", path_arg(dir.file("t.wt")));
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(reply.body, "\"data:image/png;base64,cG5n\"");
}

// Pictures decode an audio window of at most 60 s and keep nothing in the
// audio cache; a longer file is refused by what its header declares before
// any sample is decoded, and a file that declares no length is stopped as
// soon as it passes 60 s.
TEST_F(WindowCommands, PicturesOfAudioFollowTheSixtySecondRule) {
    // 8000 samples a second keeps these files small while their length in seconds is what counts.
    write_wav(dir.file("ten.wav"), 10 * 8000, 8000);
    write_wav(dir.file("long.wav"), 61 * 8000, 8000);
    // A header that leaves the length open, as a stream writer does: only
    // the decode can find it too long.
    tests::support::WavOptions streamed;
    streamed.data_size = 0xFFFFFFFFu;
    tests::support::write_file(
        dir.file("streamed.wav"),
        tests::support::make_wav(PcmFormat{8000, 1, 16}, tests::support::constant(61 * 8000, {0.25}), streamed));
    struct Case {
        std::string file;
        std::string error; // empty: drawn
    };
    // The two refusals differ in what is known: a declared length is quoted as 61.00s, while for
    // the open-ended file the decoder can say only that it is longer than 60.00s.
    std::vector<Case> cases = {
        {dir.file("ten.wav"), ""},
        {dir.file("long.wav"), "Window file is 61.00s. Maximum length for window pictures is 60.00s."},
        {dir.file("streamed.wav"), "Window file is longer than 60.00s. Maximum length for window pictures is 60.00s."},
    };
    // Without ffmpeg this row is left out and the others still run.
    if (tests::support::ffmpeg_available()) {
        // One second of FLAC whose stream information claims 61: only the
        // header can make it too long, so it is read before any decoding.
        ASSERT_TRUE(tests::support::ffmpeg_generate("sine=frequency=440:sample_rate=8000:duration=1",
                                                    dir.file("declared.flac")));
        auto flac = tests::support::read_file(dir.file("declared.flac"));
        // Changes only the claimed sample count to 61 s; the sound itself stays one second long,
        // so a full decode would have found it short enough.
        tests::support::patch_flac_total_samples(flac, 61 * 8000);
        tests::support::write_file(dir.file("declared.flac"), flac);
        cases.push_back(
            {dir.file("declared.flac"), "Window file is 61.00s. Maximum length for window pictures is 60.00s."});
    }
    for (const Case& c : cases) {
        // Both commands are held to the same rule. The thumbnail gets as far as the audio because
        // the scripted icons have none to offer by default.
        for (const char* name : {"get_window_plot_frames", "get_window_thumbnail"}) {
            auto reply = cmd(name, path_arg(c.file));
            if (c.error.empty()) {
                ASSERT_TRUE(reply.ok) << name << " " << c.file << ": " << reply.body;
                EXPECT_NE(reply.body.find("data:image/svg+xml;base64,"), std::string::npos);
            } else {
                EXPECT_FALSE(reply.ok) << name << " " << c.file;
                EXPECT_EQ(reply.body, c.error) << name;
            }
            // Checked for drawn and refused files alike, as pictures read audio without adding to
            // the cache.
            EXPECT_FALSE(cached(c.file)) << name << " " << c.file;
        }
    }
    // A table load of the open-ended file stops at the same point, and its
    // refusal leaves nothing in the cache either.
    auto reply = cmd("load_window_table", path_arg(dir.file("streamed.wav")));
    EXPECT_FALSE(reply.ok);
    // Two limits show in one message: decoding stopped at 60 s, while the maximum quoted for a
    // table is 8 s.
    EXPECT_EQ(reply.body, "Window file is longer than 60.00s. Maximum supported window length is 8.00s.");
    EXPECT_FALSE(cached(dir.file("streamed.wav")));
    // What the cache already holds is drawn from there, by any spelling.
    write_wav(dir.file("short.wav"), 4000, 8000);
    // Half a second of audio, loaded as a table in order to put its decode into the cache, which a
    // picture would not do.
    ASSERT_TRUE(cmd("load_window_table", path_arg(dir.file("short.wav"))).ok);
    ASSERT_TRUE(cached(dir.file("short.wav")));
    auto drawn = cmd("get_window_plot_frames", path_arg(dir.path() + "/./short.wav"));
    ASSERT_TRUE(drawn.ok) << drawn.body;
    // No audio in it now, though its size and time say it is the file
    // decoded: its inode change time moved, so it is decoded again and
    // refused as the file it now is.
    struct stat decoded {};
    // Remembers size and times of the file as it was decoded, so that the rewritten file can be
    // given the same ones.
    ASSERT_EQ(::stat(dir.file("short.wav").c_str(), &decoded), 0);
    // File times are stamped from the coarse clock, which moves in steps. A rewrite within the
    // same step would get the same change time and look untouched, so the loop waits until the
    // clock has passed it, for at most 2000 short sleeps.
    for (int tries = 0; tries < 2000; ++tries) { // until a change shows in the change time
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > decoded.st_ctim.tv_sec ||
            (now.tv_sec == decoded.st_ctim.tv_sec && now.tv_nsec > decoded.st_ctim.tv_nsec))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The same number of bytes, all zero, so the size cannot give the change away.
    tests::support::write_file(dir.file("short.wav"),
                               std::vector<std::uint8_t>(static_cast<std::size_t>(decoded.st_size), 0));
    // Puts back the old access and modification times. The change time cannot be set this way, and
    // this call itself moves it on, which leaves it as the one sign of the rewrite.
    const struct timespec times[2] = {decoded.st_atim, decoded.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("short.wav").c_str(), times, 0), 0);
    auto rewritten = cmd("get_window_plot_frames", path_arg(dir.path() + "/./short.wav"));
    EXPECT_FALSE(rewritten.ok) << rewritten.body;
}

// The window commands that read and decode files run off the command
// thread: one of them waiting does not hold up the short commands queued
// behind it.
TEST_F(WindowCommands, FileCommandsDoNotHoldTheCommandThread) {
    // Checks the registered mode by itself first; the rest of the test shows the effect of it.
    for (const char* name : {"get_window_thumbnail", "get_window_plot_frames", "load_window_table"}) {
        const auto* info = registry->command(name);
        ASSERT_NE(info, nullptr) << name;
        EXPECT_EQ(info->mode, lib::Mode::Async) << name;
    }

    // The thumbnail waits for a main thread that does not run its task yet.
    std::mutex mutex;
    // The waiting task is handed over from the thread that runs the command, so both sides take
    // the mutex to touch it.
    std::function<void()> held;
    // Accepts the task without running it, which leaves the thumbnail command waiting until the
    // test decides otherwise.
    app().set_main_thread_runner([&](std::function<void()> task) {
        std::lock_guard lock(mutex);
        held = std::move(task);
        return true;
    });
    tests::support::write_file(dir.file("t.wt"), tests::wt::vawt_floats(2, 1, {1, 1}));
    auto thumbnail = std::make_shared<std::promise<lib::CommandReply>>();
    auto thumbnail_reply = thumbnail->get_future();
    ASSERT_TRUE(dispatcher->invoke({"get_window_thumbnail", path_arg(dir.file("t.wt")), false},
                                   [thumbnail](lib::CommandReply r) { thumbnail->set_value(std::move(r)); }));

    // Sent while the thumbnail is still pending; its reply must not need the held task to run.
    auto quick = std::make_shared<std::promise<lib::CommandReply>>();
    auto quick_reply = quick->get_future();
    ASSERT_TRUE(dispatcher->invoke({"set_window_duration", R"({"secs":0.2})", false},
                                   [quick](lib::CommandReply r) { quick->set_value(std::move(r)); }));
    // Only a deadlock guard: on the command thread it would never answer.
    const bool answered = quick_reply.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "set_window_duration waited for the thumbnail";
    // Nobody has run the task yet, so the thumbnail cannot have answered, and the quick reply did
    // come first.
    EXPECT_EQ(thumbnail_reply.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    // The quick reply may arrive before the thumbnail has even reached the runner, so the test
    // polls until there is a task. It then plays the main thread itself and runs the task outside
    // the lock.
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex);
            task = std::move(held);
        }
        if (task) {
            task();
            break;
        }
        std::this_thread::yield();
    }
    ASSERT_EQ(thumbnail_reply.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    EXPECT_TRUE(thumbnail_reply.get().ok);
    // get() blocks, so it is called only if the reply is known to be there; otherwise the failed
    // check above is enough.
    if (answered) {
        EXPECT_TRUE(quick_reply.get().ok);
    }
    // The runner refers to the local mutex and held task, so it must be gone before they are.
    app().set_main_thread_runner({});
}

// ------------------------------------------------------------ presets

class WorkingFolder {
public:
    // Remembers the current folder before changing it, and the destructor goes back even when a
    // fatal assertion leaves the test early. The current folder belongs to the whole process.
    explicit WorkingFolder(const std::string& path) : old_(fs::current_path()) { fs::current_path(path); }
    ~WorkingFolder() { fs::current_path(old_); }

private:
    fs::path old_;
};

TEST_F(WindowCommands, PresetsResolveFromTheResourcesFirst) {
    const fs::path res = fs::path(resources->path()) / "preset-windows";
    const fs::path work = fs::path(dir.path()) / "work" / "sub";
    // Lays out the two fallback places as seen from the work folder: resources/preset-windows
    // below it and src/assets/preset-windows two levels up. The work folder is nested twice so
    // that ../.. still lies inside the test's own folder.
    for (const fs::path& folder :
         {work / "resources" / "preset-windows", work / ".." / ".." / "src" / "assets" / "preset-windows"})
        fs::create_directories(folder);
    // The same name in the resources and in a fallback place, to show which of them wins.
    tests::support::write_file((res / "both.wt").string(), std::vector<std::uint8_t>{1});
    tests::support::write_file((work / "resources" / "preset-windows" / "both.wt").string(),
                               std::vector<std::uint8_t>{1});
    tests::support::write_file((work / "resources" / "preset-windows" / "dev.wt").string(),
                               std::vector<std::uint8_t>{1});
    tests::support::write_file((work / ".." / ".." / "src" / "assets" / "preset-windows" / "far.wt").string(),
                               std::vector<std::uint8_t>{1});
    // What "../x.wt" would name in either place.
    tests::support::write_file((fs::path(resources->path()) / "x.wt").string(), std::vector<std::uint8_t>{1});
    tests::support::write_file((work / "resources" / "x.wt").string(), std::vector<std::uint8_t>{1});
    WorkingFolder cd(work.string());
    // Read back from the system instead of using `work`, because the path may be spelled
    // differently after links are resolved, and the replies are compared as text.
    const std::string cwd = fs::current_path().string();

    struct Case {
        std::string preset;
        bool ok;
        std::string body;
    };
    // Each of the first three presets is found one step further along the search. The path of
    // far.wt keeps its ../.. as it is. "../x.wt" is refused although such a file exists beside
    // both folders, and the empty name, "." and ".." are refused too, since they would name a
    // folder.
    const std::vector<Case> cases = {
        {"both.wt", true, "\"" + (res / "both.wt").string() + "\""},
        {"dev.wt", true, "\"" + cwd + "/resources/preset-windows/dev.wt\""},
        {"far.wt", true, "\"" + cwd + "/../../src/assets/preset-windows/far.wt\""},
        {"../x.wt", false, "Preset not found: ../x.wt"},
        {"", false, "Preset not found: "},
        {".", false, "Preset not found: ."},
        {"..", false, "Preset not found: .."},
        {"none.wt", false, "Preset not found: none.wt"},
    };
    for (const Case& c : cases) {
        auto reply = cmd("resolve_window_preset_path", R"({"preset":")" + c.preset + "\"}");
        EXPECT_EQ(reply.ok, c.ok) << c.preset;
        EXPECT_EQ(reply.body, c.body) << c.preset;
    }
    auto nul = cmd("resolve_window_preset_path", R"({"preset":"both.wt\u0000"})");
    EXPECT_FALSE(nul.ok);
    // The length is given because the text holds a zero byte: 18 characters of message, 7 of name
    // and the zero make 26. Handled as a C string, the name would end at the zero and match the
    // existing both.wt.
    EXPECT_EQ(nul.body, std::string("Preset not found: both.wt\0", 26));
}

TEST(PresetWindows, GeneratedAtBuildTime) {
    struct Preset {
        const char* name;
        std::size_t frames;
    };
    // Frame counts of the generated files: one for each factory shape, several for the morphing
    // sets.
    for (const Preset p :
         {Preset{"factory_flat.wt", 1}, Preset{"factory_gaussian.wt", 1}, Preset{"Tarvix_preset_A.wt", 8},
          Preset{"tarvix_preset_B.wt", 8}, Preset{"tarvix_preset_C.wt", 8}, Preset{"tarvix_preset_D.wt", 140}}) {
        auto waves = wt_parser::read_wt_file(std::string(TARVIX_PRESET_DIR) + "/" + p.name);
        ASSERT_TRUE(waves.ok()) << p.name << ": " << waves.error();
        EXPECT_EQ(waves->frames.size(), p.frames) << p.name;
        // Parsing alone does not show that a file is usable, so the frames must also be accepted
        // as a window table.
        auto table = dsp::window::WindowTable::create(waves->frames);
        ASSERT_TRUE(table.ok()) << p.name;
        for (const auto& frame : waves->frames) {
            // Checked for each frame by itself, so that moving the morph does not change the
            // level: the peak is 1 within 0.001, and no value is negative or non-finite.
            const float peak = *std::max_element(frame.begin(), frame.end());
            EXPECT_NEAR(peak, 1.0f, 1e-3f) << p.name;
            EXPECT_TRUE(std::all_of(frame.begin(), frame.end(), [](float v) { return std::isfinite(v) && v >= 0.0f; }));
        }
    }
}

} // namespace
