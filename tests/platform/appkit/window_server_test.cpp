// The window server's list: this process's windows always, another living process's windows
// through the session folder, and nothing from dead processes, odd files or bad lines.
#include "appkit_fixture.h"

#include "platform/appkit/window_server.h"
#include "tests/support/test_support.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelvarine::cocoa;
using kelvarine::cocoa::test::AppKitTest;
namespace support = kelvarine::test;

namespace {

using WindowServerTest = AppKitTest;

// Keeps the entries whose title matches exactly, in list order. Duplicates stay in, so a size of 1
// also shows that a window is not listed twice; no match gives an empty vector.
std::vector<WindowServerEntry> titled(const std::vector<WindowServerEntry>& all,
                                      const std::string& title) {
    std::vector<WindowServerEntry> out;
    for (const auto& e : all) {
        if (e.title == title) {
            out.push_back(e);
        }
    }
    return out;
}

TEST_F(WindowServerTest, ThisProcesssWindowsAreListedWithoutASessionFolder) {
    support::ScopedEnv noFolder(kWindowServerDirEnv, nullptr);
    auto window = NSWindow::create(NSMakeRect(10, 20, 300, 200), NSWindowStyleMaskBorderless);
    window->setTitle("Own window");
    window->setLevel(5);
    // The window has not been ordered front yet: a hidden window is listed too, with onScreen
    // false.
    auto own = titled(windowServerList(::getpid()), "Own window");
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].ownerPid, ::getpid());
    EXPECT_EQ(own[0].number, window->windowNumber());
    EXPECT_EQ(own[0].level, 5);
    EXPECT_EQ(own[0].bounds, NSMakeRect(10, 20, 300, 200));
    EXPECT_FALSE(own[0].onScreen);
    window->orderFront();
    EXPECT_TRUE(titled(windowServerList(), "Own window")[0].onScreen);
}

TEST_F(WindowServerTest, AnotherProcesssWindowsFollowItsChangesAndGoWithIt) {
    support::TempDir folder;
    // Set before the fork, so the child inherits the same folder in its environment.
    support::ScopedEnv session(kWindowServerDirEnv, folder.path());
    // Two pipes keep the processes in step: the parent sends a letter, the child applies it and
    // sends it back. Both must exist before the fork for each side to get its ends.
    int toChild[2];
    int toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on both of its ways out, so it never runs on into the
    // parent's expectations or the test runner.
    if (child == 0) {
        ::close(toChild[1]);
        ::close(toParent[0]);
        // A host-like process: one panel, moved and shown step by step on the parent's cue.
        auto panel = NSPanel::create(NSMakeRect(200, 200, 400, 300), NSWindowStyleMaskBorderless);
        // The list has one window per line, so the line break cannot stay in the title; the parent
        // looks for it with a space instead.
        panel->setTitle("Panel\nof the child");
        char step = 0;
        // Returns 0 once the parent closes its write end, which ends the child. That needs the
        // child's own copy of that end closed first, or the read would wait for ever.
        while (::read(toChild[0], &step, 1) == 1) {
            if (step == 'm') {
                panel->setFrame(NSMakeRect(120.5, 80.25, 640, 480), true);
                panel->setLevel(4);
            } else if (step == 's') {
                panel->orderFrontRegardless();
            } else if (step == 'h') {
                panel->orderOut();
            }
            // Answered after the panel call has returned, so the parent does not read the list too
            // early.
            if (::write(toParent[1], &step, 1) != 1) {
                ::_exit(1);
            }
        }
        ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(toParent[1]);
    auto step = [&](char c) {
        char answer = 0;
        ASSERT_EQ(::write(toChild[1], &c, 1), 1);
        ASSERT_EQ(::read(toParent[0], &answer, 1), 1);
    };
    // Reads the list again at each call, so an expectation sees the state after the latest step.
    auto childPanel = [&] { return titled(windowServerList(child), "Panel of the child"); };

    step('m');
    ASSERT_EQ(childPanel().size(), 1u);
    EXPECT_EQ(childPanel()[0].ownerPid, child);
    // The fractions show that coordinates are not cut to whole numbers on their way through the
    // folder.
    EXPECT_EQ(childPanel()[0].bounds, NSMakeRect(120.5, 80.25, 640, 480));
    EXPECT_EQ(childPanel()[0].level, 4);
    EXPECT_FALSE(childPanel()[0].onScreen);
    step('s');
    EXPECT_TRUE(childPanel()[0].onScreen);
    step('h');
    EXPECT_FALSE(childPanel()[0].onScreen);

    ::close(toChild[1]);
    int status = 0;
    // A child that has ended keeps its process id until it is waited for, so this comes before the
    // list is asked for again.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(childPanel().empty()) << "a dead process's list is not read";
    ::close(toParent[0]);
}

TEST_F(WindowServerTest, OddFilesAndBadLinesAreSkipped) {
    support::TempDir folder;
    support::ScopedEnv session(kWindowServerDirEnv, folder.path());
    // A living process (the parent of this test) with a list of one good and two bad lines.
    const pid_t parent = ::getppid();
    // The file is named after the process id. The good line shows the order: number 7 first, then
    // after two more fields the bounds 1 2 3 4, and the rest of the line, spaces included, is the
    // title. The last line has x where a coordinate belongs.
    support::writeFileText(folder.file(std::to_string(parent) + ".windows"),
                           "7 3 1 1 2 3 4 Good one\nnot a window\n8 3 1 x 2 3 4 Bad\n");
    auto listed = windowServerList(parent);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].number, 7);
    EXPECT_EQ(listed[0].title, "Good one");
    EXPECT_EQ(listed[0].bounds, NSMakeRect(1, 2, 3, 4));

    // Too large to be a list; a folder; a link to a list: none is read.
    support::writeFileText(folder.file(std::to_string(parent) + ".windows"),
                           std::string(65 * 1024, '1'));
    EXPECT_TRUE(windowServerList(parent).empty());
    ::unlink(folder.file(std::to_string(parent) + ".windows").c_str());
    // The linked file holds a good line, so an empty result comes from the link and not from the
    // content.
    support::writeFileText(folder.file("list"), "7 3 1 1 2 3 4 Linked\n");
    // symlink fails if the name exists, hence the unlink above.
    ASSERT_EQ(::symlink(folder.file("list").c_str(),
                        folder.file(std::to_string(parent) + ".windows").c_str()),
              0);
    EXPECT_TRUE(windowServerList(parent).empty());
}

} // namespace
