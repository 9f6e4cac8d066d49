/*
 * Checks what save_session does with the file system around it: which targets it writes to, which
 * source files it reads, and which temporary files it clears away. The fixture fills a folder with
 * a named pipe, a subfolder and links, and the tests run tables of paths through save_session and
 * compare the outcome as text. After each table row they also check that the special files are
 * unchanged and no temporary archive remains. The last test uses forked processes, one ended and
 * one still running, to give leftover archives real process ids.
 */
#include "tests/sessions/support.hpp"
#include "tests/support/unprivileged.hpp"

#include "sessions/save.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sessions;
using namespace session_test;
namespace fs = std::filesystem;

namespace {

class SaveTargets : public ::testing::Test {
protected:
    void SetUp() override {
        // Mode 0755: the owner may do everything and others may list and enter, so a process
        // running as a different user can reach the files.
        fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
        write_file(dir.file("kick.wav"), wav_bytes(800, 44100, 1));
        write_file(dir.file("pad.wt"), std::string("vawt") + std::string(64, '\x22'));
        fs::create_directories(dir.file("folder"));
        ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0644), 0);
        // The target is relative and resolves against the link's own folder, not the working
        // directory.
        fs::create_symlink("pipe", dir.file("to-pipe"));
        fs::create_symlink("/dev/null", dir.file("to-null"));
    }

    // Builds the smallest session with one source. Everything but the path is fixed and valid, so
    // the path decides the outcome.
    Json with_source(const std::string& path) {
        Json p = payload_json();
        p["sources"] = {{{"slot", 0},
                         {"path", path},
                         {"analysis", analysis_json(1)},
                         {"overview", Json::array()},
                         {"overview_bins", 0}}};
        return p;
    }
    // Temporary files left in the folder.
    std::vector<std::string> leftovers() const {
        // Returns the paths instead of a count, so a failed comparison with an empty list shows
        // which files were left.
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir.path))
            if (e.path().filename().string().find(".tmp-") != std::string::npos) out.push_back(e.path());
        return out;
    }

    TempDir dir;
};

// Gives success and failure the same type, so a table can hold either in one expected column.
std::string outcome(const core::Result<void>& r) { return r.ok() ? "ok" : r.error(); }

} // namespace

TEST_F(SaveTargets, ArchiveTargetsOfEveryKind) {
    const auto refused = [](const std::string& p, const std::string& reason) {
        return "Unable to create " + p + ": " + reason;
    };
    struct Case {
        const char* what;
        std::string path;
        std::string expected;
        // For a link this is the file it points to, not the link; empty when the save must be
        // refused.
        std::string archive; // where a saved archive must land
    };
    // The text for a folder ends in the system's own error number, 21 being EISDIR on Linux. The
    // last two paths do not exist yet; the block below creates them before the loop.
    const Case cases[] = {
        {"relative", "saved.zaz", refused("saved.zaz", "Not an absolute path"), ""},
        {"folder", dir.file("folder"), refused(dir.file("folder"), "Is a directory (os error 21)"), ""},
        {"named pipe", dir.file("pipe"), refused(dir.file("pipe"), "Is a named pipe, not a regular file"), ""},
        {"link to a named pipe", dir.file("to-pipe"),
         refused(dir.file("to-pipe"), "Is a named pipe, not a regular file"), ""},
        {"device", "/dev/null", refused("/dev/null", "Is a device, not a regular file"), ""},
        {"link to a device", dir.file("to-null"), refused(dir.file("to-null"), "Is a device, not a regular file"), ""},
        {"link to an archive", dir.file("to-old"), "ok", dir.file("old.zaz")},
        {"dangling link", dir.file("dangling"), "ok", dir.file("made.zaz")},
    };
    tests::support::hand_to_unprivileged(dir.path);
    // Put back at the end, so that a changed working directory does not carry over into later
    // tests.
    const fs::path cwd = fs::current_path();
    // Without root: a device must never be replaced, whatever the code does.
    tests::support::run_unprivileged([&] {
        ASSERT_EQ(::chdir(dir.path.c_str()), 0); // a relative path would land here
        write_file(dir.file("old.zaz"), "earlier archive");
        // One link names its existing target by relative path, the other names a missing file by
        // absolute path, so both ways of resolving a target are used.
        fs::create_symlink("old.zaz", dir.file("to-old"));
        fs::create_symlink(dir.file("made.zaz"), dir.file("dangling"));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(outcome(save_session(c.path, payload_from(with_source(dir.file("kick.wav"))))), c.expected);
            if (!c.archive.empty()) {
                // The save must go through the link. Renaming the finished archive onto the link's
                // own path would replace the link with a plain file.
                EXPECT_TRUE(fs::is_symlink(c.path));
                // old.zaz held plain text before, so being readable as an archive shows it was
                // replaced.
                const auto entries = read_zip(c.archive);
                ASSERT_FALSE(entries.empty());
                EXPECT_EQ(entries.back().name, "manifest.json");
            }
            // Checked after every case, not once at the end, so SCOPED_TRACE names the case that
            // did the damage.
            EXPECT_FALSE(exists(dir.file("saved.zaz")));
            EXPECT_EQ(fs::status(dir.file("pipe")).type(), fs::file_type::fifo);
            EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
            EXPECT_TRUE(fs::is_empty(dir.file("folder")));
            EXPECT_EQ(leftovers(), std::vector<std::string>{});
        }
    });
    fs::current_path(cwd);
}

