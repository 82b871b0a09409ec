// What a lost host does to the states the DAW saves and loads, one table over the VST 3, VST 2
// and Audio Unit wrappers through each format's stand-in DAW over its gain fixture and the real
// host: a load while the host is lost, or one the host is killed in, fails and is kept; a save
// while the host is lost answers the kept state; "Restart Plugin" gives the new host exactly
// that state and then only the values the DAW set after it; a restart whose replayed state
// kills the plug-in shows so with "Restart Plugin"; saves from another DAW thread while
// "Restart Plugin" runs neither replace the kept state nor start a host.
#include "tests/plugins/wrappers/wrapper_front.h"

#include "plugins/common/dock_view_controller.h"
#include "tests/daw/daw_desktop.h"
#include "tests/daw/daw_window.h"
#include "tests/fixtures/common/misbehaviour.h"
#include "tests/support/main_queue_wait.h"
#include "tests/support/process_watch.h"
#include "tests/support/test_support.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <thread>

namespace kelvarine::test {
namespace {

constexpr double kState0Gain = 0.3;
constexpr double kState1Gain = 0.6;
constexpr double kGainSetAfterState0 = 0.9;
constexpr double kLaterGain = 0.45;

// The states the cases load, made by the fixture itself: its state with the gain at 0.3, then
// at 0.6 with a second value away from its default, and the second one with the gain then set
// to 0.45.
struct States {
    std::vector<uint8_t> state0, state1, state1WithLaterGain;
};

States makeStates(const WrapperFormat& format) {
    States s;
    auto source = format.makeGain();
    EXPECT_TRUE(source->load());
    EXPECT_TRUE(source->start());
    source->setGain(kState0Gain);
    s.state0 = source->saveState();
    source->setGain(kState1Gain);
    source->setOtherValue();
    s.state1 = source->saveState();
    source->setGain(kLaterGain);
    s.state1WithLaterGain = source->saveState();
    source->close();
    EXPECT_FALSE(s.state0.empty());
    EXPECT_NE(s.state0, s.state1);
    EXPECT_NE(s.state1, s.state1WithLaterGain);
    return s;
}

bool labelShown(daw::DawWindow& window, const char* text) {
    return drainUntil([&] { return window.findLabel(text) != nullptr; });
}

bool restartShown(daw::DawWindow& window) {
    auto* button = window.findButton(kDockRestartButtonTitle);
    return button != nullptr && !button->isHiddenOrHasHiddenAncestor();
}

TEST(WrapperStateLoss, RestartGivesTheLastStoredStateThenOnlyTheValuesSetAfterIt) {
    struct Case {
        const char* name;
        bool killedDuringLoad; // else loaded while the host is lost
        bool laterGain;        // the DAW sets the gain after the load
    };
    const Case cases[] = {{"loaded while lost", false, false},
                          {"loaded while lost, then a gain", false, true},
                          {"host killed during the load", true, false},
                          {"host killed during the load, then a gain", true, true}};
    for (const WrapperFormat& format : wrapperFormats()) {
        const States states = makeStates(format);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(format.name) + ": " + c.name);
            daw::DawDesktop desktop;
            daw::DawWindow window;
            auto front = format.makeGain();
            ASSERT_TRUE(front->load());
            {
                // The first host loads states slowly; the restarted one does not.
                std::optional<ScopedEnv> slow;
                if (c.killedDuringLoad) {
                    slow.emplace(fixtures::kMisbehaveEnv, "state:sleep-8000");
                }
                ASSERT_TRUE(front->start());
            }
            ASSERT_TRUE(front->openEditor(window));
            if (!c.killedDuringLoad) {
                ASSERT_TRUE(front->loadState(states.state0));
            }
            // A value set after that state: no later state holds it.
            front->setGain(kGainSetAfterState0);
            const auto hosts = hostChildren();
            ASSERT_EQ(hosts.size(), 1u);
            if (c.killedDuringLoad) {
                std::thread killer([pid = hosts[0]] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    daw::DawDesktop::killProcess(pid);
                });
                EXPECT_FALSE(front->loadState(states.state1));
                killer.join();
                ASSERT_TRUE(labelShown(window, format.lostText));
            } else {
                ASSERT_TRUE(daw::DawDesktop::killProcess(hosts[0]));
                ASSERT_TRUE(labelShown(window, format.lostText));
                // A load while the host is lost fails, and is kept.
                EXPECT_FALSE(front->loadState(states.state1));
            }
            if (c.laterGain) {
                front->setGain(kLaterGain);
            }
            // A save while the host is lost answers the kept state.
            EXPECT_EQ(front->saveState(), states.state1);

