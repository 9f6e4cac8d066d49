#include "cli.hpp"

#include "commands/analysis/args.hpp"
#include "commands/audio/args.hpp"
#include "globals/app_services.hpp"
#include "core/types/audio_params.hpp"
#include "globals/statics.hpp"
#include "lib/dispatch/command_table.hpp"
#include "lib/dispatch/dispatcher.hpp"
#include "lib/register_all.hpp"
#include "tests/support/audio_fixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <libavformat/version_major.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace {

// A final newline adds no entry and an empty text gives none, so "a\nb\n" becomes two lines; a
// blank line in the middle stays as an empty string.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// ------------------------------------------------------------ in process

// One application handle per process (APP_HANDLE is set once); its events
// go to `events_out`, which each test clears.
std::ostringstream& events_out() {
    // app() calls this while it builds its handle, so the stream is complete before the handle is
    // and is destroyed after it.
    static std::ostringstream out;
    return out;
}

std::shared_ptr<globals::AppHandle> app() {
    // install_app runs on the first call alone; later calls return the same handle.
    static auto handle = tarvix_cli::install_app(events_out());
    return handle;
}

// Handlers standing in for real ones: an asynchronous command whose progress
// forwarder outlives its answer, and two synchronous ones sharing state.
std::shared_ptr<lib::Registry> test_registry() {
    auto r = std::make_shared<lib::Registry>();
    r->add<commands::analysis::EstimateAnalysisParamsArgs>(
        "estimate_analysis_params",
        [](const commands::analysis::EstimateAnalysisParamsArgs& a) {
            // The token is taken on the calling thread, before the handler returns, so the task is
            // already tracked when the answer is ready. Taken inside the new thread, it could come
            // after the wait for tasks had ended.
            auto& handle = globals::statics::APP_HANDLE.get();
            std::thread([&handle, token = handle.track_task()] {
                // The delay lets the handler return first, so the events reach the output ahead of
                // the result only if the run waits for the tracked task.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                for (int p : {50, 100}) handle.emit("analysis_progress", std::to_string(p));
            }).detach();
            return a.path;
        },
        {lib::Mode::Async, {"analysis_progress"}});
    // Declared without a handler: the listing shows it as pending, and invoking it answers like an
    // unknown name.
    r->declare<commands::audio::SetLayerRateArgs>("set_layer_rate");
    r->add<commands::audio::SetLoopModeArgs>("set_loop_mode", [](const commands::audio::SetLoopModeArgs& a) {
        // The payload is spread over three lines on purpose, because the output must hold one
        // event per line. Each newline is expected back as a space, so the newline and the two
        // spaces of indentation come out as three spaces.
        globals::statics::APP_HANDLE.get().emit("loop_mode", "{\n  \"mode\": \"" + a.loop_mode + "\"\n}");
        // The mode serves as the cache key, so two different modes leave two entries for
        // get_output_sample_rate to count.
        globals::statics::with_mut_state(
            [&](globals::VqmAppState& s) { s.insert_analysis(a.loop_mode, analysis_types::AnalysisResult{}); });
    });
    // Answers with the number of cached analyses rather than a rate, which makes the state kept
    // between session lines visible in the output.
    r->add<lib::NoArgs>("get_output_sample_rate", [](const lib::NoArgs&) {
        return static_cast<uint64_t>(
            globals::statics::with_state([](const globals::VqmAppState& s) { return s.analysis_cache.size(); }));
    });
    return r;
}

// The outcome of one run, in process or of the binary; err is filled in process only.
struct Run {
    int status;
    std::vector<std::string> out;
    std::string err;
};