// A named pipe as a source used to block the save in its open, with the
// temporary archive left behind; a device would be read without end.
TEST_F(SaveTargets, SpecialFilesAsSourcesAreRefusedAtOnce) {
    // This and the next two lambdas put the path under test in each place where a payload can name
    // a file: a source, the session's window and a postcard's window.
    const auto source = [&](const std::string& p) { return with_source(p); };
    const auto window = [&](const std::string& p) {
        Json j = payload_json();
        j["window"]["window_table_path"] = p;
        return j;
    };
    const auto postcard_window = [&](const std::string& p) {
        Json j = payload_json();
        Json card = postcard_json("card");
        card["realtime_settings"] = realtime_json();
        card["realtime_settings"]["window_table_path"] = p;
        j["postcards"] = {card};
        return j;
    };
    const auto failed_read = [](const std::string& p, const std::string& reason) {
        return "Failed to read " + p + ": " + reason;
    };
    struct Case {
        const char* what;
        Json payload;
        std::string expected;
    };
    // /dev/zero never reaches end of file and opening a pipe without a writer blocks, so a missing
    // check shows up as a test that hangs. The accepted row must stay last: it replaces the
    // earlier archive that the refused rows expect to find intact.
    const Case cases[] = {
        {"audio: named pipe", source(dir.file("pipe")),
         failed_read(dir.file("pipe"), "Is a named pipe, not a regular file")},
        {"audio: link to a named pipe", source(dir.file("to-pipe")),
         failed_read(dir.file("to-pipe"), "Is a named pipe, not a regular file")},
        {"audio: device", source("/dev/zero"), failed_read("/dev/zero", "Is a device, not a regular file")},
        {"audio: folder", source(dir.file("folder")), failed_read(dir.file("folder"), "Is a directory (os error 21)")},
        {"window: named pipe", window(dir.file("pipe")),
         failed_read(dir.file("pipe"), "Is a named pipe, not a regular file")},
        {"window: device", window("/dev/zero"), failed_read("/dev/zero", "Is a device, not a regular file")},
        {"postcard window: named pipe", postcard_window(dir.file("pipe")),
         failed_read(dir.file("pipe"), "Is a named pipe, not a regular file")},
        {"postcard window: device", postcard_window("/dev/zero"),
         failed_read("/dev/zero", "Is a device, not a regular file")},
        {"regular files save", window(dir.file("pad.wt")), "ok"},
    };
    const std::string archive = dir.file("session.zaz");
    write_file(archive, "earlier archive");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcome(save_session(archive, payload_from(c.payload))), c.expected);
        if (c.expected != "ok") {
            EXPECT_EQ(read_file(archive), "earlier archive");
        }
        EXPECT_EQ(fs::status(dir.file("pipe")).type(), fs::file_type::fifo);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
    EXPECT_EQ(read_zip(archive).back().name, "manifest.json");
}

