// Processes that run the in-process command path and end by returning from
// main, as a test binary does, while the GPU warm-up may still be loading the
// drivers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

// The probe, returning from main `delay_ms` after its command (after the
// warm-up entered `driver`, when given), with this process's environment but
// for the NAME=VALUE entries of `overrides`.
pid_t start_probe(int delay_ms, const std::vector<std::string>& overrides = {}, std::string driver = {}) {
    std::vector<std::string> env = overrides;
    for (char** e = environ; *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        const std::string name(*e, eq ? eq - *e : std::strlen(*e));
        bool overridden = false;
        for (const auto& o : overrides) overridden = overridden || o.compare(0, name.size() + 1, name + "=") == 0;
        if (!overridden) env.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = TARVIX_CLI_EXIT_PROBE_PATH;
    std::string delay = std::to_string(delay_ms);
    std::vector<char*> argv{path.data(), delay.data()};
    if (!driver.empty()) argv.push_back(driver.data());
    argv.push_back(nullptr);

    // The audio and MIDI services' start-up chatter is of no interest here.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// "" for a clean exit, otherwise how the process ended.
std::string unclean_end(pid_t pid) {
    if (pid < 0) return "could not start the probe";
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return "lost the probe";
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? "" : "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

TEST(CliInProcess, ExitWaitsForADriverStillStarting) {
    // The only driver stays in its start-up until the probe has seen the
    // warm-up inside it, then half a second more, and ends the process with
    // status 86 when it is torn down while in use; the probe returns from
    // main once it has seen that (status 4 if it never does).
    const std::string manifest = TARVIX_SLOW_DRIVER_MANIFEST;
    EXPECT_EQ(
        unclean_end(start_probe(0,
                                {"VK_DRIVER_FILES=" + manifest, "VK_ICD_FILENAMES=" + manifest,
                                 "VK_ADD_DRIVER_FILES=", "VK_LOADER_DRIVERS_SELECT=", "VK_LOADER_DRIVERS_DISABLE="},
                                TARVIX_SLOW_DRIVER_PATH)),
        "");
}

TEST(CliInProcess, ExitIsCleanWhileTheSystemDriversLoad) {
    // Exits spread over the time the system's drivers take to load (a
    // software rasteriser's compiler is the slow part), a few at once.
    constexpr int kRuns = 12, kAtOnce = 4, kStepMs = 10;
    for (int first = 0; first < kRuns; first += kAtOnce) {
        std::vector<std::pair<int, pid_t>> batch;
        for (int k = first; k < first + kAtOnce; ++k) batch.emplace_back(k * kStepMs, start_probe(k * kStepMs));
        for (auto [delay, pid] : batch) EXPECT_EQ(unclean_end(pid), "") << "exit " << delay << " ms after the command";
    }
}

} // namespace
