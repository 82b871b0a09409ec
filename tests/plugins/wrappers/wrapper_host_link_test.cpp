// The host link that the three wrappers share (their session base) when the host misbehaves,
// through each format's stand-in DAW and the scripted stand-in host (the faults the real host
// cannot be made to show) or the built host over a gain fixture told to misbehave, one table
// over the VST 3, VST 2 and Audio Unit wrappers: a start whose host is missing, never answers
// REQ_INIT or dies in it; a host that dies in the middle of a later request; a block the host
// is late for; a slow state load that holds the blocks, and one that keeps the host's main
// thread from a window move's sync (slow is not dead: the host stays); a request still
// waiting when another one finds the host hung; a host killed and restarted from the dock;
// latency and tail the host reports out of range. Each ends cleanly: silent blocks, the
// lost-host text in the editor, no process left, no zombie and no descriptor leaked.
#include "tests/plugins/wrappers/wrapper_front.h"

#include "platform/dispatch/main_queue.h"
#include "plugins/common/dock_view_controller.h"
#include "tests/daw/daw_desktop.h"
#include "tests/daw/daw_window.h"
#include "tests/fixtures/common/misbehaviour.h"
#include "tests/support/main_queue_wait.h"
#include "tests/support/process_watch.h"
#include "tests/support/test_support.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace kelvarine::test {
namespace {

using Clock = std::chrono::steady_clock;

// Each case runs once per wrapper format, as a test of its own.
class WrapperHostLink : public ::testing::TestWithParam<WrapperFormat> {};

TEST_P(WrapperHostLink, AStartWhoseHostIsMissingOrFailsItsInitLeavesNothingBehind) {
    TempDir home;
    ScopedEnv homeEnv("HOME", home.path()); // no host in the user's folder either
    struct Case {
        const char* behaviour;
        const char* what;
    };
    const Case cases[] = {{"no-host", "no host executable"},
                          {"die-in-init", "a host that dies during REQ_INIT"},
                          {"silent-init", "a host that never answers REQ_INIT"}};
    const WrapperFormat& format = GetParam();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto front = format.make(dir.path(), c.behaviour);
        ASSERT_TRUE(front->load());
        const int fds = openDescriptorCount();
        EXPECT_FALSE(front->start()); // waits out REQ_INIT's time-out at most
        EXPECT_TRUE(scriptedHostChildren().empty());
        EXPECT_TRUE(hostChildren().empty());
        EXPECT_TRUE(zombieChildren().empty());
        EXPECT_EQ(openDescriptorCount(), fds);
        front->checkFallbacksWithoutHost();
        front->close();
        EXPECT_TRUE(scriptedHostChildren().empty());
    }
}

TEST_P(WrapperHostLink, AHostThatDiesInsideARequestFailsItAtOnceAndTheEditorShowsIt) {
    const WrapperFormat& format = GetParam();
    TempDir dir;
    auto front = format.make(dir.path(), "die-in-state");
    ASSERT_TRUE(front->load());
    // The main queue's wake descriptor, made once per process when a run loop first
    // watches the queue, is there before the count.
    dispatch::MainQueue::shared().wakeDescriptor();
    const int fds = openDescriptorCount();
    // The DAW's window (and what its run loop opens) goes before the descriptors are
    // counted again.
    auto desktop = std::make_unique<daw::DawDesktop>();
    auto owned = std::make_unique<daw::DawWindow>();
    daw::DawWindow& window = *owned;
    ASSERT_TRUE(front->start());
    ASSERT_EQ(scriptedHostChildren().size(), 1u);
    ASSERT_TRUE(front->openEditor(window));
    EXPECT_NE(window.findLabel(kDockBridgedText), nullptr);
    EXPECT_EQ(front->block(0.5f), 0.5f); // the scripted host copies in to out
    EXPECT_TRUE(front->lastBlockWasAll(0.5f));

    // The host dies on the state request: the DAW gets no state, long before the
    // request's own time-out.
    const auto start = Clock::now();
    EXPECT_FALSE(front->readState());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    ASSERT_TRUE(drainUntil([&] { return window.findLabel(format.lostText) != nullptr; }));
    auto* restart = window.findButton(kDockRestartButtonTitle);
    ASSERT_NE(restart, nullptr);
    EXPECT_FALSE(restart->isHiddenOrHasHiddenAncestor());
    // Blocks are silent and quick.
    const auto blockStart = Clock::now();
    EXPECT_EQ(front->block(0.5f), 0.0f);
    EXPECT_LT(Clock::now() - blockStart, std::chrono::seconds(1));
    EXPECT_TRUE(front->lastBlockWasAll(0.0f));

    front->closeEditor();
    front->close();
    owned.reset();
    desktop.reset();
    EXPECT_TRUE(scriptedHostChildren().empty());
    EXPECT_TRUE(zombieChildren().empty());
    EXPECT_EQ(openDescriptorCount(), fds);
}

