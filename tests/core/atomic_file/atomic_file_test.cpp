/*
 * Checks writing a file so that a reader sees the old content or the whole new one, by running the
 * real calls against a scratch folder. The fixture builds that folder per test and clears it
 * afterwards, even where a case took away write permission. One test is a table: each row prepares
 * a target, the pieces are written to it in one call, and the row then checks the result and error
 * text. The other drives the open, write and commit steps by hand and also drops files unfinished.
 * Both scan the folder for stray temporary files.
 */
#include "core/atomic_file.hpp"
#include "tests/support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A path that can't be opened yields an empty string rather than an error, so a missing file shows
// up as a mismatch with the expected text.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
// Truncates an existing file. The stream is a temporary, so it is flushed and closed by the end of
// the statement and the content is on hand for the next call.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
// Follows links and keeps only the permission, set-id and sticky bits, so a regular file with mode
// 0100640 gives 0640. If stat fails, the expectation is recorded and the zeroed struct gives 0.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}
// Temporary files left anywhere below `dir`.
std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> out;
    // The iterator throws on a folder it can't list, so folders made by a case must stay readable
    // for their owner. It doesn't descend through links.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().find(".tmp-") != std::string::npos) out.push_back(e.path());
    return out;
}

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep tests that run in parallel out of each other's
        // folders.
        dir = fs::temp_directory_path() / ("tarvix-atomic-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Sets 0755 explicitly, so the folder's mode doesn't depend on the umask the tests were
        // started with.
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    }
    void TearDown() override {
        std::error_code ec;
        // Entries can't be removed from a folder without write permission, so the owner's rights
        // are added back before remove_all. Links are skipped because is_directory and permissions
        // both follow them, which would change the mode of whatever they point to. Errors go to
        // `ec`, so cleanup never throws.
        for (const auto& e : fs::recursive_directory_iterator(dir, ec))
            if (e.is_directory(ec) && !e.is_symlink(ec))
                fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};

// Two pieces, so that the expected "new bytes" also proves they are joined in order with nothing
// between them.
const std::array<std::string_view, 2> kPieces{"new ", "bytes"};

} // namespace

