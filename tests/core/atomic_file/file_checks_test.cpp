/*
 * Checks how paths are judged before a file is opened for reading or created for writing. A fresh
 * folder per test holds a plain file, a folder, a pipe and links to each, plus a dangling link and
 * a two-link loop. The reading check and the writing check each run down a table of paths and
 * expected texts, with outcome() turning a result into "ok" or its error so that one comparison
 * serves both. The last test follows links to the path that a write would really create.
 */
#include "core/regular_file.hpp"
#include "core/write_target.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class FileChecks : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("tarvix-checks-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id and test name may have left, since
        // mkfifo and create_symlink fail on an existing name.
        fs::remove_all(dir);
        fs::create_directories(dir / "folder");
        std::ofstream(dir / "file.txt") << "x";
        EXPECT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
        fs::create_symlink(dir / "file.txt", dir / "to-file");
        fs::create_symlink("pipe", dir / "to-pipe");
        fs::create_symlink("folder", dir / "to-folder");
        fs::create_symlink("/dev/null", dir / "to-null");
        fs::create_symlink("missing.txt", dir / "dangling");
        // A link can be made before its target exists, so the two may point at each other;
        // following either one ends in the ELOOP text.
        fs::create_symlink("loop-b", dir / "loop-a");
        fs::create_symlink("loop-a", dir / "loop-b");
    }
    void TearDown() override {
        if (socket_fd >= 0) ::close(socket_fd);
        fs::remove_all(dir);
    }
    // A listening-capable socket file; its path must fit sun_path.
    fs::path make_socket() {
        const fs::path p = dir / "sock";
        socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The name needs its terminating zero inside sun_path, so a path of exactly that size is
        // refused too. The empty path tells the caller to leave the socket check out; the
        // descriptor is already in socket_fd, so TearDown still closes it.
        if (p.string().size() >= sizeof addr.sun_path) return {};
        std::strcpy(addr.sun_path, p.c_str());
        EXPECT_EQ(::bind(socket_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return p;
    }
    fs::path dir;
    int socket_fd = -1;
};

std::string outcome(const core::Result<void>& r) { return r.ok() ? "ok" : r.error(); }

} // namespace

TEST_F(FileChecks, RegularFileIsToldFromEverythingElseWithoutOpening) {
    const fs::path sock = make_socket();
    const std::pair<fs::path, std::string> cases[] = {
        {dir / "file.txt", "ok"},
        {dir / "to-file", "ok"},
        {dir / "folder", "Is a directory (os error 21)"},
        {dir / "pipe", "Is a named pipe, not a regular file"}, // opening it would block
        {dir / "to-pipe", "Is a named pipe, not a regular file"},
        {"/dev/zero", "Is a device, not a regular file"}, // reading it would never end
        {dir / "missing.txt", "No such file or directory (os error 2)"},
        {dir / "dangling", "No such file or directory (os error 2)"},
        {dir / "loop-a", "Too many levels of symbolic links (os error 40)"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(outcome(core::check_regular_file(path)), expected) << path;
    // Empty when the temporary folder's path is too long for a socket address.
    if (!sock.empty()) {
        EXPECT_EQ(outcome(core::check_regular_file(sock)), "Is a socket, not a regular file");
    }
}

TEST_F(FileChecks, WriteTargetsOfEveryKind) {
    // Builds the whole expected message with the path as the caller wrote it: for to-pipe it names
    // the link, while the reason describes the pipe behind it.
    const auto refused = [](const fs::path& p, const std::string& reason) {
        return "Unable to create " + p.string() + ": " + reason;
    };
    const std::pair<fs::path, std::string> cases[] = {
        {dir / "file.txt", "ok"},
        {dir / "new.txt", "ok"},
        {dir / "to-file", "ok"},
        {dir / "dangling", "ok"},            // written through: the file it names is created
        {dir / "no-folder" / "x.txt", "ok"}, // left to the creation, which says why
        {"out.wav", refused("out.wav", "Not an absolute path")},
        {"../out.wav", refused("../out.wav", "Not an absolute path")},
        {"", refused("", "Not an absolute path")},
        {dir / "folder", refused(dir / "folder", "Is a directory (os error 21)")},
        {dir / "to-folder", refused(dir / "to-folder", "Is a directory (os error 21)")},
        {dir / "pipe", refused(dir / "pipe", "Is a named pipe, not a regular file")},
        {dir / "to-pipe", refused(dir / "to-pipe", "Is a named pipe, not a regular file")},
        {"/dev/null", refused("/dev/null", "Is a device, not a regular file")},
        {dir / "to-null", refused(dir / "to-null", "Is a device, not a regular file")},
        {dir / "loop-a", refused(dir / "loop-a", "Too many levels of symbolic links (os error 40)")},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(outcome(core::check_write_target(path)), expected) << path;
}

TEST_F(FileChecks, WriteTargetIsTheEndOfTheLinks) {
    fs::create_directories(dir / "sub");
    // A relative target counts from the link's own folder. Paths compare element by element, so
    // the expected "sub/../sub/end.txt" also demands that the dots stay in the result and are not
    // folded away.
    fs::create_symlink("sub/../sub/end.txt", dir / "rel");
    fs::create_symlink(dir / "rel", dir / "abs");
    const std::pair<fs::path, fs::path> cases[] = {
        {dir / "file.txt", dir / "file.txt"},
        {dir / "missing.txt", dir / "missing.txt"},
        {dir / "dangling", dir / "missing.txt"},
        {dir / "abs", dir / "sub/../sub/end.txt"},
    };
    for (const auto& [path, expected] : cases) {
        auto r = core::resolve_write_target(path);
        // Has to end the test on failure, because the next line dereferences the result.
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, expected) << path;
    }
}
