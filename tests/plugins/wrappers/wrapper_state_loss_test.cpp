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
constexpr double kGainSetWhileLost = 0.15;
constexpr double kLaterGain = 0.45;

// The states the cases load, made by the fixture itself: its state with the gain at 0.3, then
// at 0.6 with a second value away from its default, and the second one with the gain then set
// to 0.45; and what a loss-free instance plays with each of the last two (the last sample of
// the right output of a block of 0.5).
struct States {
    std::vector<uint8_t> state0, state1, state1WithLaterGain;
    float plays1 = 0, plays1WithLaterGain = 0;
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
    s.plays1 = source->block(0.5f);
    source->setGain(kLaterGain);
    s.state1WithLaterGain = source->saveState();
    s.plays1WithLaterGain = source->block(0.5f);
    source->close();
    EXPECT_FALSE(s.state0.empty());
    EXPECT_NE(s.state0, s.state1);
    EXPECT_NE(s.state1, s.state1WithLaterGain);
    EXPECT_NE(s.plays1, s.plays1WithLaterGain);
    return s;
}

bool labelShown(daw::DawWindow& window, const char* text) {
    return drainUntil([&] { return window.findLabel(text) != nullptr; });
}

bool restartShown(daw::DawWindow& window) {
    auto* button = window.findButton(kDockRestartButtonTitle);
    return button != nullptr && !button->isHiddenOrHasHiddenAncestor();
}

// The main queue runs for a while: notifications the host sends late reach the wrapper.
void letLateNotificationsIn() {
    drainUntil([] { return false; }, std::chrono::milliseconds(200));
}

// How the host is lost around the load of state 1.
enum class Loss {
    LoadedWhileLost,           // killed after state 0; state 1 loaded while it is lost
    KilledDuringLoad,          // killed inside a slow load of state 1
    KilledDuringLoadAfterLoad, // the same right after state 0 loaded (its notifications late)
};

struct LossCase {
    const char* name;
    Loss loss;
    bool gainWhileLost; // the DAW sets the gain while the host is lost, before the load
    bool laterGain;     // the DAW sets the gain after the load
};

// One row: the loss, then "Restart Plugin": the restarted plug-in saves and plays the kept state
// and only the values set after it.
void runLossCase(const WrapperFormat& format, const States& states, const LossCase& c) {
    daw::DawDesktop desktop;
    daw::DawWindow window;
    auto front = format.makeGain();
    ASSERT_TRUE(front->load());
    {
        // The first host loads states slowly; the restarted one does not.
        std::optional<ScopedEnv> slow;
        if (c.loss == Loss::KilledDuringLoad) {
            slow.emplace(fixtures::kMisbehaveEnv, "state:sleep-8000");
        } else if (c.loss == Loss::KilledDuringLoadAfterLoad) {
            slow.emplace(fixtures::kMisbehaveEnv, "state:sleep-1000");
        }
        ASSERT_TRUE(front->start());
    }
    ASSERT_TRUE(front->openEditor(window));
    if (c.loss != Loss::KilledDuringLoad) {
        ASSERT_TRUE(front->loadState(states.state0));
    }
    // A value set after that state: no later state holds it.
    front->setGain(kGainSetAfterState0);
    const auto hosts = hostChildren();
    ASSERT_EQ(hosts.size(), 1u);
    if (c.loss == Loss::LoadedWhileLost) {
        ASSERT_TRUE(daw::DawDesktop::killProcess(hosts[0]));
        ASSERT_TRUE(labelShown(window, format.lostText));
        if (c.gainWhileLost) {
            front->setGain(kGainSetWhileLost);
        }
        // A load while the host is lost fails, and is kept.
        EXPECT_FALSE(front->loadState(states.state1));
    } else {
        if (c.loss == Loss::KilledDuringLoadAfterLoad) {
            // The DAW is busy a moment: what the plug-in reported of state 0 after its load
            // waits on the main queue while state 1 loads.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::thread killer([pid = hosts[0]] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            daw::DawDesktop::killProcess(pid);
        });
        EXPECT_FALSE(front->loadState(states.state1));
        killer.join();
        ASSERT_TRUE(labelShown(window, format.lostText));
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
    letLateNotificationsIn();
    EXPECT_EQ(front->saveState(), c.laterGain ? states.state1WithLaterGain : states.state1);
    EXPECT_EQ(front->block(0.5f), c.laterGain ? states.plays1WithLaterGain : states.plays1);
    EXPECT_NEAR(front->gain(), c.laterGain ? kLaterGain : kState1Gain, 1e-6);

    front->closeEditor();
    front->close();
    EXPECT_TRUE(drainUntil([] { return hostChildren().empty(); }));
}

// Every row runs, whatever an earlier one found.
TEST(WrapperStateLoss, RestartGivesTheLastStoredStateThenOnlyTheValuesSetAfterIt) {
    const LossCase cases[] = {
        {"loaded while lost", Loss::LoadedWhileLost, false, false},
        {"loaded while lost, then a gain", Loss::LoadedWhileLost, false, true},
        {"a gain while lost, then loaded while lost", Loss::LoadedWhileLost, true, false},
        {"a gain while lost, loaded while lost, then a gain", Loss::LoadedWhileLost, true, true},
        {"host killed during the load", Loss::KilledDuringLoad, false, false},
        {"host killed during the load, then a gain", Loss::KilledDuringLoad, false, true},
        {"host killed during a load right after another", Loss::KilledDuringLoadAfterLoad, false,
         false},
        {"host killed during a load right after another, then a gain",
         Loss::KilledDuringLoadAfterLoad, false, true},
    };
    for (const WrapperFormat& format : wrapperFormats()) {
        const States states = makeStates(format);
        for (const LossCase& c : cases) {
            SCOPED_TRACE(std::string(format.name) + ": " + c.name);
            runLossCase(format, states, c);
        }
    }
}

