// Windows and panels: frames and content rectangles, levels and order, showing and hiding,
// key and main, miniaturising, closing through the delegate, clicks through sendEvent:, and
// the window notifications.
#include "appkit_fixture.h"

#include <vector>

using namespace kelvarine::cocoa;
using kelvarine::cocoa::test::AppKitTest;
using kelvarine::cocoa::test::NotificationLog;

namespace {

using WindowTest = AppKitTest;

// The editor panel the host makes: borderless non-activating panel, floating, level 4.
Ref<NSPanel> hostLikePanel(NSRect content, Class cls = nullptr) {
    // The mask has no titled bit, so the panel is borderless and its frame equals the content
    // rectangle. The false is the defer flag; a null cls gives a plain NSPanel.
    auto panel = NSPanel::create(content, NSWindowStyleMaskNonactivatingPanel,
                                 NSBackingStoreBuffered, false, cls);
    panel->setFloatingPanel(true);
    panel->setHidesOnDeactivate(false);
    panel->setBecomesKeyOnlyIfNeeded(false);
    // The caller's Ref stays the owner: the test that closes a panel still asks it questions
    // afterwards.
    panel->setReleasedWhenClosed(false);
    panel->setOpaque(true);
    panel->setBackgroundColor(NSColor::windowBackgroundColor().get());
    panel->setHasShadow(false);
    // Comes after setFloatingPanel, so a level chosen by that call cannot replace the 4 that the
    // tests expect.
    panel->setLevel(4);
    panel->setCollectionBehavior(NSWindowCollectionBehaviorMoveToActiveSpace |
                                 NSWindowCollectionBehaviorTransient);
    return panel;
}

TEST_F(WindowTest, ABorderlessPanelKeepsEveryValueItWasGivenAndStartsHidden) {
    auto panel = hostLikePanel(NSMakeRect(200, 200, 400, 300));
    EXPECT_EQ(panel->frame(), NSMakeRect(200, 200, 400, 300)); // frame = content rectangle
    EXPECT_EQ(panel->contentRect(), panel->frame());
    // The content view's frame is in window coordinates, so its origin is 0, 0 wherever the panel
    // stands on the screen.
    EXPECT_EQ(panel->contentView()->frame(), NSMakeRect(0, 0, 400, 300));
    EXPECT_EQ(panel->level(), 4);
    EXPECT_TRUE(panel->isFloatingPanel());
    EXPECT_FALSE(panel->hidesOnDeactivate());
    EXPECT_FALSE(panel->becomesKeyOnlyIfNeeded());
    EXPECT_FALSE(panel->isReleasedWhenClosed());
    EXPECT_TRUE(panel->isOpaque());
    EXPECT_FALSE(panel->hasShadow());
    EXPECT_EQ(panel->backgroundColor()->name(), "windowBackgroundColor");
    // Move-to-active-space is 2 and transient is 8, together 10.
    EXPECT_EQ(panel->collectionBehavior(), 10u);
    // The non-activating bit alone; a style bit added to hostLikePanel shows up here.
    EXPECT_EQ(panel->styleMask(), 128u);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(panel->canBecomeKeyWindow()); // borderless, not overridden
    EXPECT_FALSE(panel->canBecomeMainWindow());
    EXPECT_EQ(object_getClass(panel.get()), NSPanel::classObject());
}

TEST_F(WindowTest, ATitledWindowsFrameAddsTheTitleBarAboveItsContent) {
    auto window = NSWindow::create(NSMakeRect(100, 100, 400, 300),
                                   NSWindowStyleMaskTitled | NSWindowStyleMaskResizable);
    // The origin is at the bottom left, so a bar on top adds to the height and leaves y alone.
    EXPECT_EQ(window->frame(), NSMakeRect(100, 100, 400, 300 + kTitleBarHeight));
    EXPECT_EQ(window->contentRect(), NSMakeRect(100, 100, 400, 300));
    EXPECT_TRUE(window->canBecomeKeyWindow());
    window->setContentSize(NSMakeSize(500, 200)); // the top edge stays
    // The top edge was at 100 + 300 + bar = 400 + bar. With a new height of 200 + bar, y has to
    // rise to 200 to keep it there. The width grows to the right, so x stays 100.
    EXPECT_EQ(window->frame(), NSMakeRect(100, 200, 500, 200 + kTitleBarHeight));
    EXPECT_EQ(window->contentView()->frame(), NSMakeRect(0, 0, 500, 200));
}

TEST_F(WindowTest, OrderFollowsLevelsAndOrderingFront) {
    auto normal = NSWindow::create(NSMakeRect(0, 0, 100, 100), NSWindowStyleMaskTitled);
    auto a = hostLikePanel(NSMakeRect(0, 0, 100, 100));
    auto b = hostLikePanel(NSMakeRect(0, 0, 100, 100));
    normal->orderFront();
    a->orderFrontRegardless();
    b->orderFrontRegardless();
    // The list runs from front to back. Within one level the window ordered front last comes
    // first, so b is ahead of a.
    EXPECT_EQ(NSWindow::orderedWindows(), (std::vector<NSWindow*>{b.get(), a.get(), normal.get()}));
    normal->orderFront(); // a normal window never covers a floating one
    EXPECT_EQ(NSWindow::orderedWindows().back(), normal.get());
    a->orderFrontRegardless();
    EXPECT_EQ(NSWindow::orderedWindows().front(), a.get());
    // Ordering back works within the level too: b goes behind a but stays ahead of the normal
    // window.
    b->orderBack();
    EXPECT_EQ(NSWindow::orderedWindows(), (std::vector<NSWindow*>{a.get(), b.get(), normal.get()}));
    // Changing the level of a shown window moves it in the list at once, without another order
    // call.
    b->setLevel(8); // a higher level goes in front
    EXPECT_EQ(NSWindow::orderedWindows().front(), b.get());
    a->orderOut();
    EXPECT_FALSE(a->isVisible());
    // An ordered-out window leaves the list altogether; the other two keep their order.
    EXPECT_EQ(NSWindow::orderedWindows(), (std::vector<NSWindow*>{b.get(), normal.get()}));
}

TEST_F(WindowTest, TheScreenListKeepsShownWindowsAlive) {
    // Does not keep the window alive, so it can tell whether something else does once the Ref in
    // the inner block is gone.
    WeakRef<NSWindow> weak;
    {
        auto window = NSWindow::create(NSMakeRect(0, 0, 100, 100), NSWindowStyleMaskTitled);
        window->orderFront();
        weak = WeakRef<NSWindow>(window.get());
    }
    // The test's own Ref has ended, so what still holds the window is the list of shown windows.
    ASSERT_TRUE(weak.lock());
    // The temporary Ref from lock() keeps the window alive while close() runs and ends with this
    // statement, so the next line can find it gone.
    weak.lock()->close();
    EXPECT_TRUE(weak.expired());
}

TEST_F(WindowTest, KeyAndMainAreOneWindowEachWithNotifications) {
    auto first = NSWindow::create(NSMakeRect(0, 0, 100, 100), NSWindowStyleMaskTitled);
    auto second = NSWindow::create(NSMakeRect(0, 0, 100, 100), NSWindowStyleMaskTitled);
    NotificationLog becameKey(NSWindowDidBecomeKeyNotification);
    NotificationLog resignedKey(NSWindowDidResignKeyNotification);
    NotificationLog becameMain(NSWindowDidBecomeMainNotification);
    // A titled window can become both key and main, so this one call gives it both.
    first->makeKeyAndOrderFront();
    EXPECT_TRUE(first->isKeyWindow());
    EXPECT_TRUE(first->isMainWindow());
    second->makeKeyAndOrderFront();
    EXPECT_FALSE(first->isKeyWindow());
    EXPECT_TRUE(second->isKeyWindow());
    // The log keeps senders in posting order: first became key, then second. The change of key
    // window also made first resign, once.
    EXPECT_EQ(becameKey.senders, (std::vector<id>{first.get(), second.get()}));
    EXPECT_EQ(resignedKey.senders, (std::vector<id>{first.get()}));
    EXPECT_EQ(becameMain.count(), 2u);
    second->orderOut();
    // Nobody inherits the key state: first is still on screen but is not made key again.
    EXPECT_EQ(NSWindow::keyWindow(), nullptr);
    EXPECT_EQ(resignedKey.count(), 2u);
    // A borderless panel cannot become key unless its class says so.
    auto panel = hostLikePanel(NSMakeRect(0, 0, 100, 100));
    // The request is ignored, because canBecomeKeyWindow is false for this style.
    panel->makeKeyWindow();
    EXPECT_FALSE(panel->isKeyWindow());
}

// The host's panel class: can become key, never main, and a mouse-down brings it to the
// front before the panel's own handling.
Class hostPanelClass() {
    // Built at the first call and then reused, since the runtime allows a class name to be
    // registered once.
    static Class cls = [] {
        // The unary plus turns the methods into plain function pointers, which cannot capture. A
        // static can be used without capturing, and it is set by the time an instance exists to
        // receive an event.
        static Class self = nullptr;
        self = ClassBuilder(NSPanel::classObject(), "TestHostPanelWindow")
                   .method(
                       "canBecomeKeyWindow", +[](id, SEL) -> BOOL { return YES; })
                   .method(
                       "canBecomeMainWindow", +[](id, SEL) -> BOOL { return NO; })
                   .method(
                       "sendEvent:",
                       +[](id w, SEL sel, id event) {
                           auto* e = static_cast<NSEvent*>(event);
                           if (isMouseDownEventType(e->type())) {
                               static_cast<NSWindow*>(w)->orderFrontRegardless();
                           }
                           // Runs for events of other types too, so a mouse-up is passed on
                           // without raising the panel. self names the class that defines this
                           // method, and the search starts above it; with the object's own class,
                           // a subclass would find this method again and recurse.
                           msgSendSuper<void>(w, self, sel, event);
                       })
                   .build();
        return self;
    }();
    return cls;
}

TEST_F(WindowTest, AClickIntoAPanelBehindAnotherBringsItToTheFrontThroughItsSendEvent) {
    // This panel covers 100 to 400 on both axes and the plain one 200 to 500. They overlap from
    // 200 to 400, so (250, 250) lies in both, while (150, 150) lies in this one alone.
    auto behind = hostLikePanel(NSMakeRect(100, 100, 300, 300), hostPanelClass());
    auto plainPanel = hostLikePanel(NSMakeRect(200, 200, 300, 300));
    behind->orderFrontRegardless();
    plainPanel->orderFrontRegardless();
    ASSERT_EQ(NSWindow::orderedWindows().front(), plainPanel.get());
    auto* app = NSApplication::sharedApplication();

    // The overlap belongs to the front panel; a plain non-activating panel is not raised.
    EXPECT_EQ(app->clickAt(NSMakePoint(250, 250)), plainPanel.get());
    EXPECT_EQ(NSWindow::orderedWindows().front(), plainPanel.get());

    for (NSUInteger type :
         {NSEventTypeLeftMouseDown, NSEventTypeRightMouseDown, NSEventTypeOtherMouseDown}) {
        // Puts the other panel in front again, so each button has to do the raising itself and
        // cannot profit from the round before.
        plainPanel->orderFrontRegardless();
        // The count carries over from round to round, so the check is on the difference.
        const std::size_t eventsBefore = behind->eventCount();
        EXPECT_EQ(app->clickAt(NSMakePoint(150, 150), type), behind.get()) << type;
        EXPECT_EQ(NSWindow::orderedWindows().front(), behind.get()) << type;
        // One click with a given type delivers exactly one event; no matching mouse-up follows by
        // itself.
        EXPECT_EQ(behind->eventCount(), eventsBefore + 1) << type; // passed on to the panel
        // Key but not main, as the two overridden methods of hostPanelClass answer.
        EXPECT_TRUE(behind->isKeyWindow());
        EXPECT_FALSE(behind->isMainWindow());
    }
    // A mouse-up does not raise.
    plainPanel->orderFrontRegardless();
    // The point is again in the uncovered part of the rear panel, so the event does go to the
    // panel that could raise itself.
    app->clickAt(NSMakePoint(150, 150), NSEventTypeLeftMouseUp);
    EXPECT_EQ(NSWindow::orderedWindows().front(), plainPanel.get());
    EXPECT_EQ(app->clickAt(NSMakePoint(5, 5)), nullptr); // no window there
}

TEST_F(WindowTest, AClickReachesTheViewUnderItThroughMouseDown) {
    // Static because the method below is a plain function pointer and cannot capture a local.
    static std::vector<NSPoint> hits;
    Class cls = ClassBuilder(NSView::classObject(), "TestClickView")
                    .method(
                        "mouseDown:",
                        +[](id, SEL, id event) {
                            hits.push_back(static_cast<NSEvent*>(event)->locationInWindow());
                        })
                    .build();
    // The content starts at the window's origin, as the title bar is on top. The view therefore
    // covers 1050 to 1150 by 550 to 650 on the screen: (1060, 560) hits it, (1010, 510) falls on
    // the content view beside it.
    auto window = NSWindow::create(NSMakeRect(1000, 500, 400, 300), NSWindowStyleMaskTitled);
    auto view = NSView::create(NSMakeRect(50, 50, 100, 100), cls);
    window->contentView()->addSubview(view.get());
    window->orderFront();
    NSApplication::sharedApplication()->clickAt(NSMakePoint(1060, 560));
    NSApplication::sharedApplication()->clickAt(NSMakePoint(1010, 510)); // beside the view
    ASSERT_EQ(hits.size(), 1u);
    // The location is relative to the window, 1060 - 1000 and 560 - 500; relative to the view it
    // would be (10, 10).
    EXPECT_EQ(hits[0], NSMakePoint(60, 60));
}

// The host's window delegate: counts close requests and always answers NO.
struct CloseCounter {
    // Shared by all instances of the delegate class, so a test has to set it to 0 before it
    // counts.
    static int asked;
    static Class cls() {
        // A function static, so the class is registered once however often cls() is called.
        static Class c = ClassBuilder(NSObject::classObject(), "TestRefusingDelegate")
                             .method(
                                 "windowShouldClose:",
                                 +[](id, SEL, id) -> BOOL {
                                     ++asked;
                                     return NO;
                                 })
                             .build();
        return c;
    }
};
int CloseCounter::asked = 0;

TEST_F(WindowTest, ADelegateThatRefusesKeepsTheWindowOpenAndIsAskedOncePerRequest) {
    auto panel = hostLikePanel(NSMakeRect(0, 0, 100, 100), hostPanelClass());
    // Kept in a local because the window does not retain its delegate; as a temporary it would be
    // gone before the request.
    auto delegate = newInstance(CloseCounter::cls());
    panel->setDelegate(delegate.get());
    panel->orderFrontRegardless();
    NotificationLog willClose(NSWindowWillCloseNotification, panel.get());
    CloseCounter::asked = 0;
    // The result tells whether the window closed. On a refusal nothing else happens: the panel
    // stays visible and no will-close notification is posted.
    EXPECT_FALSE(panel->requestClose());
    EXPECT_EQ(CloseCounter::asked, 1);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(willClose.count(), 0u);
    // The close button of a borderless panel does not exist: the platform only beeps.
    panel->performClose();
    // Still 1: performClose gave up before asking the delegate.
    EXPECT_EQ(CloseCounter::asked, 1);
    EXPECT_EQ(panel->beepCount(), 1u);
    // Without a delegate the request closes it.
    panel->setDelegate(nullptr);
    // With nobody to ask, the answer counts as yes, and the will-close notification is posted
    // once.
    EXPECT_TRUE(panel->requestClose());
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(panel->hasBeenClosed());
    EXPECT_EQ(willClose.count(), 1u);
}

TEST_F(WindowTest, TheDelegateIsHeldWeaklyAndToldOfNotificationsItAnswers) {
    static int moves = 0;
    // This delegate answers windowDidMove: and no other window notification, so the resize below
    // must pass it by without a call.
    Class cls = ClassBuilder(NSObject::classObject(), "TestMoveDelegate")
                    .method(
                        "windowDidMove:", +[](id, SEL, id) { ++moves; })
                    .build();
    auto window = NSWindow::create(NSMakeRect(0, 0, 100, 100), NSWindowStyleMaskTitled);
    auto delegate = newInstance(cls);
    window->setDelegate(delegate.get());
    // Just the test's own reference: setDelegate added none.
    EXPECT_EQ(objc_retainCount(delegate.get()), 1u);
    window->setFrameOrigin(NSMakePoint(10, 10));
    EXPECT_EQ(moves, 1);
    // The origin stays at (10, 10), and a move is judged by the origin alone.
    window->setFrame(NSMakeRect(10, 10, 200, 200), true); // resize only: not a move
    EXPECT_EQ(moves, 1);
    // Drops the last reference. The window's weak reference then reads as null, and the next move
    // goes out without a call into the freed object.
    delegate.reset();
    EXPECT_EQ(window->delegate(), nullptr);
    window->setFrameOrigin(NSMakePoint(20, 20));
    EXPECT_EQ(moves, 1);
}

TEST_F(WindowTest, MovingResizingMiniaturisingAndClosingPostEachNotificationOnce) {
    auto window = NSWindow::create(NSMakeRect(100, 100, 400, 300),
                                   NSWindowStyleMaskTitled | NSWindowStyleMaskMiniaturizable);
    auto content = NSView::create(NSMakeRect(0, 0, 400, 300));
    // 18 is width-sizable (2) plus height-sizable (16), so the view takes up all growth of its
    // parent in both directions.
    content->setAutoresizingMask(18);
    window->contentView()->addSubview(content.get());
    window->orderFront();
    // The logs start after orderFront, so whatever the first showing posts is not in the counts
    // below.
    NotificationLog moved(NSWindowDidMoveNotification, window.get());
    NotificationLog resized(NSWindowDidResizeNotification, window.get());
    NotificationLog mini(NSWindowDidMiniaturizeNotification, window.get());
    NotificationLog demini(NSWindowDidDeminiaturizeNotification, window.get());
    NotificationLog occlusion(NSWindowDidChangeOcclusionStateNotification, window.get());
    NotificationLog closing(NSWindowWillCloseNotification, window.get());
    NotificationLog contentFrame(NSViewFrameDidChangeNotification, content.get());

    // A new origin with the old size: the height is the 300 of content plus the title bar, so this
    // is a move and not a resize.
    window->setFrame(NSMakeRect(150, 120, 400, 300 + kTitleBarHeight), true);
    EXPECT_EQ(moved.count(), 1u);
    EXPECT_EQ(resized.count(), 0u);
    EXPECT_EQ(window->displayCount(), 1u);
    // The origin is kept this time. The content grows by 200 by 100, which takes the view from 400
    // by 300 to 600 by 400 in one frame change.
    window->setFrame(NSMakeRect(150, 120, 600, 400 + kTitleBarHeight), true);
    EXPECT_EQ(resized.count(), 1u);
    EXPECT_EQ(content->frame(), NSMakeRect(0, 0, 600, 400)); // autoresized with the window
    EXPECT_EQ(contentFrame.count(), 1u);

    window->miniaturize();
    EXPECT_TRUE(window->isMiniaturized());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->occlusionState() & NSWindowOcclusionStateVisible, 0u);
    // Already miniaturised, so this second call posts nothing.
    window->miniaturize();
    EXPECT_EQ(mini.count(), 1u);
    window->deminiaturize();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(demini.count(), 1u);
    // One for disappearing into the miniature and one for coming back.
    EXPECT_EQ(occlusion.count(), 2u);

