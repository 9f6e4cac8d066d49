// The folders loads extract into: each stays locked by the process that made
// it, and start-up's clean-up removes only the folders whose process has
// ended. The processes are real: forked children that load and wait, or
// load and end.
#include "sessions/extract_folders.hpp"
#include "sessions/load.hpp"
#include "sessions/save.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace session_test;
using namespace sessions;

namespace {

class ExtractFolders : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* t = std::getenv("TMPDIR")) old_tmpdir = t;
        ::setenv("TMPDIR", dir.path.c_str(), 1);
        base = session_base_dir();
        write_file(dir.file("kick.wav"), wav_bytes(3000, 44100, 2, 7));
        Json p = payload_json();
        p["sources"] = {{{"slot", 0},
                         {"path", dir.file("kick.wav")},
                         {"analysis", analysis_json(2)},
                         {"overview", {0.5, -0.5}},
                         {"overview_bins", 1}}};
        archive = dir.file("s.zaz");
        auto saved = save_session(archive, payload_from(p));
        ASSERT_TRUE(saved.ok()) << saved.error();
    }
    void TearDown() override {
        if (old_tmpdir)
            ::setenv("TMPDIR", old_tmpdir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    // The folder a load extracted into.
    static std::string folder_of(const SessionLoadResult& r) {
        return fs::path(r.sources.at(0).path).parent_path().parent_path();
    }

    // The base folder's entries but the processes' owner files.
    std::set<std::string> listing() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(base))
            if (e.path().filename().string().rfind(".owner-", 0) != 0) names.insert(e.path().filename());
        return names;
    }
    std::size_t owner_files() const {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(base)) n += e.path().filename().string().rfind(".owner-", 0) == 0;
        return n;
    }

    // A child that loads the archive, tells its folder through `ready`, then
    // waits until `hold` closes (or ends at once when `hold` is -1);
    // `parents_end` is the parent's side of `hold`, closed in the child.
    pid_t spawn_loader(int ready, int hold, int parents_end = -1) {
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        if (parents_end >= 0) ::close(parents_end);
        auto r = load_session(archive, {});
        const std::string folder = r.ok() ? folder_of(*r) : std::string();
        (void)!::write(ready, folder.data(), folder.size());
        (void)!::write(ready, "\n", 1);
        if (hold >= 0) {
            char c;
            (void)!::read(hold, &c, 1);
        }
        ::_exit(r.ok() ? 0 : 1);
    }
    static std::string read_line(int fd) {
        std::string line;
        char c;
        while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

    TempDir dir;
    std::optional<std::string> old_tmpdir;
    std::string base;
    std::string archive;
};

} // namespace