// Without any loss: a value the DAW sets right after a load (in the same turn of its main
// queue) is what it reads back, what the plug-in plays and what it saves, also once the
// plug-in's own reports of the load came in.
TEST(WrapperStateLoss, AValueSetRightAfterALoadIsWhatTheDawReadsBack) {
    for (const WrapperFormat& format : wrapperFormats()) {
        const States states = makeStates(format);
        auto front = format.makeGain();
        ASSERT_TRUE(front->load());
        ASSERT_TRUE(front->start());
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(format.name) + ", round " + std::to_string(round));
            ASSERT_TRUE(front->loadState(states.state1));
            front->setGain(kLaterGain);
            letLateNotificationsIn();
            EXPECT_NEAR(front->gain(), kLaterGain, 1e-6);
            EXPECT_EQ(front->block(0.5f), states.plays1WithLaterGain);
            EXPECT_EQ(front->saveState(), states.state1WithLaterGain);
            ASSERT_TRUE(front->loadState(states.state0));
            letLateNotificationsIn();
        }
        front->close();
        EXPECT_TRUE(drainUntil([] { return hostChildren().empty(); }));
    }
}

// While the DAW plays: a load, a value set after it, the plug-in's own reports of the load,
// then a crash: "Restart Plugin" brings the state back with that value.
TEST(WrapperStateLoss, AValueSetAfterALoadWhilePlayingSurvivesACrash) {
    for (const WrapperFormat& format : wrapperFormats()) {
        SCOPED_TRACE(format.name);
        const States states = makeStates(format);
        daw::DawDesktop desktop;
        daw::DawWindow window;
        auto front = format.makeGain();
        ASSERT_TRUE(front->load());
        ASSERT_TRUE(front->start());
        ASSERT_TRUE(front->openEditor(window));
        const auto hosts = hostChildren();
        ASSERT_EQ(hosts.size(), 1u);
        front->playWhile([&] {
            ASSERT_TRUE(front->loadState(states.state1));
            front->setGainWhilePlaying(kLaterGain);
            letLateNotificationsIn();
            ASSERT_TRUE(daw::DawDesktop::killProcess(hosts[0]));
            ASSERT_TRUE(drainUntil([&] { return restartShown(window); }));
        });
        EXPECT_NEAR(front->gain(), kLaterGain, 1e-6);
        ASSERT_TRUE(window.clickButton(kDockRestartButtonTitle));
        ASSERT_TRUE(labelShown(window, kDockBridgedText));
        front->block(0.5f);
        EXPECT_EQ(front->saveState(), states.state1WithLaterGain);
        EXPECT_EQ(front->block(0.5f), states.plays1WithLaterGain);
        front->closeEditor();
        front->close();
        EXPECT_TRUE(drainUntil([] { return hostChildren().empty(); }));
    }
}

// A program (VST 2) or factory preset (Audio Unit) chosen after the state, with or without a
// value set before the change, then a crash: after "Restart Plugin" the plug-in saves, plays
// and names what a loss-free instance driven through the same steps does (the value in the
// program it was set in, the chosen program or preset playing).
TEST(WrapperStateLoss, AProgramOrPresetChosenAfterTheStateSurvivesARestart) {
    for (const WrapperFormat& format : wrapperFormats()) {
        const States states = makeStates(format);
        for (const bool valueBefore : {false, true}) {
            SCOPED_TRACE(std::string(format.name) +
                         (valueBefore ? ": a value, then the change" : ": the change alone"));
            auto steps = [&](WrapperFront& f) {
                if (!f.loadState(states.state1)) {
                    return false;
                }
                if (valueBefore) {
                    f.setGain(kLaterGain);
                }
                return f.selectPreset(1);
            };
            auto lossFree = format.makeGain();
            ASSERT_TRUE(lossFree->load());
            ASSERT_TRUE(lossFree->start());
            if (!steps(*lossFree)) {
                lossFree->close();
                continue; // the format's fixture has no programs
            }
            const std::vector<uint8_t> saved = lossFree->saveState();
            const float plays = lossFree->block(0.5f);
            const std::string name = lossFree->presetName();
            lossFree->close();
            ASSERT_FALSE(saved.empty());

            daw::DawDesktop desktop;
            daw::DawWindow window;
            auto front = format.makeGain();
            ASSERT_TRUE(front->load());
            ASSERT_TRUE(front->start());
            ASSERT_TRUE(front->openEditor(window));
            ASSERT_TRUE(steps(*front));
            letLateNotificationsIn();
            const auto hosts = hostChildren();
            ASSERT_EQ(hosts.size(), 1u);
            ASSERT_TRUE(daw::DawDesktop::killProcess(hosts[0]));
            ASSERT_TRUE(labelShown(window, format.lostText));
            ASSERT_TRUE(window.clickButton(kDockRestartButtonTitle));
            ASSERT_TRUE(labelShown(window, kDockBridgedText));
            front->block(0.5f);
            letLateNotificationsIn();
            EXPECT_EQ(front->saveState(), saved);
            EXPECT_EQ(front->block(0.5f), plays);
            EXPECT_EQ(front->presetName(), name);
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