Run run_in_process(std::vector<std::string> args, const std::string& input = "") {
    auto handle = app();
    // The stream outlives the run, so whatever the previous one printed has to go first.
    events_out().str("");
    // Built on the first run and shared by the later ones. Being static, it can be used by the
    // lambdas below without a capture.
    static lib::Dispatcher dispatcher(test_registry());
    tarvix_cli::Backend backend;
    backend.invoke = [](lib::InvokeRequest r, lib::Responder p) {
        return dispatcher.invoke(std::move(r), std::move(p));
    };
    backend.commands = [] {
        std::vector<tarvix_cli::Listing> out;
        for (const auto* c : dispatcher.registry().commands())
            out.push_back({c, dispatcher.registry().is_registered(c->name)});
        return out;
    };
    // The copy of the shared pointer keeps the handle alive for as long as the backend is.
    backend.wait_for_tasks = [handle] { handle->wait_for_tasks(); };
    std::istringstream in(input);
    std::ostringstream err;
    // Events and results share one stream, as on standard output.
    int status = tarvix_cli::run(args, backend, in, events_out(), err);
    return Run{status, lines_of(events_out().str()), err.str()};
}

TEST(CliInProcess, InvokePrintsEventsThenOneFinalLine) {
    // The quotes inside the path check both directions: they are unescaped when the arguments are
    // parsed and escaped again in the result line.
    auto r = run_in_process({"invoke", "estimate_analysis_params", R"({"path":"a \"b\".wav"})"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              (std::vector<std::string>{R"({"event":"analysis_progress","payload":50})",
                                        R"({"event":"analysis_progress","payload":100})", R"({"ok":"a \"b\".wav"})"}));
}

TEST(CliInProcess, ErrorsAnswerWithStatusOne) {
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    // Three ways to fail before a handler runs: a name that is not in the table, one without a
    // handler, and arguments that lack a required key. The last leaves the analysis cache
    // untouched, which the session test's first count relies on.
    std::vector<Case> cases = {
        {{"invoke", "no_such_command", "{}"}, R"({"error":"unknown command: no_such_command"})"},
        {{"invoke", "set_layer_rate", "{}"}, R"({"error":"unknown command: set_layer_rate"})"}, // pending
        {{"invoke", "set_loop_mode", "{}"},
         R"({"error":"invalid args `loopMode` for command `set_loop_mode`: command set_loop_mode missing required key loopMode"})"},
    };
    for (const auto& c : cases) {
        auto r = run_in_process(c.args);
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_EQ(r.out, std::vector<std::string>{c.line});
    }
}

TEST(CliInProcess, SessionRunsLinesInOrderWithStateKept) {
    // The first count is 0 only while no earlier test in this process has completed a
    // set_loop_mode. The script also covers the line format: the blank line gets no answer, extra
    // spaces and a carriage return are ignored, and a command may come without arguments. Its five
    // commands give five results and four events.
    auto r = run_in_process({"session"},
                            "get_output_sample_rate {}\n"
                            "set_loop_mode {\"loopMode\":\"one\"}\n"
                            "\n"
                            "set_loop_mode   {\"loopMode\":\"two\"}  \r\n"
                            "get_output_sample_rate\n"
                            "estimate_analysis_params {\"path\":\"x\"}\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, (std::vector<std::string>{
                         R"({"ok":0})", R"({"event":"loop_mode","payload":{   "mode": "one" }})", R"({"ok":null})",
                         R"({"event":"loop_mode","payload":{   "mode": "two" }})", R"({"ok":null})", R"({"ok":2})",
                         R"({"event":"analysis_progress","payload":50})",
                         R"({"event":"analysis_progress","payload":100})", R"({"ok":"x"})"}));
    // A failing line does not end the session: the second command still answers, hence two lines,
    // but the exit status remembers the failure.
    auto failed = run_in_process({"session"}, "nope\nget_output_sample_rate {}\n");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out.size(), 2u);
}

TEST(CliInProcess, UsageErrors) {
    // Wrong usage is kept apart from a failing command: status 2 instead of 1, and the message
    // goes to the error stream while the output stays empty.
    for (auto args : std::vector<std::vector<std::string>>{
             {}, {"invoke"}, {"bogus"}, {"commands", "x"}, {"commands", "--json", "x"}}) {
        auto r = run_in_process(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.out.empty());
        EXPECT_NE(r.err.find("usage: tarvix-cli"), std::string::npos);
    }
}