TEST_F(AtomicFileTest, TargetsOfEveryKind) {
    struct Case {
        const char* what;
        // Called just before the write, not when the table is built. All rows share `dir`, so each
        // needs names of its own.
        std::function<fs::path()> setup; // the path to write to
        std::string error;               // "" when the write succeeds
        std::function<void()> check;
    };
    // The leading "a" puts every two-byte character at an odd offset, so a cut after an even
    // number of bytes splits one: keeping 200 bytes ends between offsets 199 and 200.
    const std::string long_name = "a" + [] {
        std::string s;
        for (int k = 0; k < 127; ++k) s += "\xC3\xA9"; // é: the cut for the temporary name falls inside one
        return s;
    }();
    // 1 + 127 * 2 = 255, the longest file name common Linux file systems accept, which leaves no
    // room to append a suffix.
    ASSERT_EQ(long_name.size(), 255u);
    const Case cases[] = {
        {"new file", [&] { return dir / "new.txt"; }, "",
         [&] {
             EXPECT_EQ(read(dir / "new.txt"), "new bytes");
             EXPECT_EQ(mode_of(dir / "new.txt"), 0640u);
         }},
        {"existing file: replaced, with the mask's mode rather than its own",
         [&] {
             write(dir / "old.txt", "old");
             // Starts at 0600, so the 0640 expected afterwards can't be the old mode carried over.
             fs::permissions(dir / "old.txt", fs::perms::owner_read | fs::perms::owner_write);
             return dir / "old.txt";
         },
         "",
         [&] {
             EXPECT_EQ(read(dir / "old.txt"), "new bytes");
             EXPECT_EQ(mode_of(dir / "old.txt"), 0640u);
         }},
        {"symbolic link: the link stays and its file is replaced",
         [&] {
             write(dir / "real.txt", "old");
             fs::create_symlink("real.txt", dir / "link");
             return dir / "link";
         },
         "",
         [&] {
             EXPECT_TRUE(fs::is_symlink(dir / "link"));
             EXPECT_EQ(fs::read_symlink(dir / "link"), "real.txt");
             EXPECT_EQ(read(dir / "real.txt"), "new bytes");
         }},
        {"chain of relative links into another folder",
         [&] {
             fs::create_directories(dir / "sub");
             write(dir / "sub" / "deep.txt", "old");
             // Each relative link resolves from the folder that holds it: first, then second, then
             // sub/deep.txt.
             fs::create_symlink("second", dir / "first");
             fs::create_symlink("sub/deep.txt", dir / "second");
             return dir / "first";
         },
         "",
         [&] {
             EXPECT_TRUE(fs::is_symlink(dir / "first"));
             EXPECT_TRUE(fs::is_symlink(dir / "second"));
             EXPECT_EQ(read(dir / "sub" / "deep.txt"), "new bytes");
         }},
        {"dangling link: the file it names is created",
         [&] {
             fs::create_symlink(dir / "made.txt", dir / "dangling");
             return dir / "dangling";
         },
         "",
         [&] {
             EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
             EXPECT_EQ(read(dir / "made.txt"), "new bytes");
         }},
        {"name of 255 bytes", [&] { return dir / long_name; }, "",
         [&] { EXPECT_EQ(read(dir / long_name), "new bytes"); }},
        {"folder",
         [&] {
             fs::create_directories(dir / "folder");
             write(dir / "folder" / "inside", "kept");
             return dir / "folder";
         },
         "Is a directory (os error 21)", [&] { EXPECT_EQ(read(dir / "folder" / "inside"), "kept"); }},
        {"named pipe",
         [&] {
             // Opening a pipe for writing normally blocks until a reader appears. The check below
             // asks only for the type, so it never opens it.
             EXPECT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
             return dir / "pipe";
         },
         "Is a named pipe, not a regular file",
         [&] { EXPECT_EQ(fs::status(dir / "pipe").type(), fs::file_type::fifo); }},
        {"device", [&] { return fs::path("/dev/null"); }, "Is a device, not a regular file",
         [&] { EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character); }},
        {"link to a device",
         [&] {
             fs::create_symlink("/dev/null", dir / "to-null");
             return dir / "to-null";
         },
         "Is a device, not a regular file",
         [&] { EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character); }},
        {"read-only folder: the old file stays",
         [&] {
             fs::create_directories(dir / "ro");
             write(dir / "ro" / "keep.txt", "old");
             // Mode 0500 forbids creating or renaming entries inside, yet still lets the checks
             // list the folder and read the file.
             fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
             return dir / "ro" / "keep.txt";
         },
         "Permission denied (os error 13)", [&] { EXPECT_EQ(read(dir / "ro" / "keep.txt"), "old"); }},
        {"missing folder", [&] { return dir / "none" / "x.txt"; }, "No such file or directory (os error 2)",
         [&] { EXPECT_FALSE(fs::exists(dir / "none")); }},
        {"link loop",
         [&] {
             // Each link names the other, so resolving either never ends. The check uses
             // is_symlink because it looks at the link itself without following it.
             fs::create_symlink("loop-b", dir / "loop-a");
             fs::create_symlink("loop-a", dir / "loop-b");
             return dir / "loop-a";
         },
         "Too many levels of symbolic links (os error 40)", [&] { EXPECT_TRUE(fs::is_symlink(dir / "loop-a")); }},
    };
    // Modes matter here (and a device must never be replaced), so the writes run without root.
    tests::support::hand_to_unprivileged(dir);
    tests::support::run_unprivileged([&] {
        ::umask(027);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const fs::path target = c.setup();
            auto r = core::write_file_atomically(target, kPieces);
            EXPECT_EQ(r.ok() ? "" : r.error(), c.error);
            c.check();
            // Scans the whole shared folder after every row, refused writes included, so a stray
            // file would also fail the rows after it.
            EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
        }
    });
}

TEST_F(AtomicFileTest, StreamedFileReplacesTheTargetOnlyAtCommit) {
    const fs::path target = dir / "stream.bin";
    write(target, "old");
    // Declared outside the block so that it outlives `file`, whose destructor runs at the closing
    // brace while the temporary file is still needed.
    std::optional<core::AtomicFile> kept;
    {
        auto file = core::AtomicFile::create(target);
        ASSERT_TRUE(file.ok()) << file.error();
        kept.emplace(std::move(*file));
    } // the moved-from file removes nothing
    EXPECT_EQ(kept->target(), target);
    ASSERT_EQ(::write(kept->fd(), "streamed", 8), 8);
    EXPECT_EQ(read(target), "old");
    // Also shows that the search in `leftovers` matches the names really used; without this, its
    // empty results elsewhere would prove little.
    EXPECT_EQ(leftovers(dir).size(), 1u);
    ASSERT_TRUE(kept->commit().ok());
    // Destroys the committed object before the checks, to show that its destructor leaves the new
    // target alone.
    kept.reset();
    EXPECT_EQ(read(target), "streamed");
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});

    // The first pass aborts and then runs the destructor on the same object; the second relies on
    // the destructor alone. Either way the target keeps "streamed" from the commit above.
    for (bool explicit_abort : {true, false}) {
        {
            auto file = core::AtomicFile::create(target);
            ASSERT_TRUE(file.ok()) << file.error();
            ASSERT_EQ(::write(file->fd(), "dropped", 7), 7);
            if (explicit_abort) file->abort();
        }
        EXPECT_EQ(read(target), "streamed") << explicit_abort;
        EXPECT_EQ(leftovers(dir), std::vector<std::string>{}) << explicit_abort;
    }
}