TEST_P(WrapperHostLink, ABlockTheHostIsLateForIsSilentAndTheHostStays) {
    const WrapperFormat& format = GetParam();
    TempDir dir;
    auto front = format.make(dir.path(), "slow-blocks"); // 400 ms per block
    ASSERT_TRUE(front->load());
    ASSERT_TRUE(front->start());
    if (front->hasOfflineBlocks()) {
        EXPECT_EQ(front->block(0.5f, true), 0.5f); // an offline block waits for it
        EXPECT_TRUE(front->lastBlockWasAll(0.5f));
    }
    const auto start = Clock::now();
    EXPECT_EQ(front->block(0.5f), 0.0f);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(380));
    EXPECT_TRUE(front->lastBlockWasAll(0.0f));
    EXPECT_EQ(scriptedHostChildren().size(), 1u); // a late block leaves the host in place
    front->close();
    EXPECT_TRUE(scriptedHostChildren().empty());
    EXPECT_TRUE(zombieChildren().empty());
}

// Blocks as a DAW's audio thread plays them (about one 64-frame block at 48 kHz per 1.3 ms)
// until the output is `sound` again; false when it is not back within 2,000 blocks.
bool soundComesBack(WrapperFront& front, float sound) {
    for (int i = 0; i < 2000; ++i) {
        if (front.block(0.5f) == sound) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST_P(WrapperHostLink, ASlowStateLoadThatHoldsTheBlocksKeepsTheHost) {
    // The plug-in suspends its processing while it loads a preset for 2.5 s: every block of the
    // host waits for the load.
    ScopedEnv misbehave(fixtures::kMisbehaveEnv, "state:locked-sleep-2500");
    const WrapperFormat& format = GetParam();
    TempDir dir;
    auto front = format.make(dir.path(), "fixture");
    ASSERT_TRUE(front->load());
    ASSERT_TRUE(front->start());
    const float sound = front->block(0.5f);
    ASSERT_NE(sound, 0.0f);
    ASSERT_TRUE(front->keepState());
    const auto hosts = hostChildren();
    ASSERT_EQ(hosts.size(), 1u);

    // A DAW worker loads the preset while the audio thread plays on.
    std::atomic<bool> done{false};
    bool loaded = false;
    std::thread worker([&] {
        loaded = front->loadKeptState();
        done = true;
    });
    int silent = 0;
    while (!done.load()) {
        if (front->block(0.5f) == 0.0f) {
            ++silent;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    EXPECT_GT(silent, 0); // the load held the blocks: silence, not a wait
    EXPECT_TRUE(loaded);
    EXPECT_EQ(hostChildren(), hosts);
    EXPECT_TRUE(soundComesBack(*front, sound));
    EXPECT_TRUE(front->stateIsKept());
    front->close();
    EXPECT_TRUE(hostChildren().empty());
    EXPECT_TRUE(zombieChildren().empty());
}

TEST_P(WrapperHostLink, AWindowMoveWhileTheHostIsBusyForSecondsKeepsTheHost) {
    // The plug-in takes 3 s to load a preset on the host's main thread: the sync of a window
    // move waits behind it longer than a view request's time-out.
    ScopedEnv misbehave(fixtures::kMisbehaveEnv, "state:sleep-3000");
    const WrapperFormat& format = GetParam();
    daw::DawDesktop desktop;
    daw::DawWindow window;
    TempDir dir;
    auto front = format.make(dir.path(), "fixture");
    ASSERT_TRUE(front->load());
    ASSERT_TRUE(front->start());
    ASSERT_TRUE(front->openEditor(window));
    ASSERT_TRUE(drainUntil([&] { return window.findLabel(kDockBridgedText) != nullptr; }));
    const float sound = front->block(0.5f);
    ASSERT_NE(sound, 0.0f);
    ASSERT_TRUE(front->keepState());
    const auto hosts = hostChildren();
    ASSERT_EQ(hosts.size(), 1u);

    std::atomic<bool> done{false};
    bool loaded = false;
    std::thread worker([&] {
        loaded = front->loadKeptState();
        done = true;
    });
    // The user moves the DAW's window while the host is in the load.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    window.moveBy(40, 0);
    EXPECT_TRUE(drainUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(loaded);
    EXPECT_EQ(hostChildren(), hosts);
    desktop.drainMainQueue();
    EXPECT_EQ(window.findLabel(format.lostText), nullptr);
    EXPECT_NE(window.findLabel(kDockBridgedText), nullptr);
    EXPECT_TRUE(soundComesBack(*front, sound));
    EXPECT_TRUE(front->stateIsKept());
    front->closeEditor();
    front->close();
    EXPECT_TRUE(hostChildren().empty());
    EXPECT_TRUE(zombieChildren().empty());
}

TEST_P(WrapperHostLink, ARequestWaitingWhenAnotherFindsTheHostHungReturnsWithIt) {
    const WrapperFormat& format = GetParam();
    daw::DawDesktop desktop;
    daw::DawWindow window;
    TempDir dir;
    auto front = format.make(dir.path(), "hang-in-state");
    ASSERT_TRUE(front->load());
    ASSERT_TRUE(front->start());
    ASSERT_TRUE(front->openEditor(window));
    // A DAW worker saves the project: the host hangs in it, and after the request's
    // time-out the wrapper finds it hung.
    std::atomic<bool> firstDone{false};
    Clock::time_point firstEnd;
    std::thread worker([&] {
        EXPECT_FALSE(front->readState());
        firstEnd = Clock::now();
        firstDone = true;
    });
    // Seconds later the main thread asks the same host; it must not wait out its own
    // time-out on a host found hung.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    EXPECT_FALSE(firstDone.load());
    EXPECT_FALSE(front->readState());
    const Clock::time_point secondEnd = Clock::now();
    worker.join();
    EXPECT_LT(secondEnd - firstEnd, std::chrono::seconds(2));
    ASSERT_TRUE(drainUntil([&] { return window.findLabel(format.lostText) != nullptr; }));
    // The hung host was killed (it may take a moment to end).
    EXPECT_TRUE(drainUntil([&] { return scriptedHostChildren().empty(); }));
    EXPECT_EQ(front->block(0.5f), 0.0f);
    front->closeEditor();
    front->close();
    EXPECT_TRUE(zombieChildren().empty());
}

TEST_P(WrapperHostLink, TheLatencyAndTailTheHostReportsReachTheDawInRange) {
    const WrapperFormat& format = GetParam();
    TempDir dir;
    auto front = format.make(dir.path(), "hostile-numbers");
    ASSERT_TRUE(front->load());
    ASSERT_TRUE(front->start());
    auto check = [&](int answered) {
        SCOPED_TRACE("after " + std::to_string(answered) + " answered blocks");
        const double latency = front->latencySeconds();
        const double tail = front->tailSeconds();
        EXPECT_TRUE(std::isfinite(latency) && latency >= 0) << latency;
        EXPECT_TRUE(std::isfinite(tail) && tail >= 0) << tail;
    };
    check(0); // the numbers of REQ_INIT's answer
    // Each block's answer brings other numbers.
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(front->block(0.5f), 0.5f);
        check(i);
    }
    front->close();
    EXPECT_TRUE(scriptedHostChildren().empty());
}

TEST_P(WrapperHostLink, AKilledHostIsShownAndRestartFromTheDockBringsANewOne) {
    const WrapperFormat& format = GetParam();
    daw::DawDesktop desktop;
    daw::DawWindow window;
    TempDir dir;
    auto front = format.make(dir.path(), "record");
    ASSERT_TRUE(front->load());
    ASSERT_TRUE(front->start());
    ASSERT_TRUE(front->openEditor(window));
    EXPECT_EQ(front->block(0.5f), 0.5f);
    const auto first = scriptedHostChildren();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(daw::DawDesktop::killProcess(first[0]));
    ASSERT_TRUE(drainUntil([&] { return window.findLabel(format.lostText) != nullptr; }));
    EXPECT_EQ(front->block(0.5f), 0.0f);

    ASSERT_TRUE(window.clickButton(kDockRestartButtonTitle));
    ASSERT_TRUE(drainUntil([&] { return window.findLabel(kDockBridgedText) != nullptr; }));
    const auto second = scriptedHostChildren();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0], first[0]);
    EXPECT_TRUE(zombieChildren().empty());
    EXPECT_EQ(front->block(0.5f), 0.5f); // the new host takes the blocks

    front->closeEditor();
    front->close();
    EXPECT_TRUE(scriptedHostChildren().empty());
    EXPECT_TRUE(zombieChildren().empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, WrapperHostLink, ::testing::ValuesIn(wrapperFormats()),
                         [](const ::testing::TestParamInfo<WrapperFormat>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace kelvarine::test
