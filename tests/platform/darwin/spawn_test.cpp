// Darwin's spawn attributes on Linux: the preferred architecture is recorded, and
// POSIX_SPAWN_CLOEXEC_DEFAULT leaves the child only what the file actions arrange in 0 to 4.
#include "platform/darwin/spawn.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kelvarine::darwin {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd(fd) {}
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int fd;
};

// /dev/null at the lowest free descriptor from min, close-on-exec or not.
int nullAt(int min, bool cloexec) {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int moved = ::fcntl(fd, cloexec ? F_DUPFD_CLOEXEC : F_DUPFD, min);
    ::close(fd);
    return moved;
}

struct SpawnOutput {
    int rc = -1;
    std::string out; // the child's standard output
    int status = -1;
};

// Runs /bin/sh printing which of the given descriptors are open in it. Its standard output is
// a pipe, arranged by a dup2 onto 1 before the given actions.
SpawnOutput listOpen(const std::vector<int>& fds, posix_spawn_file_actions_t& extra,
                     const posix_spawnattr_t* attr) {
    SpawnOutput result;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return result;
    }
    Fd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, 1);
    for (const auto& a : extra.actions) {
        actions.actions.push_back(a);
    }

    std::string script = "for n in";
    for (int fd : fds) {
        script += ' ';
        script += std::to_string(fd);
    }
    script += "; do [ -e /proc/$$/fd/$n ] && printf '%s ' $n; done; true";
    std::string sh = "/bin/sh", dashC = "-c";
    char* argv[] = {sh.data(), dashC.data(), script.data(), nullptr};
    pid_t pid = -1;
    result.rc = posix_spawn(&pid, "/bin/sh", &actions, attr, argv, environ);
    ::close(writeEnd.fd);
    writeEnd.fd = -1;
    if (result.rc != 0) {
        return result;
    }
    char buf[256];
    ssize_t n;
    while ((n = ::read(readEnd.fd, buf, sizeof buf)) > 0) {
        result.out.append(buf, size_t(n));
    }
    ::waitpid(pid, &result.status, 0);
    return result;
}

TEST(DarwinSpawn, ThePreferredArchitectureIsRecorded) {
    posix_spawnattr_t attr;
    ASSERT_EQ(posix_spawnattr_init(&attr), 0);
    cpu_type_t pref = CPU_TYPE_X86_64;
    size_t copied = 0;
    ASSERT_EQ(posix_spawnattr_setbinpref_np(&attr, 1, &pref, &copied), 0);
    EXPECT_EQ(copied, 1u);
    EXPECT_EQ(CPU_TYPE_X86_64, 0x1000007);

    posix_spawn_file_actions_t none;
    posix_spawn_file_actions_init(&none);
    SpawnOutput r = listOpen({0}, none, &attr);
    ASSERT_EQ(r.rc, 0);
    SpawnRecord rec = lastSpawnRecord();
    EXPECT_TRUE(rec.valid);
    EXPECT_EQ(rec.path, "/bin/sh");
    EXPECT_EQ(rec.binaryPreferences, std::vector<cpu_type_t>{0x1000007});
    EXPECT_EQ(rec.result, 0);

    // Darwin keeps at most four preferences.
    const cpu_type_t many[] = {CPU_TYPE_X86_64, CPU_TYPE_ARM64, 7, 12, 18, 1};
    ASSERT_EQ(posix_spawnattr_setbinpref_np(&attr, 6, many, &copied), 0);
    EXPECT_EQ(copied, 4u);
    EXPECT_EQ(attr.binaryPreferences.size(), 4u);
    posix_spawnattr_destroy(&attr);
}

TEST(DarwinSpawn, CloseOnExecDefaultLeavesOnlyTheArrangedDescriptors) {
    Fd inheritable(nullAt(60, false));
    Fd cloexec(nullAt(61, true));
    ASSERT_GE(inheritable.fd, 60);
    ASSERT_GE(cloexec.fd, 61);
    const std::vector<int> probe = {0, 1, 2, 3, 4, inheritable.fd, cloexec.fd};

    // Plain spawn: descriptors that are not close-on-exec reach the child.
    posix_spawn_file_actions_t none;
    posix_spawn_file_actions_init(&none);
    SpawnOutput plain = listOpen(probe, none, nullptr);
    ASSERT_EQ(plain.rc, 0);
    EXPECT_NE(plain.out.find(std::to_string(inheritable.fd) + " "), std::string::npos);
    EXPECT_EQ(plain.out.find(std::to_string(cloexec.fd) + " "), std::string::npos);

    // Inheriting a close-on-exec descriptor (dup2 onto itself) keeps it in the child.
    posix_spawn_file_actions_t inherit;
    posix_spawn_file_actions_init(&inherit);
    posix_spawn_file_actions_addinherit_np(&inherit, cloexec.fd);
    SpawnOutput inherited = listOpen(probe, inherit, nullptr);
    EXPECT_NE(inherited.out.find(std::to_string(cloexec.fd) + " "), std::string::npos);

    // With POSIX_SPAWN_CLOEXEC_DEFAULT: 0 to 4 as arranged, nothing from 5 up, even what was
    // inheritable, and the closing comes after the other actions (the dup2 source at 60 is
    // still there for the dup2 onto 4).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_CLOEXEC_DEFAULT);
    short flags = 0;
    posix_spawnattr_getflags(&attr, &flags);
    EXPECT_EQ(flags, POSIX_SPAWN_CLOEXEC_DEFAULT);
    posix_spawn_file_actions_t arranged;
    posix_spawn_file_actions_init(&arranged);
    posix_spawn_file_actions_adddup2(&arranged, inheritable.fd, 4);
    posix_spawn_file_actions_adddup2(&arranged, cloexec.fd, 3);
    SpawnOutput closed = listOpen(probe, arranged, &attr);
    ASSERT_EQ(closed.rc, 0);
    std::string expected;
    for (int fd = 0; fd <= 4; ++fd) {
        // 1 is the pipe; 0 and 2 reach the child when they are inheritable here.
        int fdFlags = ::fcntl(fd, F_GETFD);
        if (fd == 1 || fd >= 3 || (fdFlags >= 0 && !(fdFlags & FD_CLOEXEC))) {
            expected += std::to_string(fd) + " ";
        }
    }
    EXPECT_EQ(closed.out, expected);
    EXPECT_EQ(lastSpawnRecord().flags, POSIX_SPAWN_CLOEXEC_DEFAULT);
}

TEST(DarwinSpawn, FailuresAreReportedAndRecorded) {
    std::string path = "/nonexistent/kelvarine-tool";
    char* argv[] = {path.data(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), ENOENT);
    EXPECT_EQ(lastSpawnRecord().path, path);
    EXPECT_EQ(lastSpawnRecord().result, ENOENT);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    EXPECT_EQ(posix_spawn_file_actions_adddup2(&actions, -1, 3), EBADF);
    EXPECT_EQ(posix_spawn_file_actions_addclose(&actions, -2), EBADF);
    EXPECT_TRUE(actions.actions.empty());
    EXPECT_EQ(posix_spawnattr_setbinpref_np(nullptr, 0, nullptr, nullptr), EINVAL);
}

} // namespace
} // namespace kelvarine::darwin
