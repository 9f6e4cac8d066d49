// Every writer that replaces a user's file, made to fail: the disk fills up
// part-way (a file-size limit in a child process with SIGXFSZ ignored: one
// short write, then EFBIG), the target is /dev/full, the user may not write
// the folder, the folder is a file, the folder is missing. Each failure must
// give the system's reason, leave the earlier file byte for byte, and leave
// no temporary file behind.
#include "commands/export/export.hpp"
#include "core/json/analysis_records.hpp"
#include "core/json/record.hpp"
#include "platform/settings/store.hpp"
#include "sessions/save.hpp"
#include "sessions/support.hpp"
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Writes a new version of the file at `path`; "" or the error text.
using WriteFn = std::function<std::string(const fs::path& path)>;

// Throws rather than asserts, because gtest's fatal assertions cannot be used in a function that
// returns a value.
analysis_types::AnalysisResult analysis(int segments) {
    auto r = core::json::from_text<analysis_types::AnalysisResult>(session_test::analysis_json(segments).dump());
    if (!r) throw std::runtime_error(r.error());
    return std::move(r).value();
}

// Adapts one save function to a common shape, so that each failure below can be run over the whole
// list.
struct Writer {
    const char* name;
    WriteFn write;
    bool makes_missing_folders; // the settings store creates its folder
};

std::vector<Writer> writers() {
    // Static, because the lambdas use these without capturing them and run after writers() has
    // returned.
    static const auto an = analysis(40);
    static const std::vector<float> mid(40 * 1000, 0.25f), side(40 * 1000, 0.0f);
    return {
        {"save_session",
         [](const fs::path& p) {
             // Built anew for each call, since the save takes the payload by move.
             auto payload = session_test::payload_from(session_test::payload_json());
             auto r = sessions::save_session(p.string(), std::move(payload));
             return r ? std::string() : r.error();
         },
         false},
        {"export_csv",
         [](const fs::path& p) {
             auto r = commands::export_::write_csv(p.string(), an, 44100);
             return r ? std::string() : r.error();
         },
         false},
        {"export_wav",
         [](const fs::path& p) {
             const commands::export_::SourceAudio audio{mid, side, 44100, true};
             auto r = commands::export_::write_wav(p.string(), an, audio, "time", false);
             return r ? std::string() : r.error();
         },
         false},
        {"settings_store",
         [](const fs::path& p) {
             platform::settings::Store store(p);
             // The long value pushes the file past the 300-byte limit of DiskFillsUpPartWay; the
             // theme alone would fit and the save would succeed.
             store.set("recent", std::string(4096, 'r'));
             store.set("theme", "dark");
             return store.save();
         },
         true},
    };
}

// A file that cannot be opened reads as empty, so a lost target shows up as a mismatch with
// kEarlier.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lists hidden names too, so a temporary file starting with a dot is still noticed. A folder that
// cannot be read gives an empty set instead of an exception.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        out.insert(it->path().filename().string());
    return out;
}

const std::string kEarlier = "the earlier file, which a failed write must keep\n";

struct Folder {
    Folder() {
        // mkdtemp overwrites the X's in place, so it needs a writable string, and the path is
        // taken only afterwards.
        std::string t = (fs::temp_directory_path() / "tarvix-faults-XXXXXX").string();
        if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
        path = t;
    }
    ~Folder() {
        std::error_code ec;
        // A test that returns early may leave the folder read-only, which would stop its contents
        // from being removed. Errors go to `ec` because a destructor must not throw.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// Runs `body` in a forked child; its failed expectations fail the test.
void in_child(const std::function<void()>& body) {
    // Output still buffered at the fork would be copied into the child and printed twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        body();
        // _exit flushes no stdio buffers, so the child's failure messages are written out here. It
        // also runs no destructors, which keeps the child from deleting the Folder its parent
        // still uses.
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The child's failures are recorded only in its own memory, so the exit status is what carries
    // them back. A child ended by a signal fails here as well.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child wait status " << status;
}

// The failure: the system's reason, the earlier file kept, nothing else left.
void expect_kept(const std::string& error, const std::string& reason, const fs::path& target) {
    // Searched for as a substring, so a writer may put its own words around the system's reason.
    EXPECT_NE(error.find(reason), std::string::npos) << error;
    EXPECT_EQ(read_all(target), kEarlier);
    EXPECT_EQ(names_in(target.parent_path()), std::set<std::string>{target.filename().string()});
}

TEST(Faults, DiskFillsUpPartWay) {
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        Folder dir;
        const fs::path target = dir.path / "out.file";
        session_test::write_file(target.string(), kEarlier);
        // The limit holds for the whole process and, once the hard value is lowered, an ordinary
        // user cannot raise it again; a child per writer keeps it away from the parent and the
        // next writer.
        in_child([&] {
            // The signal's default action would end the child before the writer could report
            // anything.
            std::signal(SIGXFSZ, SIG_IGN);
            // Smaller than every writer's output, larger than one header.
            const rlimit limit{300, 300};
            // A failed assertion leaves only this lambda; in_child then still reaches its _exit
            // and reports 1.
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
            const std::string error = w.write(target);
            expect_kept(error, std::strerror(EFBIG), target);
        });
    }
}

TEST(Faults, TargetIsDevFull) {
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        Folder dir;
        const fs::path link = dir.path / "out.file";
        fs::create_symlink("/dev/full", link);
        // A writer that follows the link would place its temporary file beside the device, so /dev
        // is compared before and after.
        const auto dev_before = names_in("/dev");
        const std::string error = w.write(link);
        EXPECT_FALSE(error.empty());
        // Renaming a finished file over the link would put a regular file in its place and never
        // meet the full device.
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(names_in(dir.path), std::set<std::string>{"out.file"});
        EXPECT_EQ(names_in("/dev"), dev_before);
    }
}

TEST(Faults, UserMayNotWriteTheFolder) {
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        Folder dir;
        const fs::path target = dir.path / "out.file";
        session_test::write_file(target.string(), kEarlier);
        tests::support::hand_to_unprivileged(dir.path);
        // Mode 0555 takes away creating and renaming but keeps listing and entering, which
        // expect_kept needs in order to look at the folder.
        ASSERT_EQ(::chmod(dir.path.c_str(), 0555), 0);
        // Root is not held back by permission bits, so the write has to run as another user to get
        // EACCES.
        tests::support::run_unprivileged([&] { expect_kept(w.write(target), std::strerror(EACCES), target); });
        ::chmod(dir.path.c_str(), 0755);
    }
}

TEST(Faults, FolderIsAFile) {
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        Folder dir;
        const fs::path file = dir.path / "plain";
        session_test::write_file(file.string(), kEarlier);
        // A regular file stands where the path needs a folder, so the system answers ENOTDIR.
        const std::string error = w.write(file / "out.file");
        EXPECT_NE(error.find(std::strerror(ENOTDIR)), std::string::npos) << error;
        EXPECT_EQ(read_all(file), kEarlier);
        EXPECT_EQ(names_in(dir.path), std::set<std::string>{"plain"});
    }
}

TEST(Faults, FolderIsMissing) {
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        Folder dir;
        const fs::path target = dir.path / "missing" / "out.file";
        const std::string error = w.write(target);
        if (w.makes_missing_folders) {
            EXPECT_EQ(error, "");
            EXPECT_TRUE(fs::is_regular_file(target));
        } else {
            EXPECT_NE(error.find(std::strerror(ENOENT)), std::string::npos) << error;
            // A refused write must not leave the missing folder behind either.
            EXPECT_EQ(names_in(dir.path), std::set<std::string>{});
        }
    }
}

} // namespace
