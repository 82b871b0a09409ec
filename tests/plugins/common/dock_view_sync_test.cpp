// The dock view's sync calls: the placeholder's screen rectangle, visibility, raise wish and
// level as the DAW window moves, resizes, miniaturises, hides and closes, as applications come
// to the front, as the placeholder is hidden or leaves its window, and the 80 ms re-check
// after the DAW resigns active (driven by the main queue's clock, never by sleeping).
#include "dock_test_support.h"

#include "core/host_launch.h"
#include "platform/appkit/appkit.h"

using namespace kelvarine;
using namespace kelvarine::cocoa;
using namespace kelvarine::objc;
using kelvarine::test::DockTest;
using kelvarine::test::SyncCall;
using std::chrono::milliseconds;

namespace {

using DockSync = DockTest;
using Calls = std::vector<SyncCall>;

TEST_F(DockSync, AttachSyncsWhenThePlaceholderEntersTheWindowAndRaisesOnTheNextTurn) {
    attach();
    // Entering the window: a first call, never skipped.
    EXPECT_EQ(calls, (Calls{shown(false)}));
    EXPECT_EQ(calls[0].x, 300);
    EXPECT_EQ(calls[0].y, 230); // above the DAW's 30-point footer
    EXPECT_EQ(calls[0].width, 640);
    EXPECT_EQ(calls[0].height, 480);
    desktop.drainMainQueue();
    EXPECT_EQ(calls, (Calls{shown(false), shown(true)}));
}

TEST_F(DockSync, NothingChangedNoCallUnlessRaiseOrForceIsAsked) {
    attachAndSettle();
    const id helper = dock.helper();
    msgSend<void>(helper, "klOnSync:", static_cast<id>(nullptr));
    msgSend<void>(helper, "klOnSync:", static_cast<id>(nullptr));
    EXPECT_TRUE(calls.empty());
    msgSend<void>(helper, "klOnRaiseSync:", static_cast<id>(nullptr));
    EXPECT_EQ(calls, (Calls{shown(true)}));
    dock.forceSync(false);
    dock.forceSync(true);
    EXPECT_EQ(calls, (Calls{shown(true), shown(false), shown(true)}));
}

TEST_F(DockSync, TheWindowMovingAndResizingCarriesThePanelAlongWithRaise) {
    attachAndSettle();
    daw->moveTo(500, 100);
    EXPECT_EQ(calls, (Calls{shown(true)}));
    EXPECT_EQ(calls[0].x, 500);
    EXPECT_EQ(calls[0].y, 130);

    calls.clear();
    daw->resizeEditorArea(800, 600);
    // The placeholder's own frame change, the move of the bottom edge and the resize: one
    // call per notification, each with the final rectangle.
    ASSERT_FALSE(calls.empty());
    for (const SyncCall& c : calls) {
        EXPECT_EQ(c, shown(true));
    }
    EXPECT_EQ(calls.back().width, 800);
    EXPECT_EQ(calls.back().height, 600);
    EXPECT_EQ(calls.back().y + calls.back().height, 130 + 480) << "the top edge stays";
}

TEST_F(DockSync, MiniaturisingHidesAndDeminiaturisingShowsWithRaise) {
    attachAndSettle();
    daw->miniaturize();
    EXPECT_EQ(calls, (Calls{hidden()}));
    calls.clear();
    daw->deminiaturize();
    EXPECT_EQ(calls, (Calls{shown(true)}));
}

TEST_F(DockSync, HidingShowingAndClosingTheWindow) {
    attachAndSettle();
    daw->hide();
    EXPECT_EQ(calls, (Calls{hidden()}));
    calls.clear();
    daw->show(); // on screen, then key and main: each raises
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], shown(false));
    EXPECT_EQ(calls[1], shown(true));
    EXPECT_EQ(calls[2], shown(true));

    // Another window takes key and main; ours taking them back raises the panel.
    calls.clear();
    daw::DawWindowOptions other;
    other.x = 1200;
    daw::DawWindow second(other);
    EXPECT_TRUE(calls.empty());
    daw->window()->makeKeyWindow();
    daw->window()->makeMainWindow();
    EXPECT_EQ(calls, (Calls{shown(true), shown(true)}));

    // Closing: an immediate hide, and nothing after it.
    calls.clear();
    daw->close();
    EXPECT_EQ(calls, (Calls{hideNow()}));
    dock.forceSync(false);
    EXPECT_EQ(calls.back(), hidden()); // forced: the closed window is not visible
}