            ASSERT_TRUE(window.clickButton(kDockRestartButtonTitle));
            ASSERT_TRUE(labelShown(window, kDockBridgedText));
            const auto restarted = hostChildren();
            ASSERT_EQ(restarted.size(), 1u);
            EXPECT_NE(restarted[0], hosts[0]);
            front->block(0.5f); // the values replayed to the processor go with a block
            EXPECT_EQ(front->saveState(), c.laterGain ? states.state1WithLaterGain : states.state1);

            front->closeEditor();
            front->close();
            EXPECT_TRUE(drainUntil([] { return hostChildren().empty(); }));
        }
    }
}

// The DAW plays on while "Restart Plugin" runs, and the new plug-in takes its replayed state
// slowly: every block is silent until the state and values are back, then sounds as before the
// loss; none plays the new plug-in as it starts.
TEST(WrapperStateLoss, NoBlockPlaysTheRestartedPluginBeforeItsStateIsBack) {
    for (const WrapperFormat& format : wrapperFormats()) {
        SCOPED_TRACE(format.name);
        const States states = makeStates(format);
        daw::DawDesktop desktop;
        daw::DawWindow window;
        auto front = format.makeGain();
        ASSERT_TRUE(front->load());
        ASSERT_TRUE(front->start());
        ASSERT_TRUE(front->openEditor(window));
        ASSERT_TRUE(front->loadState(states.state1));
        front->block(0.5f); // the values the state leaves reach the processor
        const float before = front->block(0.5f);
        ASSERT_NE(before, 0.0f);
        const auto hosts = hostChildren();
        ASSERT_EQ(hosts.size(), 1u);
        ASSERT_TRUE(daw::DawDesktop::killProcess(hosts[0]));
        ASSERT_TRUE(labelShown(window, format.lostText));
        const std::vector<float> heard = front->playWhile([&] {
            ScopedEnv slow(fixtures::kMisbehaveEnv, "state:sleep-300");
            ASSERT_TRUE(window.clickButton(kDockRestartButtonTitle));
            ASSERT_TRUE(labelShown(window, kDockBridgedText));
        });
        int wrong = 0;
        for (const float v : heard) {
            wrong += v != 0.0f && v != before;
        }
        EXPECT_EQ(wrong, 0) << "of " << heard.size() << " blocks";
        EXPECT_EQ(front->block(0.5f), before);
        front->closeEditor();
        front->close();
        EXPECT_TRUE(drainUntil([] { return hostChildren().empty(); }));
    }
}

// "Restart Plugin" whose new host does not start, then one whose new host dies as it loads the
// replayed state: the editor shows the loss and "Restart Plugin" each time (the second time
// saying that the plug-in stopped while loading its saved state), and a third press brings
// the plug-in back with its state.
TEST(WrapperStateLoss, ARestartWhoseStateKillsThePluginShowsItAndCanBeRepeated) {
    for (const WrapperFormat& format : wrapperFormats()) {
        SCOPED_TRACE(format.name);
        const States states = makeStates(format);
        daw::DawDesktop desktop;
        daw::DawWindow window;
        auto front = format.makeGain();
        ASSERT_TRUE(front->load());
        ASSERT_TRUE(front->start());
        ASSERT_TRUE(front->openEditor(window));
        ASSERT_TRUE(front->loadState(states.state1));
        const auto hosts = hostChildren();
        ASSERT_EQ(hosts.size(), 1u);
        ASSERT_TRUE(daw::DawDesktop::killProcess(hosts[0]));
        ASSERT_TRUE(labelShown(window, format.lostText));
        {
            // The next host does not start: the plug-in dies as it is loaded.
            ScopedEnv crash(fixtures::kMisbehaveEnv, "entry:crash");
            ASSERT_TRUE(window.clickButton(kDockRestartButtonTitle));
        }
        EXPECT_TRUE(labelShown(window, format.lostText));
        EXPECT_TRUE(restartShown(window));
        EXPECT_TRUE(drainUntil([] { return hostChildren().empty(); }));
        {
            // The next host dies as it loads the replayed state.
            ScopedEnv crash(fixtures::kMisbehaveEnv, "state:crash");
            ASSERT_TRUE(window.clickButton(kDockRestartButtonTitle));
        }
        ASSERT_TRUE(labelShown(window, kDockStateLoadStoppedText));
        EXPECT_TRUE(restartShown(window));
        // The new host's own loss notice leaves that text in place.
        drainUntil([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_NE(window.findLabel(kDockStateLoadStoppedText), nullptr);
        EXPECT_TRUE(restartShown(window));
        EXPECT_EQ(front->block(0.5f), 0.0f);

        ASSERT_TRUE(window.clickButton(kDockRestartButtonTitle));
        ASSERT_TRUE(labelShown(window, kDockBridgedText));
        front->block(0.5f);
        EXPECT_EQ(front->saveState(), states.state1);
        front->closeEditor();
        front->close();
        EXPECT_TRUE(drainUntil([] { return hostChildren().empty(); }));
    }
}

} // namespace
} // namespace kelvarine::test

