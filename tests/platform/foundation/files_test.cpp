// The file manager stand-in: bounded whole-file reads, the executable test and the user's
// home and Application Support folders.
#include "platform/foundation/files.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvarine::foundation {
namespace {

using test::ScopedEnv;

// The limit is inclusive: the ten bytes of "ten" are read with a limit of 10 and refused with 9. A
// file that is too long is refused as a whole, never cut to the limit.
TEST(FoundationFiles, ReadRegularFileBounded) {
    test::TempDir dir;
    test::writeFileText(dir.file("ten"), "0123456789");
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0); // no writer: must not block
    test::makeDirs(dir.file("folder"));
    struct Case {
        const char* name;
        std::size_t limit;
        bool ok;
    };
    const Case cases[] = {{"ten", 10, true},
                          {"ten", 9, false},
                          {"pipe", 100, false},
                          {"folder", 100, false},
                          {"missing", 100, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.limit));
        // The preset text shows that a refused read leaves the caller's string as it was; a read
        // that cleared or partly filled it before failing would not pass the second check.
        std::string out = "untouched";
        EXPECT_EQ(readRegularFileBounded(dir.file(c.name), c.limit, out), c.ok);
        EXPECT_EQ(out, c.ok ? "0123456789" : "untouched");
    }
}

// Every file that a peer, a bundle or the user controls is read this way: a regular file of
// bounded size, never waited on. Each case ends well within its bound (a FIFO without a
// writer would block an ordinary open for good).
TEST(FoundationFiles, ReadRegularFileBoundedRefusesWhatIsNotABoundedRegularFile) {
    constexpr size_t kLimit = 300000;
    test::TempDir dir;
    // The length is given because the text holds a zero byte: built from the literal alone, the
    // string would end after "a". The read must return all five bytes, including the one that is
    // not valid UTF-8.
    const std::string binary("a\0b\xff\n", 5);
    test::writeFileText(dir.file("data.bin"), binary);
    test::writeFileText(dir.file("empty"), "");
    // "at-limit" has exactly 300000 bytes and "over-limit" has 300001, so only the last byte
    // decides between success and refusal.
    const std::string atLimit(kLimit, 'x');
    test::writeFileText(dir.file("at-limit"), atLimit);
    test::writeFileText(dir.file("over-limit"), atLimit + "y");
    ASSERT_EQ(::symlink(dir.file("data.bin").c_str(), dir.file("link").c_str()), 0);
    test::makeDirs(dir.file("folder"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // Links are followed and the target decides: the link to data.bin is read, while those to the
    // FIFO and to /dev/zero are refused just like their targets.
    ASSERT_EQ(::symlink(dir.file("fifo").c_str(), dir.file("fifo-link").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/zero", dir.file("zero-link").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("gone").c_str(), dir.file("dangling").c_str()), 0);

    struct Case {
        std::string path;
        bool ok;
        std::string text;
    };
    const Case cases[] = {
        {dir.file("data.bin"), true, binary},
        {dir.file("empty"), true, ""},
        {dir.file("at-limit"), true, atLimit},
        {dir.file("link"), true, binary},
        {dir.file("over-limit"), false, ""},
        {dir.file("missing"), false, ""},
        {dir.file("dangling"), false, ""},
        {dir.file("folder"), false, ""},
        {dir.file("fifo"), false, ""},
        {dir.file("fifo-link"), false, ""},
        {dir.file("zero-link"), false, ""},
        {"/dev/zero", false, ""},
        {"/dev/null", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string out = "untouched";
        // The launch policy matters: a deferred task would never start during wait_for, and the
        // time limit would mean nothing. The task writes to out by reference, so out may be looked
        // at only after get().
        auto read = std::async(std::launch::async,
                               [&] { return readRegularFileBounded(c.path, kLimit, out); });
        if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Unblock a read stuck on the FIFO so that the test can end.
            const int w = ::open(dir.file("fifo").c_str(), O_WRONLY | O_NONBLOCK);
            // The open succeeds only if a reader holds or awaits the FIFO; for other files it
            // fails at once. It is needed because the future's destructor waits for the task, so
            // leaving the test with a stuck read would hang it.
            if (w >= 0) {
                ::close(w);
            }
            FAIL() << "the read did not end";
        }
        EXPECT_EQ(read.get(), c.ok);
        EXPECT_EQ(out, c.ok ? c.text : "untouched");
    }
    // A file the system reports as empty but that has content (as /proc files do) is read to
    // its end, within the limit.
    std::string self;
    EXPECT_TRUE(readRegularFileBounded("/proc/self/status", kLimit, self));
    EXPECT_NE(self.find("Name:"), std::string::npos);
    // The reported size of zero would fit any limit, so the refusal has to come from counting the
    // bytes that are really read.
    EXPECT_FALSE(readRegularFileBounded("/proc/self/status", 8, self));
}

TEST(FoundationFiles, ExecutableFiles) {
    test::TempDir dir;
    test::writeFileText(dir.file("plain"), "x");
    test::writeFileText(dir.file("tool"), "#!/bin/sh\n");
    ASSERT_EQ(::chmod(dir.file("tool").c_str(), 0755), 0);
    test::makeDirs(dir.file("folder"));
    // The folder gets the same mode as the tool, so its refusal can only come from its type and
    // not from missing execute bits.
    ASSERT_EQ(::chmod(dir.file("folder").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(dir.file("tool").c_str(), dir.file("tool-link").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("gone").c_str(), dir.file("dangling").c_str()), 0);

    struct Case {
        std::string path;
        bool executable;
    };
    const Case cases[] = {
        {dir.file("plain"), false},
        {dir.file("tool"), true},
        {dir.file("folder"), false},
        {dir.file("tool-link"), true},
        {dir.file("dangling"), false},
        {dir.file("missing"), false},
        {"", false},
        {"/bin/sh", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(isExecutableFile(c.path), c.executable);
    }
}

// HOME decides when it has a value, and the account's entry in the user database decides
// otherwise. Trailing slashes are dropped before the subfolders are appended.
TEST(FoundationFiles, ApplicationSupportFolderOfTheUser) {
    {
        ScopedEnv home("HOME", "/tmp/kl-home");
        EXPECT_EQ(userApplicationSupportFolder(), "/tmp/kl-home/Library/Application Support");
        EXPECT_EQ(homeFolder(), "/tmp/kl-home");
    }
    {
        ScopedEnv home("HOME", "/tmp/kl-home//");
        EXPECT_EQ(userApplicationSupportFolder(), "/tmp/kl-home/Library/Application Support");
    }
    {
        // Dropping the slash leaves an empty home, so the result starts with a single slash
        // instead of two.
        ScopedEnv home("HOME", "/");
        EXPECT_EQ(userApplicationSupportFolder(), "/Library/Application Support");
    }
    // The cast gives both list elements the type const char*; a bare nullptr and a literal have no
    // common type for the loop to deduce.
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
        ScopedEnv home("HOME", unset);
        const passwd* pw = ::getpwuid(::getuid());
        if (!pw || !pw->pw_dir || !*pw->pw_dir) {
            GTEST_SKIP() << "this account has no home folder";
        }
        // The folder is copied first because getpwuid may reuse its storage when the tested
        // function looks up the account again.
        std::string expected = pw->pw_dir;
        while (!expected.empty() && expected.back() == '/') {
            expected.pop_back();
        }
        EXPECT_EQ(userApplicationSupportFolder(), expected + "/Library/Application Support");
    }
}

} // namespace
} // namespace kelvarine::foundation