TEST(CliInProcess, CommandsListsTheTableWithAndWithoutItsContract) {
    auto plain = run_in_process({"commands"});
    EXPECT_EQ(plain.status, 0);
    // The order is alphabetical and not that of registration: get_output_sample_rate is added last
    // and listed second.
    EXPECT_EQ(plain.out,
              (std::vector<std::string>{"estimate_analysis_params registered", "get_output_sample_rate registered",
                                        "set_layer_rate pending", "set_loop_mode registered"}));
    auto json = run_in_process({"commands", "--json"});
    EXPECT_EQ(json.status, 0);
    // The facts come first; the table, one command per line, after them.
    auto table = std::find(json.out.begin(), json.out.end(), R"("commands":[)");
    ASSERT_NE(table, json.out.end());
    // Comparing through to the end of the output also pins the closing line and the missing comma
    // after the last command.
    EXPECT_EQ(
        std::vector<std::string>(table, json.out.end()),
        (std::vector<std::string>{
            R"("commands":[)",
            R"({"name":"estimate_analysis_params","area":"commands::analysis","mode":"async","registered":true,)"
            R"("args":[{"key":"path","type":"text","optional":false}],"events":["analysis_progress"]},)",
            R"({"name":"get_output_sample_rate","area":"commands::analysis","mode":"sync","registered":true,)"
            R"("args":[],"events":[]},)",
            R"({"name":"set_layer_rate","area":"commands::analysis","mode":"sync","registered":false,)"
            R"("args":[{"key":"slot","type":"u8","optional":false},{"key":"rate","type":"f32","optional":false}],)"
            R"("events":[]},)",
            R"({"name":"set_loop_mode","area":"commands::analysis","mode":"sync","registered":true,)"
            R"("args":[{"key":"loopMode","type":"text","optional":false}],"events":[]})",
            "]}"}));
}

TEST(CliInProcess, ContractCarriesTheSlotCountAndEveryParameterRange) {
    auto run = run_in_process({"commands", "--json"});
    std::string text;
    // The output is one JSON document laid out over many lines, so it is joined again before
    // parsing.
    for (const auto& line : run.out) text += line + "\n";
    const auto contract = nlohmann::json::parse(text);
    EXPECT_EQ(contract.at("slotCount"), 4);
    EXPECT_EQ(contract.at("commands").size(), 4u);
    const auto& params = contract.at("parameters");
    // With the lookups below, the equal count shows that the contract has no parameter beyond the
    // two tables and that no key occurs in both.
    EXPECT_EQ(params.size(), core::params::kFloatRanges.size() + core::params::kCountRanges.size());
    // Each number reads back to the table's float exactly; an open end is null.
    for (const auto& r : core::params::kFloatRanges) {
        SCOPED_TRACE(std::string(r.key));
        const auto& p = params.at(std::string(r.key));
        EXPECT_EQ(p.at("min").get<float>(), r.min);
        // JSON has no way to write infinity, so an unbounded maximum has to appear as null.
        if (std::isfinite(r.max))
            EXPECT_EQ(p.at("max").get<float>(), r.max);
        else
            EXPECT_TRUE(p.at("max").is_null());
        EXPECT_EQ(p.at("default").get<float>(), r.fallback);
    }
    for (const auto& r : core::params::kCountRanges) {
        SCOPED_TRACE(std::string(r.key));
        const auto& p = params.at(std::string(r.key));
        // The parser tells 1 from 1.0, and converting to an integer would accept both; this check
        // makes sure that counts are written without a fraction.
        EXPECT_TRUE(p.at("min").is_number_unsigned());
        EXPECT_EQ(p.at("min").get<std::uint64_t>(), r.min);
        EXPECT_EQ(p.at("max").get<std::uint64_t>(), r.max);
        EXPECT_EQ(p.at("default").get<std::uint64_t>(), r.fallback);
    }
    // The values the interface's sliders and resets rely on.
    EXPECT_EQ(params.at("delayMix"), nlohmann::json::parse(R"({"min":0.0,"max":1.0,"default":0.0})"));
    EXPECT_EQ(params.at("bpm"), nlohmann::json::parse(R"({"min":1.0,"max":480.0,"default":60.0})"));
    // The comparison is made in double precision: the float nearest to 0.01 widens to about
    // 0.0099999998, so this holds only if the contract writes the short decimal.
    EXPECT_EQ(params.at("windowDuration"), nlohmann::json::parse(R"({"min":0.01,"max":null,"default":0.5})"));
}

