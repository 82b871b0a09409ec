// The host link that the three wrappers share (their session base) when the host misbehaves,
// through each format's stand-in DAW and the scripted stand-in host (the faults the real host
// cannot be made to show) or the built host over a gain fixture told to misbehave, one table
// over the VST 3, VST 2 and Audio Unit wrappers: a start whose host is missing, never answers
// REQ_INIT or dies in it; a host that dies in the middle of a later request; a block the host
// is late for; a slow state load that holds the blocks, and one that keeps the host's main
// thread from a window move's sync (slow is not dead: the host stays); window moves while the
// host is busy, which wait for it once; a plug-in whose blocks never return (lost after a
// request's time-out, then restarted) and one whose every block takes seconds (kept); a
// request still waiting when another one finds the host hung; a host killed and restarted
// from the dock; latency and tail the host reports out of range. Each ends cleanly: silent blocks,
// the lost-host text in the editor, no process left, no zombie and no descriptor leaked.
#include "tests/plugins/wrappers/wrapper_front.h"

#include "core/messages.h"
#include "platform/dispatch/main_queue.h"
#include "plugins/common/dock_view_controller.h"
#include "tests/daw/daw_desktop.h"
#include "tests/daw/daw_window.h"
#include "tests/fixtures/common/misbehaviour.h"
#include "tests/plugins/common/wrapper_test_host.h"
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
#include <utility>
#include <vector>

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

TEST_P(WrapperHostLink, WindowMovesWhileTheHostIsBusyWaitForItOnceAndItGetsTheLatestPlacement) {
    // The plug-in is busy for 5 s on the host's main thread (a DAW's autosave from a worker
    // finds it slow): the first window move's sync waits out its time-out there, the moves
    // after it while that one is unanswered do not wait again, and once the host has answered
    // it gets the latest placement.
    const WrapperFormat& format = GetParam();
    daw::DawDesktop desktop;
    daw::DawWindow window;
    TempDir dir;
    const std::string logPath = dir.file("host.log");
    ScopedEnv log(kScriptedHostLogEnv, logPath);
    auto front = format.make(dir.path(), "slow-state");
    ASSERT_TRUE(front->load());
    ASSERT_TRUE(front->start());
    ASSERT_TRUE(front->openEditor(window));
    ASSERT_TRUE(drainUntil([&] { return window.findLabel(kDockBridgedText) != nullptr; }));
    // The placements the host received since it became busy, and the last one before.
    ScriptedHostLogLine before;
    auto placementsWhileBusy = [&] {
        std::vector<ScriptedHostLogLine> views;
        bool busy = false;
        for (const ScriptedHostLogLine& line : readScriptedHostLog(logPath)) {
            if (line.what == "busy") {
                busy = true;
            } else if (busy && line.what == "view") {
                views.push_back(line);
            } else if (line.what == "view") {
                before = line;
            }
        }
        return std::make_pair(busy, views);
    };

    std::atomic<bool> saved{false};
    std::thread worker([&] {
        front->saveState();
        saved = true;
    });
    ASSERT_TRUE(drainUntil([&] { return placementsWhileBusy().first; }));
    constexpr int kMoves = 5;
    for (int i = 0; i < kMoves; ++i) {
        window.moveBy(40, 0);
        desktop.drainMainQueue();
    }
    EXPECT_TRUE(drainUntil([&] { return saved.load(); }));
    worker.join();
    // The host answers the one sync that waited; then the latest placement follows, and
    // nothing else.
    EXPECT_TRUE(drainUntil([&] { return placementsWhileBusy().second.size() >= 2; }));
    drainUntil([] { return false; }, std::chrono::milliseconds(300));
    const auto views = placementsWhileBusy().second;
    ASSERT_EQ(views.size(), 2u) << "more than one sync waited on the busy host";
    EXPECT_EQ(views[1].x, before.x + 40 * kMoves);
    EXPECT_EQ(views[1].y, before.y);
    EXPECT_EQ(views[1].width, before.width);
    EXPECT_EQ(views[1].height, before.height);
    // A busy host is no lost one.
    EXPECT_EQ(window.findLabel(format.lostText), nullptr);
    EXPECT_EQ(front->block(0.5f), 0.5f);
    front->closeEditor();
    front->close();
    EXPECT_TRUE(scriptedHostChildren().empty());
    EXPECT_TRUE(zombieChildren().empty());
}