TEST_F(ExtractFolders, OnlyTheFoldersOfEndedProcessesAreRemoved) {
    int ready[2], hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    // A keeps running with its folder; B loads and ends.
    const pid_t a = spawn_loader(ready[1], hold[0], hold[1]);
    ASSERT_GT(a, 0);
    ::close(hold[0]);
    const std::string a_folder = read_line(ready[0]);
    const pid_t b = spawn_loader(ready[1], -1);
    ASSERT_GT(b, 0);
    const std::string b_folder = read_line(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(b, &status, 0), b);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_FALSE(a_folder.empty());
    ASSERT_FALSE(b_folder.empty());

    // This process's own folder, a folder of a version that locked nothing,
    // one whose removal was cut short, and names that are not folders a load made.
    auto own = load_session(archive, {});
    ASSERT_TRUE(own.ok()) << own.error();
    const std::string own_folder = folder_of(*own);
    fs::create_directories(base + "/session-1-1/audio");
    write_file(base + "/session-1-1/audio/old.wav", "old");
    fs::create_directories(base + "/removing-7-1-session-2-2");
    write_file(base + "/session-file", "not a folder");
    fs::create_directories(dir.file("elsewhere"));
    write_file(dir.file("elsewhere/keep.txt"), "keep");
    fs::create_symlink(dir.file("elsewhere"), base + "/session-link");
    fs::create_directories(base + "/other");

    EXPECT_EQ(remove_abandoned_extract_folders(base), 3u);
    EXPECT_EQ(listing(), (std::set<std::string>{fs::path(a_folder).filename(), fs::path(own_folder).filename(),
                                                "session-file", "session-link", "other"}));
    EXPECT_EQ(owner_files(), 2u); // A's and this process's; B's went with its folder
    EXPECT_TRUE(exists(own->sources[0].path));
    EXPECT_TRUE(exists(dir.file("elsewhere/keep.txt")));
    // A's files are whole while it runs.
    EXPECT_EQ(read_file(a_folder + "/" + fs::path(own->sources[0].path).parent_path().filename().string() + "/" +
                        fs::path(own->sources[0].path).filename().string()),
              read_file(dir.file("kick.wav")));

    // A ends: its folder goes at the next start-up, this process's stays.
    ::close(hold[1]);
    ASSERT_EQ(::waitpid(a, &status, 0), a);
    EXPECT_EQ(remove_abandoned_extract_folders(base), 1u);
    EXPECT_EQ(listing(),
              (std::set<std::string>{fs::path(own_folder).filename(), "session-file", "session-link", "other"}));
    EXPECT_EQ(owner_files(), 1u);
    EXPECT_EQ(remove_abandoned_extract_folders(base), 0u);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(ExtractFolders, AFailedLoadLeavesNoFolderAndNoLockBehind) {
    write_file(dir.file("broken.zaz"), read_file(archive));
    std::vector<ZipEntry> list = read_zip(archive);
    for (auto& e : list)
        if (e.name == "analysis/slot0.json") e.data = "{}";
    write_zip(dir.file("broken.zaz"), list);
    auto r = load_session(dir.file("broken.zaz"), {});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(listing().empty());
    EXPECT_EQ(owner_files(), 0u);
    // Nothing left for a clean-up either, and the base folder itself stays.
    EXPECT_EQ(remove_abandoned_extract_folders(base), 0u);
    EXPECT_TRUE(fs::is_directory(base));
    EXPECT_EQ(remove_abandoned_extract_folders(dir.file("no-such-base")), 0u);
}

namespace {

std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

} // namespace

// Loads hold no descriptor each: a child under a descriptor limit of 64 loads
// 300 times with its count of open descriptors staying put, and while it runs
// a sweep from this process leaves every one of its folders alone.
TEST_F(ExtractFolders, ManyLoadsHoldFewDescriptorsAndStayLocked) {
    constexpr int kLoads = 300;
    int ready[2], hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(hold[1]);
        const rlimit limit{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
        const std::size_t before = open_descriptors();
        std::string report;
        int loaded = 0;
        for (int i = 0; i < kLoads; ++i) {
            auto r = load_session(archive, {});
            if (!r.ok()) {
                report = "load " + std::to_string(i) + ": " + r.error() + "\n";
                break;
            }
            ++loaded;
            report += folder_of(*r) + "\n";
        }
        const std::size_t after = open_descriptors();
        report = std::to_string(loaded) + " " + std::to_string(before) + " " + std::to_string(after) + "\n" + report;
        (void)!::write(ready[1], report.data(), report.size());
        ::close(ready[1]);
        char c;
        (void)!::read(hold[0], &c, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    std::string report;
    char buf[4096];
    for (ssize_t got; (got = ::read(ready[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(got));
    ::close(ready[0]);
    std::istringstream lines(report);
    int loaded = 0;
    std::size_t before = 0, after = 0;
    lines >> loaded >> before >> after;
    std::string line;
    std::getline(lines, line);
    std::vector<std::string> folders;
    while (std::getline(lines, line)) folders.push_back(line);
    EXPECT_EQ(loaded, kLoads) << report.substr(0, 400);
    EXPECT_LE(after, before + 20) << "descriptors before " << before << ", after " << after;

    EXPECT_EQ(remove_abandoned_extract_folders(base), 0u);
    for (const std::string& folder : folders) EXPECT_TRUE(fs::is_directory(folder)) << folder;

    ::close(hold[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(remove_abandoned_extract_folders(base), static_cast<std::size_t>(loaded));
    for (const std::string& folder : folders) EXPECT_FALSE(fs::exists(folder)) << folder;
}