TEST_F(DockSync, TheWindowLevelPlusOneAtLeastFloatingPlusOne) {
    attachAndSettle();
    struct Case {
        NSInteger windowLevel;
        int panelLevel;
        std::size_t callsOnSync; // a level change alone makes a call
    };
    for (const Case c : {Case{NSNormalWindowLevel, 4, 0}, Case{NSFloatingWindowLevel, 4, 0},
                         Case{NSModalPanelWindowLevel, 9, 1}, Case{-1, 4, 1}}) {
        calls.clear();
        daw->window()->setLevel(c.windowLevel);
        msgSend<void>(dock.helper(), "klOnSync:", static_cast<id>(nullptr));
        EXPECT_EQ(calls.size(), c.callsOnSync) << c.windowLevel;
        dock.forceSync(false);
        EXPECT_EQ(calls.back(), shown(false, c.panelLevel)) << c.windowLevel;
    }
}

TEST_F(DockSync, ThePanelShowsOnlyWhileTheDawTheHostApplicationOrTheHostProcessIsInFront) {
    constexpr pid_t kHostPid = 4242;
    struct Case {
        const char* what;
        std::function<void(daw::DawDesktop&)> activate;
        int hostPid;
        bool show;
    };
    const Case cases[] = {
        {"the DAW", [](daw::DawDesktop& d) { d.activateDaw(); }, kHostPid, true},
        {"another application", [](daw::DawDesktop& d) { d.activateOtherApplication(); }, kHostPid,
         false},
        {"the host application",
         [](daw::DawDesktop& d) { d.activateApplication(77, kHostBundleIdentifier, "Host"); },
         kHostPid, true},
        {"the host process",
         [](daw::DawDesktop& d) { d.activateApplication(kHostPid, "org.example.x", "X"); },
         kHostPid, true},
        {"a process while no host pid is known",
         [](daw::DawDesktop& d) { d.activateApplication(kHostPid, "org.example.x", "X"); }, 0,
         false},
        {"an application whose identifier only ends like the host's",
         [](daw::DawDesktop& d) { d.activateApplication(78, "org.example.host", "Host"); },
         kHostPid, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        desktop.activateDaw();
        attach(0, 0, c.hostPid);
        desktop.drainMainQueue();
        calls.clear();
        c.activate(desktop);
        desktop.advanceClock(milliseconds(100)); // past any re-check
        dock.forceSync(false);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().show, c.show);
    }
}

TEST_F(DockSync, AnotherApplicationInFrontHidesAtOnceAndTheDawComingBackShowsWithRaise) {
    attachAndSettle();
    desktop.activateOtherApplication();
    EXPECT_EQ(calls, (Calls{hidden()}));
    desktop.advanceClock(milliseconds(80));
    EXPECT_EQ(calls.size(), 1u) << "the newer sync cancelled the re-check";
    calls.clear();
    desktop.activateDaw();
    EXPECT_EQ(calls, (Calls{shown(true)}));
}

TEST_F(DockSync, ClickingIntoTheHostsPanelKeepsItShown) {
    constexpr pid_t kHostPid = 5151;
    attachAndSettle(kHostPid);
    desktop.activateHostProcess(kHostPid);
    EXPECT_FALSE(desktop.dawIsActive());
    desktop.advanceClock(milliseconds(80));
    EXPECT_TRUE(calls.empty()) << "nothing changed: the panel stays as it is, shown";
    // The re-check would still see the host in front.
    dock.forceSync(false);
    EXPECT_EQ(calls, (Calls{shown(false)}));
}

TEST_F(DockSync, TheResignActiveRecheckRunsAfter80MsUnlessANewerSyncCame) {
    // The DAW resigns active while its own process stays frontmost (so the panel stays
    // shown); the placeholder moves without telling anyone, which only the re-check sees.
    attachAndSettle();
    placeholder()->setPostsFrameChangedNotifications(false);
    NSApp->deactivate();
    placeholder()->setFrameOrigin(NSMakePoint(10, 20));
    EXPECT_TRUE(calls.empty());
    desktop.advanceClock(milliseconds(79));
    EXPECT_TRUE(calls.empty());
    desktop.advanceClock(milliseconds(1));
    SyncCall moved = shown(false);
    moved.x += 10;
    moved.y += 20;
    EXPECT_EQ(calls, (Calls{moved}));

    // Active again within the 80 ms: the DAW's own raise sync happens, the re-check does not.
    calls.clear();
    NSApp->deactivate();
    placeholder()->setFrameOrigin(NSMakePoint(30, 20));
    desktop.advanceClock(milliseconds(40));
    desktop.activateDaw();
    moved.x += 20;
    moved.raise = true;
    EXPECT_EQ(calls, (Calls{moved}));
    desktop.advanceClock(milliseconds(80));
    EXPECT_EQ(calls.size(), 1u);

    // Detached within the 80 ms: nothing.
    calls.clear();
    NSApp->deactivate();
    placeholder()->setFrameOrigin(NSMakePoint(0, 0));
    dock.detach();
    desktop.advanceClock(milliseconds(100));
    EXPECT_TRUE(calls.empty());
}