    window->close();
    window->close();
    EXPECT_EQ(closing.count(), 2u); // each close announces itself
    // Two closes but one more change: the window was already hidden at the second.
    EXPECT_EQ(occlusion.count(), 3u);
    // Still the one from the first setFrame; resizing in place, miniaturising and closing do not
    // count as moves.
    EXPECT_EQ(moved.count(), 1u);
}

TEST_F(WindowTest, ContentViewsAreSizedToTheContentAndLeaveTheirOldWindow) {
    auto first = NSWindow::create(NSMakeRect(0, 0, 300, 200), NSWindowStyleMaskBorderless);
    auto second = NSWindow::create(NSMakeRect(0, 0, 500, 100), NSWindowStyleMaskBorderless);
    auto view = NSView::create(NSMakeRect(7, 7, 10, 10));
    first->setContentView(view.get());
    // The view's own frame of 7, 7, 10, 10 is replaced: a content view fills the content area from
    // 0, 0.
    EXPECT_EQ(view->frame(), NSMakeRect(0, 0, 300, 200));
    EXPECT_EQ(view->window(), first.get());
    // A view belongs to one window at a time. Giving it to second also clears first's content
    // view, so neither window is left pointing at a view it no longer has.
    second->setContentView(view.get());
    EXPECT_EQ(first->contentView(), nullptr);
    EXPECT_EQ(view->window(), second.get());
    EXPECT_EQ(view->frame(), NSMakeRect(0, 0, 500, 100));
    view->removeFromSuperview(); // a content view leaves its window
    EXPECT_EQ(second->contentView(), nullptr);
    EXPECT_EQ(view->window(), nullptr);
}