// A save killed part-way leaves its temporary archive beside the target; the
// next save to that target removes those of processes that have ended, and
// nothing else: not those of running processes, not other targets', not
// look-alikes that no save writes.
TEST_F(SaveTargets, LeftoversOfEndedSavesGoWithTheNextSave) {
    // Supplies the id of a process that has ended. Waiting for it matters, since an unreaped child
    // still exists as a zombie.
    const pid_t dead = ::fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    // Keeps the second child alive: it blocks in read until the test closes the write end. The
    // child closes its own copy first, or it would never see end of file.
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t alive = ::fork();
    ASSERT_GE(alive, 0);
    if (alive == 0) {
        ::close(hold[1]);
        char c;
        (void)!::read(hold[0], &c, 1);
        ::_exit(0);
    }
    ::close(hold[0]);

    const std::string d = std::to_string(dead), a = std::to_string(alive), me = std::to_string(::getpid());
    // A temporary archive is named after its target, process id and a number: for s.zaz and
    // process 4242, ".s.zaz.tmp-4242-0".
    const std::vector<std::string> removed = {".s.zaz.tmp-" + d + "-0", ".s.zaz.tmp-" + d + "-17"};
    // The last six carry the dead id but break the pattern in one place each: a number that is no
    // number, none at all, no leading dot, an extra ending, a leading zero and a doubled dash. A
    // lenient number parser would accept some of them.
    const std::vector<std::string> kept = {
        ".s.zaz.tmp-" + a + "-3",  // a save still running elsewhere
        ".s.zaz.tmp-" + me + "-9", // and in this process
        ".t.zaz.tmp-" + d + "-1",  // another target's
        ".s.zaz.tmp-" + d + "-x",     ".s.zaz.tmp-" + d,         "s.zaz.tmp-" + d + "-1",
        ".s.zaz.tmp-" + d + "-1.bak", ".s.zaz.tmp-0" + d + "-1", ".s.zaz.tmp--" + d + "-1",
    };
    for (const auto& name : removed) write_file(dir.file(name), std::string(1000, 'z'));
    for (const auto& name : kept) write_file(dir.file(name), "keep");
    // Only files: a folder or a link of that name stays.
    fs::create_directories(dir.file(".s.zaz.tmp-" + d + "-5"));
    write_file(dir.file("elsewhere"), "keep");
    fs::create_symlink("elsewhere", dir.file(".s.zaz.tmp-" + d + "-6"));

    EXPECT_EQ(outcome(save_session(dir.file("s.zaz"), payload_from(with_source(dir.file("kick.wav"))))), "ok");
    for (const auto& name : removed) EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file(name)))) << name;
    for (const auto& name : kept) EXPECT_EQ(read_file(dir.file(name)), "keep") << name;
    EXPECT_TRUE(fs::is_directory(dir.file(".s.zaz.tmp-" + d + "-5")));
    EXPECT_TRUE(fs::is_symlink(dir.file(".s.zaz.tmp-" + d + "-6")));
    // The link's target must be intact too, which shows that the clean-up did not follow the link.
    EXPECT_EQ(read_file(dir.file("elsewhere")), "keep");
    EXPECT_TRUE(exists(dir.file("s.zaz")));

    ::close(hold[1]);
    // Closing the write end ended the child's read; waiting here keeps it from outliving the test.
    ASSERT_EQ(::waitpid(alive, nullptr, 0), alive);
}
