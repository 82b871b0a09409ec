// The dock view's placeholder: its classes, texts, fonts, colours and layout, its sizes, the
// status line and the two buttons, restart from a copy, and detaching (also from inside a
// callback) leaving nothing behind.
#include "dock_test_support.h"

#include "platform/appkit/appkit.h"

#include <cstring>

using namespace kelvarine;
using namespace kelvarine::cocoa;
using namespace kelvarine::objc;
using kelvarine::test::DockTest;
using kelvarine::test::kCrashText;
using kelvarine::test::kPluginTitle;
using kelvarine::test::SyncCall;

namespace {

using DockView = DockTest;

// A null text gives false instead of reaching strncmp. Just the prefix's length is compared, so
// whatever follows it, here the image address, is left open.
bool startsWith(const char* text, const char* prefix) {
    return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The fixed part of each class name is matched by prefix, and the address part is checked by
// comparing the two names with each other, so no particular address is expected.
TEST_F(DockView, ThePlaceholderIsADarkViewOfThisImagesClassFillingTheEditorArea) {
    attach();
    NSView* view = placeholder();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(dock.isAttached());
    EXPECT_EQ(view->superview(), daw->editorArea());
    EXPECT_EQ(view->frame(), daw->editorArea()->bounds());
    EXPECT_EQ(object_getClass(view), dockPlaceholderClass());
    EXPECT_TRUE(startsWith(object_getClassName(view), "KLPlaceholderView_0x"));
    EXPECT_TRUE(startsWith(object_getClassName(dock.helper()), "KLDockHelper_0x"));
    EXPECT_EQ(object_getClass(dock.helper()), dockHelperClass());
    // Both names carry the same image address.
    EXPECT_STREQ(std::strchr(object_getClassName(view), '_'),
                 std::strchr(object_getClassName(dock.helper()), '_'));
    EXPECT_EQ(class_getSuperclass(dockPlaceholderClass()), NSView::classObject());
    EXPECT_EQ(class_getSuperclass(dockHelperClass()), NSObject::classObject());

    EXPECT_TRUE(view->wantsLayer());
    auto dark = NSColor::colorWithCalibratedRed(0.11, 0.12, 0.14, 1.0);
    EXPECT_TRUE(sameColor(view->layerBackgroundColor(), dark.get()));
    // 18 is 2 + 16, AppKit's flags for flexible width and flexible height, which let the
    // placeholder grow and shrink with the editor area.
    EXPECT_EQ(view->autoresizingMask(), NSUInteger{18});
    // The controller learns of frame changes through this notification. With it switched off, a
    // moved placeholder makes no sync call until something else triggers one.
    EXPECT_TRUE(view->postsFrameChangedNotifications());
}

TEST_F(DockView, TitleStatusAndButtonsHaveTheirTextsStylesAndActions) {
    attach();
    NSTextField* title = daw->findLabel(kPluginTitle);
    NSTextField* status = daw->findLabel("Bridged x86_64 via Rosetta 2");
    NSButton* show = daw->findButton("Show Bridged UI");
    NSButton* restart = daw->findButton("Restart Plugin");
    // The four lookups are by exact text, and all must succeed before the pointers are used below.
    ASSERT_TRUE(title && status && show && restart);
    EXPECT_EQ(daw->labels().size(), 2u);
    EXPECT_EQ(daw->buttons().size(), 2u);

    EXPECT_EQ(title->font()->pointSize(), 14);
    EXPECT_EQ(title->font()->weight(), NSFontWeightSemibold);
    EXPECT_TRUE(sameColor(title->textColor(), NSColor::whiteColor().get()));
    EXPECT_EQ(title->alignment(), NSTextAlignmentCenter);
    EXPECT_FALSE(title->isEditable());

    EXPECT_EQ(status->font()->pointSize(), 11);
    EXPECT_EQ(status->font()->weight(), NSFontWeightRegular);
    EXPECT_TRUE(sameColor(status->textColor(), NSColor::secondaryLabelColor().get()));
    EXPECT_EQ(status->alignment(), NSTextAlignmentCenter);

    for (NSButton* b : {show, restart}) {
        EXPECT_EQ(b->bezelStyle(), NSBezelStyleRounded);
        // Both buttons send their action to the helper object, so it has to live as long as the
        // placeholder can be clicked.
        EXPECT_EQ(b->target(), dock.helper());
    }
    EXPECT_STREQ(sel_getName(show->action()), "klOnBringFront:");
    EXPECT_STREQ(sel_getName(restart->action()), "klOnRestart:");
    EXPECT_FALSE(show->isHidden());
    // Restart exists from the start but stays hidden until an error status reveals it.
    EXPECT_TRUE(restart->isHidden());
}

// Centred horizontally; title 40 points above the centre, then 4, 14 and 8 points between the
// elements, in the placeholder's (non-flipped) coordinates.
void expectDockLayout(NSView* view) {
    // A failed ASSERT leaves this helper but not the calling test, so callers wrap each call in a
    // SCOPED_TRACE that tells which stage failed.
    ASSERT_NE(view, nullptr);
    const auto subs = view->subviews();
    ASSERT_EQ(subs.size(), 4u);
    // Subview frames are expressed in the view's bounds coordinates, so the centre is taken from
    // the bounds and not from the frame.
    const NSRect b = view->bounds();
    // The elements are identified by subview order: title, status, Show Bridged UI, Restart.
    // Adding them in another order would break these checks even if the picture looked the same.
    const NSRect title = subs[0]->frame();
    const NSRect status = subs[1]->frame();
    const NSRect show = subs[2]->frame();
    const NSRect restart = subs[3]->frame();
    for (const auto& sub : subs) {
        EXPECT_EQ(NSMidX(sub->frame()), NSMidX(b)) << "not centred";
        const NSSize intrinsic = sub->intrinsicContentSize();
        EXPECT_EQ(sub->frame().size.width, intrinsic.width);
        EXPECT_EQ(sub->frame().size.height, intrinsic.height);
    }
    // In a 640 x 480 placeholder the centre is at y = 240, so the title's middle is at 280. After
    // growing to 900 x 700 it is at 390.
    EXPECT_EQ(NSMidY(title), NSMidY(b) + 40);
    // With y growing upwards, an element's top is its maximum y. A title whose bottom edge is at
    // 270 puts the status label's top at 266.
    EXPECT_EQ(NSMaxY(status), NSMinY(title) - 4);
    EXPECT_EQ(NSMaxY(show), NSMinY(status) - 14);
    EXPECT_EQ(NSMaxY(restart), NSMinY(show) - 8);
}

TEST_F(DockView, TheElementsAreLaidOutAroundTheCentreAndFollowTheEditorArea) {
    attach();
    {
        SCOPED_TRACE("attached");
        expectDockLayout(placeholder());
    }
    daw->resizeEditorArea(900, 700);
    // Nothing calls the dock here: the placeholder takes the new size because its parent changed.
    EXPECT_EQ(placeholder()->frame().size, (NSSize{900, 700}));
    {
        SCOPED_TRACE("window resized");
        expectDockLayout(placeholder());
    }
    // A longer status text widens its label, still centred.
    const CGFloat before = daw->labels()[1]->frame().size.width;
    dock.setStatusText(kCrashText, true);
    EXPECT_GT(daw->labels()[1]->frame().size.width, before);
    {
        SCOPED_TRACE("status changed");
        expectDockLayout(placeholder());
    }
    // This changes the placeholder's size while the editor area stays at 900 x 700, so the layout
    // must follow the placeholder's own bounds: centre y = 160, title middle at 200.
    dock.resize(500, 320);
    {
        SCOPED_TRACE("resized from the plug-in side");
        expectDockLayout(placeholder());
    }
}

TEST_F(DockView, SizesFromTheArgumentsTheParentAndTheFallbacks) {
    // Editor area 640 x 480. The first sync (when the placeholder enters the window) shows the
    // size it was made with; the placeholder then takes the parent's bounds.
    struct Case {
        // The first pair is what attach receives, the second the size expected in the first sync
        // call.
        int width, height;
        double madeWidth, madeHeight;
    };
    // Each dimension is settled separately: 0 or less takes the parent's, then a width below 100
    // becomes 400 and a height below 80 becomes 300. In the first case 50 is not 0, so the
    // parent's 480 is not used and the fallback 300 applies.
    const Case cases[] = {
        {0, 50, 640, 300},   // from the parent, then a height below 80 becomes 300
        {0, 0, 640, 480},    // both from the parent
        {-5, 479, 640, 479}, // below 0 counts as 0
        {99, 79, 400, 300},  // below the minimums
        {100, 80, 100, 80},  // the minimums themselves
        {1200, 900, 1200, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        // Emptied on each round so that calls[0] belongs to this attachment. That call is made
        // during attach itself, so the main queue need not be drained first.
        calls.clear();
        // Attaching again without a detach is allowed: the earlier placeholder is replaced.
        dock.attach(daw->parentView(), c.width, c.height, 0, kPluginTitle, recorder(), nullptr);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0].width, c.madeWidth);
        EXPECT_EQ(calls[0].height, c.madeHeight);
        EXPECT_EQ(placeholder()->frame().size, (NSSize{640, 480}));
        EXPECT_EQ(daw->editorArea()->subviews().size(), 1u) << "the last attach replaces";
    }
}

TEST_F(DockView, AParentThatIsNoViewLeavesTheControllerDetached) {
    // A live object of the wrong class, so a null check alone would not pass this test; the parent
    // has to be recognised as a view.
    auto notAView = newInstance(NSObject::classObject());
    void* parents[] = {nullptr, static_cast<objc_object*>(notAView.get())};
    for (void* parent : parents) {
        dock.attach(parent, 400, 300, 0, kPluginTitle, recorder(), nullptr);
        EXPECT_FALSE(dock.isAttached());
        EXPECT_EQ(dock.view(), nullptr);
        // Draining inside the loop brings out any sync that a refused attach had queued, before
        // the calls are checked.
        desktop.drainMainQueue();
    }
    EXPECT_TRUE(calls.empty());
    // While detached the other operations do nothing.
    dock.setStatusText(kCrashText, true);
    dock.resize(800, 600);
    dock.forceSync(true);
    dock.detach();
    EXPECT_TRUE(calls.empty());
}

TEST_F(DockView, AnErrorTurnsTheStatusRedAndRevealsRestartAndANormalTextHidesItAgain) {
    attachAndSettle();
    // Both pointers are taken once and read after each status change, which relies on the controls
    // being altered in place and not re-created.
    NSTextField* status = daw->labels()[1];
    NSButton* restart = daw->findButton("Restart Plugin");
    dock.setStatusText(kCrashText, true);
    EXPECT_EQ(status->stringValue(), kCrashText);
    EXPECT_TRUE(sameColor(status->textColor(), NSColor::systemRedColor().get()));
    EXPECT_FALSE(restart->isHidden());

    dock.setStatusText("Bridged x86_64 via Rosetta 2", false);
    EXPECT_EQ(status->stringValue(), "Bridged x86_64 via Rosetta 2");
    EXPECT_TRUE(sameColor(status->textColor(), NSColor::secondaryLabelColor().get()));
    EXPECT_TRUE(restart->isHidden());
    EXPECT_TRUE(calls.empty()) << "the status line never syncs";
}

TEST_F(DockView, RestartIsPressableOnlyWhileShownAndShowBridgedUiRaisesThePanel) {
    attachAndSettle();
    // clickButton reports whether the press took place, so false here means the action was never
    // sent.
    EXPECT_FALSE(daw->clickButton("Restart Plugin")) << "hidden";
    EXPECT_EQ(restarts, 0);
    dock.setStatusText(kCrashText, true);
    EXPECT_TRUE(daw->clickButton("Restart Plugin"));
    EXPECT_EQ(restarts, 1);
    EXPECT_TRUE(calls.empty());

    // Show Bridged UI: a forced sync with raise, even though nothing changed.
    EXPECT_TRUE(daw->clickButton("Show Bridged UI"));
    EXPECT_EQ(calls, (std::vector<SyncCall>{shown(true)}));
    EXPECT_TRUE(daw->clickButton("Show Bridged UI"));
    // Both presses are counted since the list is not cleared in between. An ordinary sync with an
    // unchanged rectangle would have been skipped.
    EXPECT_EQ(calls.size(), 2u);

    // No restart function: the button does nothing.
    dock.attach(daw->parentView(), 0, 0, 0, kPluginTitle, recorder(), nullptr);
    dock.setStatusText(kCrashText, true);
    // The press itself succeeds because the error made the button visible. The restart count stays
    // at 1 from the earlier attachment.
    EXPECT_TRUE(daw->clickButton("Restart Plugin"));
    EXPECT_EQ(restarts, 1);
}

TEST_F(DockView, TheRestartRunsFromACopyThatSurvivesDetachingTheViewThatPressedIt) {
    // What a wrapper's restart does: it re-creates the editor, detaching this placeholder and
    // attaching a new one, and keeps using what its function captured afterwards.
    auto captured = std::make_shared<std::vector<int>>(1000, 7);
    int sum = 0;
    int secondRestarts = 0;
    // The function owns a share of the vector through its copy of the pointer, so the vector's
    // lifetime shows how long the function lives.
    dock.attach(daw->parentView(), 0, 0, 0, kPluginTitle, recorder(), [&, captured] {
        // The weak reference is taken before detaching, because afterwards dock.view() no longer
        // gives the old placeholder.
        WeakRef<NSView> old(dock.view());
        dock.detach();
        EXPECT_TRUE(old.expired()) << "the pressed placeholder is gone";
        // Attaching here replaces the stored restart function while the old one is still running,
        // so the press must run its own copy. Without one, the loop below would read a destroyed
        // capture.
        dock.attach(daw->parentView(), 0, 0, 0, kPluginTitle, recorder(),
                    [&secondRestarts] { ++secondRestarts; });
        for (int v : *captured) { // still alive: the running function is a copy
            sum += v;
        }
    });
    // Once the local pointer is reset, the attached function holds the last share, and the weak
    // pointer expires when the function and its copies are gone.
    std::weak_ptr<std::vector<int>> watch = captured;
    captured.reset();
    desktop.drainMainQueue();
    dock.setStatusText(kCrashText, true);
    ASSERT_TRUE(daw->clickButton("Restart Plugin"));
    // 1000 elements of 7 were all read after the detach.
    EXPECT_EQ(sum, 7000);
    EXPECT_TRUE(watch.expired()) << "the first attachment's function is gone after the press";
    // The new placeholder is the only one, with the normal status and the button hidden.
    ASSERT_EQ(daw->editorArea()->subviews().size(), 1u);
    EXPECT_EQ(daw->editorArea()->subviews()[0].get(), dock.view());
    EXPECT_NE(daw->findLabel("Bridged x86_64 via Rosetta 2"), nullptr);
    EXPECT_TRUE(daw->findButton("Restart Plugin")->isHidden());
    // The second attachment must be complete in itself: its error status reveals its own button,
    // which runs its own function.
    dock.setStatusText(kCrashText, true);
    ASSERT_TRUE(daw->clickButton("Restart Plugin"));
    EXPECT_EQ(secondRestarts, 1);
}

TEST_F(DockView, ASyncCallbackMayDetachOrDestroyTheDock) {
    // Detach from inside the sync callback while the window moves.
    auto captured = std::make_shared<int>(5);
    // Attaching already makes sync calls, at once and on the next main queue turn. The flag keeps
    // those from detaching before the window moves.
    bool armed = false;
    int seen = 0;
    dock.attach(
        daw->parentView(), 0, 0, 0, kPluginTitle,
        [&, captured](double, double, double, double, bool, bool, int) {
            if (!armed) {
                return;
            }
            seen += *captured;
            dock.detach();
            seen += *captured; // the running function is still whole
        },
        nullptr);
    desktop.drainMainQueue();
    armed = true;
    daw->moveBy(20, 0);
    // One run adds 5 before and 5 after the detach. A second run would have raised the sum above
    // 10.
    EXPECT_EQ(seen, 10);
    EXPECT_FALSE(dock.isAttached());
    EXPECT_TRUE(daw->editorArea()->subviews().empty());
    daw->moveBy(20, 0);
    desktop.drainMainQueue();
    EXPECT_EQ(seen, 10);

    // Destroy the whole controller from inside its callback.
    auto owned = std::make_unique<DockViewController>();
    armed = false;
    int destroyed = 0;
    owned->attach(
        daw->parentView(), 0, 0, 0, kPluginTitle,
        [&, captured](double, double, double, double, bool, bool, int) {
            if (armed) {
                // The controller is destroyed while its own sync is still on the call stack, so
                // nothing after the callback returns may touch its members.
                owned.reset();
                destroyed += *captured;
            }
        },
        nullptr);
    desktop.drainMainQueue();
    armed = true;
    daw->moveBy(0, 20);
    EXPECT_EQ(destroyed, 5);
    EXPECT_EQ(owned, nullptr);
    daw->moveBy(0, 20);
    // Blocks still queued for the destroyed controller must find it gone and do nothing.
    desktop.drainMainQueue();
    EXPECT_EQ(destroyed, 5);
    EXPECT_TRUE(daw->editorArea()->subviews().empty());
}

TEST_F(DockView, DetachRemovesThePlaceholderAndEveryObservationAndMakesNoCall) {
    attachAndSettle();
    WeakRef<NSView> view(placeholder());
    WeakRef<objc_object> helper(dock.helper());
    NSNotificationCenter* center = NSNotificationCenter::defaultCenter();
    NSNotificationCenter* workspace = NSWorkspace::sharedWorkspace()->notificationCenter();
    // 3 + 8 = 11 observations, the number by which the centre's total must drop after the detach.
    EXPECT_EQ(center->observationCount(dock.helper()), 3u + 8u); // frame, app, window
    EXPECT_EQ(workspace->observationCount(dock.helper()), 1u);
    const std::size_t centreBefore = center->observationCount();

    // Kept because dock.helper() is null after the detach. From then on this pointer serves just
    // as a key for the lookups and must not be dereferenced.
    const id helperId = dock.helper();
    dock.detach();
    // Unlike closing the window, detaching sends no hide call, so a caller cannot rely on it to
    // hide the panel.
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(dock.isAttached());
    EXPECT_EQ(dock.view(), nullptr);
    EXPECT_EQ(dock.helper(), nullptr);
    EXPECT_TRUE(daw->editorArea()->subviews().empty());
    EXPECT_EQ(center->observationCount(helperId), 0u);
    EXPECT_EQ(workspace->observationCount(helperId), 0u);
    // Comparing the total shows that exactly the helper's own 11 went and that other observers
    // were left in place.
    EXPECT_EQ(center->observationCount(), centreBefore - 11);
    EXPECT_TRUE(view.expired());
    EXPECT_TRUE(helper.expired());

    // Nothing the window, the application or the workspace does reaches it any more.
    daw->moveBy(10, 10);
    daw->miniaturize();
    daw->deminiaturize();
    desktop.activateOtherApplication();
    desktop.activateDaw();
    // 200 ms is well past the 80 ms re-check, so one left pending by the application switch would
    // show up in the calls.
    desktop.advanceClock(std::chrono::milliseconds(200));
    EXPECT_TRUE(calls.empty());
    dock.detach(); // twice is harmless
}

TEST_F(DockView, TheDestructorDetaches) {
    WeakRef<NSView> view;
    {
        DockViewController local;
        local.attach(daw->parentView(), 0, 0, 0, kPluginTitle, recorder(), nullptr);
        // Declared outside the block and filled inside it, so it can be asked after the
        // controller's destructor has run.
        view = WeakRef<NSView>(local.view());
        EXPECT_EQ(daw->editorArea()->subviews().size(), 1u);
    }
    EXPECT_TRUE(view.expired());
    EXPECT_TRUE(daw->editorArea()->subviews().empty());
    // The attach above made its first sync at once; clearing it leaves just calls made after the
    // destruction.
    calls.clear();
    desktop.drainMainQueue(); // the deferred first sync finds nothing
    daw->moveBy(5, 5);
    EXPECT_TRUE(calls.empty());
}

} // namespace