TEST_F(WindowTest, AReleasedWindowTakesItsContentViewOutOfTheWindow) {
    // Declared outside the block so that the view outlives its window.
    auto view = NSView::create(NSMakeRect(0, 0, 10, 10));
    {
        auto window = NSWindow::create(NSMakeRect(0, 0, 100, 100), NSWindowStyleMaskBorderless);
        window->setContentView(view.get());
        EXPECT_EQ(view->window(), window.get());
    }
    // The window clears the view's link to it when it goes; a link left behind would point at
    // freed memory.
    EXPECT_EQ(view->window(), nullptr);
}

TEST_F(WindowTest, AWindowCanBeMadeThroughARunTimeSubclassInitialiser) {
    static int inits = 0;
    // Static for the method's sake: it needs the class for its super call and cannot capture.
    static Class cls = nullptr;
    cls = ClassBuilder(NSWindow::classObject(), "TestInitWindow")
              .method(
                  "initWithContentRect:styleMask:backing:defer:",
                  +[](id self, SEL sel, NSRect r, NSUInteger style, NSUInteger backing,
                      BOOL defer) -> id {
                      ++inits;
                      // Passes all four arguments on and returns what the parent initialiser
                      // gives, since that object is what create hands out.
                      return msgSendSuper<id>(self, cls, sel, r, style, backing, defer);
                  })
              .build();
    auto window = NSWindow::create(NSMakeRect(1, 2, 3, 4), NSWindowStyleMaskBorderless,
                                   NSBackingStoreBuffered, true, cls);
    ASSERT_TRUE(window);
    // Shows that create goes through the initialiser message, so an override in a run-time
    // subclass takes part.
    EXPECT_EQ(inits, 1);
    EXPECT_EQ(window->frame(), NSMakeRect(1, 2, 3, 4));
    EXPECT_TRUE(window->isDeferred());
    EXPECT_EQ(window->backingType(), NSBackingStoreBuffered);
    // A class that does not descend from NSWindow gives an empty Ref instead of an object of the
    // wrong type.
    EXPECT_FALSE(NSWindow::create(NSZeroRect, 0, 2, false, NSView::classObject()));
}

TEST_F(WindowTest, TheScreenIsFixedWithItsOriginAtTheBottomLeft) {
    NSScreen* screen = NSScreen::mainScreen();
    EXPECT_EQ(screen->frame(), NSMakeRect(0, 0, 2560, 1440));
    // The menu bar is at the top and y grows upwards, so it shortens the height and leaves the
    // origin at 0, 0.
    EXPECT_EQ(screen->visibleFrame(), NSMakeRect(0, 0, 2560, 1440 - kMenuBarHeight));
    auto window = NSWindow::create(NSMakeRect(0, 0, 10, 10), NSWindowStyleMaskBorderless);
    EXPECT_EQ(window->screen(), screen);
}

} // namespace