namespace kelvarine::test {
namespace {

// One round of a DAW that autosaves from a worker thread, again and again, while the user
// presses "Restart Plugin" after a crash: the state loaded before the crash (with a value set
// after it) comes back whole, every save answers that state (the kept one while the restart
// runs, the plug-in's own after it), no save starts a host of its own, and the instance does
// not fall silent without showing a loss. With slowLoad the new plug-in takes its replayed
// state slowly. Returns nothing: a failure ends this round only.
void saveFromAWorkerDuringRestart(const WrapperFormat& format, const States& states,
                                  bool slowLoad) {
    daw::DawDesktop desktop;
    daw::DawWindow window;
    auto front = format.makeGain();
    ASSERT_TRUE(front->load());
    ASSERT_TRUE(front->start());
    ASSERT_TRUE(front->openEditor(window));
    // The kept state is the loaded one; the value set after it (once the plug-in's own
    // notices of the load are in) is marked for the replay.
    ASSERT_TRUE(front->loadState(states.state1));
    drainUntil([] { return false; }, std::chrono::milliseconds(200));
    front->setGain(kLaterGain);
    const float before = front->block(0.5f);
    ASSERT_NE(before, 0.0f);
    const auto hosts = hostChildren();
    ASSERT_EQ(hosts.size(), 1u);
    ASSERT_TRUE(daw::DawDesktop::killProcess(hosts[0]));
    ASSERT_TRUE(labelShown(window, format.lostText));

    std::atomic<bool> saving{true};
    std::atomic<bool> replayed{false}; // the restart is over and a block carried its values
    std::atomic<int> saves{0};
    std::atomic<int> foreign{0}; // neither the kept state nor the plug-in's own
    std::atomic<int> stale{0};   // once replayed, not the plug-in's own
    std::thread autosave([&] {
        while (saving.load()) {
            const bool after = replayed.load();
            const std::vector<uint8_t> saved = front->saveState();
            if (saved != states.state1 && saved != states.state1WithLaterGain) {
                foreign.fetch_add(1);
            } else if (after && saved != states.state1WithLaterGain) {
                stale.fetch_add(1);
            }
            saves.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    {
        std::optional<ScopedEnv> slow;
        if (slowLoad) {
            slow.emplace(fixtures::kMisbehaveEnv, "state:sleep-200");
        }
        EXPECT_TRUE(window.clickButton(kDockRestartButtonTitle));
    }
    EXPECT_TRUE(labelShown(window, kDockBridgedText));
    const auto restarted = hostChildren();
    front->block(0.5f); // the values replayed to the processor go with a block
    replayed = true;
    // The saves go on a while against the restarted plug-in.
    const int savedSoFar = saves.load();
    drainUntil([&] { return saves.load() >= savedSoFar + 20; });
    saving = false;
    autosave.join();
    EXPECT_EQ(foreign.load(), 0) << "of " << saves.load() << " saves";
    EXPECT_EQ(stale.load(), 0) << "of " << saves.load() << " saves";
    // One host, the one the restart started, playing the state and the value.
    EXPECT_EQ(restarted.size(), 1u);
    EXPECT_EQ(hostChildren(), restarted);
    EXPECT_EQ(window.findLabel(format.lostText), nullptr);
    EXPECT_EQ(front->block(0.5f), before);

    // What the restart left kept: a save after a second crash answers it, and a second
    // restart brings the state and the value back.
    const auto second = hostChildren();
    ASSERT_EQ(second.size(), 1u);
    ASSERT_TRUE(daw::DawDesktop::killProcess(second[0]));
    ASSERT_TRUE(labelShown(window, format.lostText));
    const std::vector<uint8_t> kept = front->saveState();
    EXPECT_TRUE(kept == states.state1 || kept == states.state1WithLaterGain);
    ASSERT_TRUE(window.clickButton(kDockRestartButtonTitle));
    ASSERT_TRUE(labelShown(window, kDockBridgedText));
    front->block(0.5f);
    EXPECT_EQ(front->block(0.5f), before);
    EXPECT_EQ(front->saveState(), states.state1WithLaterGain);

    front->closeEditor();
    front->close();
    EXPECT_TRUE(drainUntil([] { return hostChildren().empty(); }));
}

TEST(WrapperStateLoss, SavesFromAWorkerDuringRestartKeepTheStateAndStartNoHost) {
    constexpr int kRounds = 6;
    for (const WrapperFormat& format : wrapperFormats()) {
        const States states = makeStates(format);
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(std::string(format.name) + ", round " + std::to_string(round));
            saveFromAWorkerDuringRestart(format, states, round % 2 == 1);
        }
    }
}

} // namespace
} // namespace kelvarine::test