// ------------------------------------------------------------ the real table

TEST(Registration, EveryAreaRegistersWithoutBreakingTheRegistryRules) {
    lib::Registry registry;
    EXPECT_NO_THROW(lib::register_all(registry, globals::app_services()));
    EXPECT_EQ(registry.commands().size(), lib::command_table().size());
}

// ------------------------------------------------------------ the real binary

Run run_binary(const std::string& args, const std::string& input = "") {
    // mkstemp writes the final name into this array, so it must be writable. The input goes
    // through a file because popen gives a pipe in one direction, and that one reads the output.
    // With no input the file is empty and the tool sees the end at once.
    char path[] = "/tmp/tarvix-cli-input-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    // The stream takes over the descriptor, so fclose both flushes the input before the shell
    // opens the file and closes the descriptor.
    FILE* f = fdopen(fd, "w");
    std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
    // The arguments go to the shell unquoted and are split there, so callers put single quotes
    // around JSON themselves.
    std::string cmd = std::string("'") + TARVIX_CLI_PATH + "' " + args + " <" + path + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // pclose waits for the command to end, so the input file is no longer needed when it is
    // removed.
    int status = pclose(p);
    std::remove(path);
    // A run that did not exit normally gets -1, which no expected status matches.
    return Run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, lines_of(out), ""};
}

TEST(CliBinary, CommandsListsTheWholeTable) {
    auto r = run_binary("commands");
    EXPECT_EQ(r.status, 0);
    const auto& table = lib::command_table();
    // This has to stop the test on a mismatch, as the loop indexes the output by the table's size.
    ASSERT_EQ(r.out.size(), table.size());
    for (std::size_t k = 0; k < table.size(); ++k) {
        const std::string name(table[k]->name);
        EXPECT_TRUE(r.out[k] == name + " registered" || r.out[k] == name + " pending") << r.out[k];
    }
}

TEST(CliBinary, ContractHasOneLinePerCommandWithDefaultsAsJson) {
    auto r = run_binary("commands --json");
    EXPECT_EQ(r.status, 0);
    auto table = std::find(r.out.begin(), r.out.end(), R"("commands":[)");
    ASSERT_NE(table, r.out.end());
    // The two extra lines are the opening one, where the iterator stands, and the closing one. The
    // check also guarantees that the element after the iterator, the first command, exists.
    ASSERT_EQ(static_cast<std::size_t>(r.out.end() - table), lib::command_table().size() + 2);
    EXPECT_EQ(r.out.back(), "]}");
    EXPECT_EQ(
        table[1],
        R"({"name":"analyze_audio","area":"commands::analysis","mode":"async","registered":true,"args":[)"
        R"({"key":"path","type":"text","optional":false},{"key":"params","type":"AnalysisParams","optional":false},)"
        R"({"key":"preNormalize","type":"boolean","optional":false},)"
        R"({"key":"loopLocked","type":"boolean","optional":true,"default":false}],"events":["analysis_progress"]},)");
}

TEST(CliBinary, UnknownCommandAnswersTheShellError) {
    // The name differs from cancel_analysis in its capitals alone, so this shows that names are
    // matched by case.
    auto r = run_binary("invoke Cancel_Analysis '{}'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::vector<std::string>{R"({"error":"unknown command: Cancel_Analysis"})"});
    auto s = run_binary("session", "nope {}\nalso_not\n");
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.out, (std::vector<std::string>{R"({"error":"unknown command: nope"})",
                                               R"({"error":"unknown command: also_not"})"}));
}