TEST_F(DockSync, AReattachedPlaceholderIgnoresTheOldAttachmentsDeferredBlocks) {
    attachAndSettle();
    placeholder()->setPostsFrameChangedNotifications(false);
    NSApp->deactivate(); // a re-check for the first attachment is pending
    attach();            // a new attachment (new placeholder, fresh last values)
    calls.clear();
    desktop.drainMainQueue(); // its own first raise
    EXPECT_EQ(calls, (Calls{shown(true)}));
    calls.clear();
    placeholder()->setPostsFrameChangedNotifications(false);
    placeholder()->setFrameOrigin(NSMakePoint(1, 1));
    desktop.advanceClock(milliseconds(100));
    EXPECT_TRUE(calls.empty()) << "the old re-check must not sync the new attachment";
}

TEST_F(DockSync, HidingThePlaceholderOrAnAncestorHidesThePanel) {
    attachAndSettle();
    placeholder()->setHidden(true);
    EXPECT_EQ(calls, (Calls{hidden()}));
    calls.clear();
    placeholder()->setHidden(false);
    EXPECT_EQ(calls, (Calls{shown(false)}));
    calls.clear();
    daw->editorArea()->setHidden(true);
    EXPECT_EQ(calls, (Calls{hidden()}));
    calls.clear();
    daw->editorArea()->setHidden(false);
    EXPECT_EQ(calls, (Calls{shown(false)}));
}

TEST_F(DockSync, LeavingTheWindowHidesOnceAndAnotherWindowIsFollowedFromThen) {
    attachAndSettle();
    Ref<NSView> area = Ref<NSView>::retain(daw->editorArea());
    area->removeFromSuperview();
    EXPECT_EQ(calls, (Calls{hideNow()}));
    dock.forceSync(true);
    msgSend<void>(dock.helper(), "klOnRaiseSync:", static_cast<id>(nullptr));
    EXPECT_EQ(calls.size(), 1u) << "already hidden: no call without a window";

    // Into another DAW window: followed from then on, the old one no longer.
    daw::DawWindowOptions options;
    options.x = 900;
    options.y = 500;
    daw::DawWindow second(options);
    calls.clear();
    second.editorArea()->addSubview(placeholder());
    placeholder()->setFrame(second.editorArea()->bounds());
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().x, 900);
    EXPECT_EQ(calls.back().y, 530);
    calls.clear();
    daw->moveBy(50, 50);
    EXPECT_TRUE(calls.empty());
    second.moveBy(-100, 0);
    EXPECT_EQ(calls, (Calls{shownOver(second, true)}));
    calls.clear();
    second.close();
    EXPECT_EQ(calls, (Calls{hideNow()}));
}

TEST_F(DockSync, AResizeFromThePluginSideSizesThePlaceholderAndForcesASync) {
    attachAndSettle();
    dock.resize(9, 400);
    dock.resize(400, 9);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(placeholder()->frame().size, (NSSize{640, 480}));
    dock.resize(800, 600);
    EXPECT_EQ(placeholder()->frame().size, (NSSize{800, 600}));
    // The frame change raises; the forced sync follows without raise.
    ASSERT_EQ(calls.size(), 2u);
    const SyncCall expected{300, 230, 800, 600, true, false, 4};
    EXPECT_EQ(calls[1], expected);
    EXPECT_TRUE(calls[0].raise);
    dock.resize(10, 10);
    EXPECT_EQ(calls.back().width, 10);
    EXPECT_EQ(calls.back().height, 10);
}

TEST_F(DockSync, ThePlaceholderFrameChangeRaises) {
    attachAndSettle();
    placeholder()->setFrameOrigin(NSMakePoint(20, 0));
    SyncCall moved = shown(true);
    moved.x += 20;
    EXPECT_EQ(calls, (Calls{moved}));
}

} // namespace
