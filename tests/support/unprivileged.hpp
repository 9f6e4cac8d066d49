#pragma once
// Running part of a test as an ordinary user. The tests run as root here, and
// root ignores file modes, so what a user meets (a read-only folder, a device
// it may not replace) shows only in a child process that has given root up.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tests::support {

inline constexpr uid_t kNobody = 65534;

// Makes `path` and everything below it the unprivileged user's, so the child
// can change its modes. Nothing to do when the tests do not run as root.
inline void hand_to_unprivileged(const std::filesystem::path& path) {
    if (::geteuid() != 0) return;
    ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0) << path;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path))) return;
    for (const auto& e : std::filesystem::recursive_directory_iterator(path))
        ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
}

// Runs `body` at once when the process is not root; otherwise in a forked
// child that switches to uid and gid 65534 first. The child prints its own
// failed expectations; any of them fails the test here.
inline void run_unprivileged(const std::function<void()>& body) {
    if (::geteuid() != 0) {
        body();
        return;
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0) << "fork failed";
    if (pid == 0) {
        int code = 3;
        if (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) {
            body();
            code = ::testing::Test::HasFailure() ? 1 : 0;
        }
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the unprivileged part failed (wait status " << status << "; exit 3: could not drop root)";
}

} // namespace tests::support