TEST(CliBinary, RegisteredCommandsAnswerWithOneFinalLine) {
    // Every command that takes no argument can be called with {}; each
    // registered one must end with exactly one result line.
    auto listing = run_binary("commands");
    for (const auto& line : listing.out) {
        auto space = line.find(' ');
        std::string name = line.substr(0, space);
        const auto* info = lib::find_command(name);
        ASSERT_NE(info, nullptr) << name;
        // An empty description means that the command takes no argument. Pending commands are
        // skipped, since they could only answer as unknown.
        if (line.substr(space + 1) != "registered" || !info->describe().empty()) continue;
        // Commands that need devices or the audio thread are left to their
        // own modules' tests.
        auto r = run_binary("invoke " + name + " '{}'");
        ASSERT_FALSE(r.out.empty()) << name;
        const auto& last = r.out.back();
        // Success and error both pass, because the outcome can depend on the machine; what is
        // checked is the form of the last line.
        EXPECT_TRUE(last.rfind("{\"ok\":", 0) == 0 || last.rfind("{\"error\":", 0) == 0) << name << ": " << last;
    }
}

// The tool in session mode on pipes, one request at a time.
class SessionProcess {
public:
    // If a pipe or the start fails, pid_ stays or becomes -1 and request() returns an empty
    // string, so tests check pid() first.
    SessionProcess() {
        int in[2], out[2];
        // Close-on-exec keeps the parent's pipe ends out of the tool. If it inherited the write
        // end of its own input, closing to_ would never end that input and the destructor would
        // wait forever. The copies made by dup2 for descriptors 0 and 1 do not carry the flag.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string path = TARVIX_CLI_PATH, mode = "session";
        char* argv[] = {path.data(), mode.data(), nullptr};
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = ::fdopen(out[0], "r");
    }
    // The order matters: closing the tool's input ends the session, closing its output keeps it
    // from blocking on a full pipe, and only then can the wait finish. The test on pid_ is needed
    // because waitpid with -1 would wait for any child of the test process.
    ~SessionProcess() {
        if (to_ >= 0) ::close(to_);
        if (from_) std::fclose(from_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

    // The request's result line (events before it are skipped).
    std::string request(const std::string& line) {
        const std::string text = line + "\n";
        // write is unbuffered, so the request reaches the tool at once; a partial write counts as
        // a failure.
        if (pid_ <= 0 || ::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
        char buffer[65536];
        // fgets keeps the newline, so a returned answer ends in one and expected texts must
        // include it.
        while (std::fgets(buffer, sizeof buffer, from_)) {
            const std::string answer(buffer);
            if (answer.rfind("{\"ok\":", 0) == 0 || answer.rfind("{\"error\":", 0) == 0) return answer;
        }
        // Reached when the tool closes its output without having answered.
        return {};
    }

    // Whether a GPU driver (an installable Vulkan driver, or the compiler a
    // software one brings) is mapped into the tool.
    bool drivers_loaded() const {
        // The map is read afresh on each call. A tool that has ended has no mappings and counts as
        // having no drivers loaded, so a false answer means something only while the tool runs.
        std::ifstream maps("/proc/" + std::to_string(pid_) + "/maps");
        for (std::string line; std::getline(maps, line);)
            if (line.find("/libvulkan_") != std::string::npos || line.find("/libLLVM") != std::string::npos)
                return true;
        return false;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    // Owns the read end of the tool's output; fclose closes the descriptor too.
    FILE* from_ = nullptr;
};

// Commands that lay out no grid leave the GPU drivers unloaded (they cost
// tens of megabytes); a grid layout loads them.
// The decoding framework's libraries are opened when a compressed file first
// needs them: one that cannot be loaded is named in that file's answer, and
// files the program reads itself still load.
TEST(CliBinary, ADecodingLibraryThatCannotLoadIsNamedInTheAnswer) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tarvix-cli-framework-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // An empty file where the loader looks first.
    std::ofstream(dir / ("libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR)));
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // tool runs.
    std::ofstream(dir / "a.mp3") << "not a frame of audio";
    const std::vector<double> samples(4410, 0.25);
    tests::support::write_file((dir / "a.wav").string(), tests::support::make_wav({}, samples));
    // The tool started below inherits it; the earlier value comes back at the end.
    struct LibraryPath {
        // Empty when the variable was not set, which is different from set to an empty text: the
        // destructor then removes it again.
        std::optional<std::string> before;
        explicit LibraryPath(const std::string& dir) {
            // The value is copied before setenv replaces it, since the pointer from getenv may not
            // survive that.
            if (const char* v = std::getenv("LD_LIBRARY_PATH")) before = v;
            ::setenv("LD_LIBRARY_PATH", dir.c_str(), 1);
        }
        // As a destructor this also runs when a failed ASSERT leaves the test early, so later
        // tests get the earlier search path back.
        ~LibraryPath() { before ? ::setenv("LD_LIBRARY_PATH", before->c_str(), 1) : ::unsetenv("LD_LIBRARY_PATH"); }
    } path(dir.string());
    const std::string invoke = "invoke estimate_analysis_params ";

    auto mp3 = run_binary(invoke + "'{\"path\":\"" + (dir / "a.mp3").string() + "\"}'");
    ASSERT_FALSE(mp3.out.empty());
    // Only the start of the message and the library's name are compared, as the rest is the
    // loader's own wording.
    EXPECT_EQ(mp3.out.back().rfind("{\"error\":\"The audio decoding libraries (FFmpeg) could not be loaded: ", 0), 0u)
        << mp3.out.back();
    EXPECT_NE(mp3.out.back().find("libavformat.so"), std::string::npos) << mp3.out.back();

    // The unusable library is still first on the search path here, so a result shows that reading
    // a WAV file does not need it.
    auto wav = run_binary(invoke + "'{\"path\":\"" + (dir / "a.wav").string() + "\"}'");
    ASSERT_FALSE(wav.out.empty());
    EXPECT_EQ(wav.out.back().rfind("{\"ok\":", 0), 0u) << wav.out.back();
    std::filesystem::remove_all(dir);
}

TEST(CliBinary, OnlyAGridLayoutLoadsTheGpuDrivers) {
    SessionProcess tool;
    ASSERT_GT(tool.pid(), 0);
    // No file is created under this name, so the peak request below has to answer with an error.
    const std::string wav = std::filesystem::temp_directory_path() / ("tarvix-cli-gpu-" + std::to_string(::getpid()));
    EXPECT_EQ(tool.request("get_audio_peak {\"path\":\"" + wav + ".wav\"}").rfind("{\"error\":", 0), 0u);
    EXPECT_EQ(tool.request("cancel_analysis {}"), "{\"ok\":null}\n");
    // A warm-up started meanwhile would have mapped them within this time.
    for (int ms = 0; ms < 2000 && !tool.drivers_loaded(); ms += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The loop above ends as soon as a driver appears; a passing run spends the full two seconds,
    // a hundred polls of 20 ms.
    EXPECT_FALSE(tool.drivers_loaded());

    const std::string grid =
        tool.request(R"(compute_grid_points {"points":[[0.25,0.5],[0.75,0.5]],"overSample":1,"extent":0,"axis":0})");
    EXPECT_EQ(grid.rfind("{\"ok\":[", 0), 0u) << grid;
    const char* icds = std::getenv("VK_ICD_FILENAMES");
    // The drivers can be expected in the tool only where the software driver's manifest is
    // installed and the environment does not direct the loader elsewhere; other machines check the
    // grid's answer alone.
    if (std::filesystem::exists("/usr/share/vulkan/icd.d/lvp_icd.x86_64.json") && (!icds || !*icds)) {
        EXPECT_TRUE(tool.drivers_loaded());
    }
}

} // namespace