// The gain fixture's state with the gain at 0.3 and what it plays with it, from an instance
// that keeps its host.
struct GainState {
    std::vector<uint8_t> state;
    float sound = 0;
};

GainState gainState(const WrapperFormat& format) {
    GainState g;
    auto source = format.makeGain();
    EXPECT_TRUE(source->load());
    EXPECT_TRUE(source->start());
    source->setGain(0.3);
    g.state = source->saveState();
    source->block(0.5f);
    g.sound = source->block(0.5f);
    source->close();
    EXPECT_FALSE(g.state.empty());
    EXPECT_NE(g.sound, 0.0f);
    return g;
}

TEST_P(WrapperHostLink, APluginWhoseBlocksNeverReturnIsLostAndRestartBringsItBackWithItsState) {
    const WrapperFormat& format = GetParam();
    const GainState expected = gainState(format);
    daw::DawDesktop desktop;
    daw::DawWindow window;
    auto front = format.makeGain();
    ASSERT_TRUE(front->load());
    {
        // The plug-in's audio callback never returns, while its main thread still answers; the
        // next host's does not hang.
        ScopedEnv hang(fixtures::kMisbehaveEnv, "process:hang");
        ASSERT_TRUE(front->start());
    }
    ASSERT_TRUE(front->openEditor(window));
    ASSERT_TRUE(front->loadState(expected.state));
    ASSERT_EQ(hostChildren().size(), 1u);

    // The DAW plays on: silence, until blocks left unanswered as long as a request may wait
    // show the loss with "Restart Plugin".
    int sounding = 0;
    bool lost = false;
    const auto limit = Clock::now() + std::chrono::seconds(60);
    while (!lost && Clock::now() < limit) {
        sounding += front->block(0.5f) != 0.0f;
        dispatch::MainQueue::shared().drain();
        lost = window.findLabel(format.lostText) != nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(lost);
    EXPECT_EQ(sounding, 0);
    auto* restart = window.findButton(kDockRestartButtonTitle);
    ASSERT_NE(restart, nullptr);
    EXPECT_FALSE(restart->isHiddenOrHasHiddenAncestor());
    // The hung host is stopped, and nothing waits on it.
    EXPECT_TRUE(drainUntil([] { return hostChildren().empty(); }));
    EXPECT_EQ(front->block(0.5f), 0.0f);
    EXPECT_EQ(front->saveState(), expected.state);

    ASSERT_TRUE(window.clickButton(kDockRestartButtonTitle));
    ASSERT_TRUE(drainUntil([&] { return window.findLabel(kDockBridgedText) != nullptr; }));
    EXPECT_TRUE(soundComesBack(*front, expected.sound));
    EXPECT_EQ(front->saveState(), expected.state);
    front->closeEditor();
    front->close();
    EXPECT_TRUE(drainUntil([] { return hostChildren().empty(); }));
    EXPECT_TRUE(zombieChildren().empty());
}

TEST_P(WrapperHostLink, BlocksEachAnsweredSecondsLateKeepTheHostBeyondTheRequestTimeOut) {
    // Every block of the plug-in takes 3 s: each is silent, but the host answers them all, so
    // however long the DAW plays it is kept.
    const WrapperFormat& format = GetParam();
    daw::DawDesktop desktop;
    daw::DawWindow window;
    auto front = format.makeGain();
    ASSERT_TRUE(front->load());
    {
        ScopedEnv slow(fixtures::kMisbehaveEnv, "process:sleep-3000");
        ASSERT_TRUE(front->start());
    }
    ASSERT_TRUE(front->openEditor(window));
    const auto hosts = hostChildren();
    ASSERT_EQ(hosts.size(), 1u);
    const auto end = Clock::now() + std::chrono::milliseconds(kDefaultTimeoutMs + 3000);
    while (Clock::now() < end) {
        front->block(0.5f);
        dispatch::MainQueue::shared().drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    desktop.drainMainQueue();
    EXPECT_EQ(window.findLabel(format.lostText), nullptr);
    EXPECT_NE(window.findLabel(kDockBridgedText), nullptr);
    EXPECT_EQ(hostChildren(), hosts);
    front->closeEditor();
    front->close();
    EXPECT_TRUE(drainUntil([] { return hostChildren().empty(); }));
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
