/*
 * Drives a HostWindowController through creating, placing, raising, resizing and closing its
 * panel, and reads the outcome back from the window layer: frames, levels, window order and event
 * counts. A panel has to be created first, because syncRect and resizeContent do nothing without
 * one. The list of windows on screen and the record of clicks are shared by all tests, so the
 * fixture resets both around each test. The tests on lifetime hold an extra reference to a panel
 * or callback and use its count to see who has let go.
 */
#include "host/common/host_window_controller.h"
#include "platform/appkit/appkit.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kelvarine {
namespace {

using namespace cocoa;
using namespace objc;

// The list runs from front to back, so its first entry is the frontmost window; null when nothing
// is on screen.
NSWindow* frontWindow() {
    auto windows = NSWindow::orderedWindows();
    return windows.empty() ? nullptr : windows.front();
}

// Compares pointers only. A window that exists but is hidden is not in this list, though it still
// counts in allWindows().
bool isOnScreen(NSWindow* w) {
    auto windows = NSWindow::orderedWindows();
    return std::find(windows.begin(), windows.end(), w) != windows.end();
}

// An editor view that records which window was in front when a click reached it.
std::vector<NSWindow*> gFrontAtMouseDown;
// The order has to be noted during the click. Looked at after clickAt() returns, a panel raised
// before the editor got the click and one raised after it would look the same.
void editorMouseDown(id, SEL, id) {
    gFrontAtMouseDown.push_back(frontWindow());
}
// Built once and kept, because an Objective-C class name can be registered only once in a process.
Class editorViewClass() {
    static const Class cls = ClassBuilder(NSView::classObject(), "KLTestHostEditorView")
                                 .method("mouseDown:", &editorMouseDown)
                                 .build();
    return cls;
}

class HostWindowControllerTest : public ::testing::Test {
protected:
    // The record is a global, and the click test expects exactly one entry in it.
    void SetUp() override { gFrontAtMouseDown.clear(); }
    // OperationsWithoutAPanelDoNothing expects no window on screen at all, so it relies on this
    // when it runs after other tests.
    void TearDown() override {
        // Nothing a test shows stays on screen for the next one.
        for (NSWindow* w : NSWindow::orderedWindows()) {
            w->orderOut();
        }
    }
    // Another window of the same level as the panel, in front of it.
    Ref<NSPanel> coveringPanel(NSRect frame) {
        Ref<NSPanel> other = NSPanel::create(frame, NSWindowStyleMaskBorderless);
        // The level the controller gives a panel by default. Order decides only between windows of
        // equal level: lower, this one could not cover the panel, and higher, the panel could not
        // be raised above it.
        other->setLevel(4);
        other->orderFrontRegardless();
        return other;
    }
};

TEST_F(HostWindowControllerTest, CreateMakesAHiddenBorderlessFloatingPanel) {
    HostWindowController c;
    NSView* view = c.create(30, 30, "Gain", [] {});
    ASSERT_NE(view, nullptr);
    NSPanel* panel = c.panel();
    ASSERT_NE(panel, nullptr);

    EXPECT_STREQ(object_getClassName(panel), "KLHostPanelWindow");
    // The requested 30 x 30 is below the minimum, so both sides take their defaults, 400 and 300.
    EXPECT_EQ(panel->frame(), NSMakeRect(200, 200, 400, 300));
    // The bit for a panel that does not activate its application; the borderless style itself adds
    // 0. The click test below checks the effect.
    EXPECT_EQ(panel->styleMask(), 128u);
    EXPECT_EQ(panel->backingType(), NSUInteger{NSBackingStoreBuffered});
    EXPECT_FALSE(panel->isDeferred());
    EXPECT_TRUE(panel->isFloatingPanel());
    EXPECT_FALSE(panel->hidesOnDeactivate());
    EXPECT_FALSE(panel->becomesKeyOnlyIfNeeded());
    EXPECT_FALSE(panel->isReleasedWhenClosed());
    EXPECT_TRUE(panel->isOpaque());
    ASSERT_NE(panel->backgroundColor(), nullptr);
    EXPECT_EQ(panel->backgroundColor()->name(), "windowBackgroundColor");
    EXPECT_FALSE(panel->hasShadow());
    EXPECT_EQ(panel->level(), 4);
    EXPECT_EQ(panel->collectionBehavior(), 10u);
    EXPECT_EQ(panel->title(), "Gain");
    EXPECT_FALSE(panel->isVisible());
    // AppKit's borderless windows refuse key status by default, so the panel's own class has to
    // allow it. Without it a click could not make the panel key, as the click test expects.
    EXPECT_TRUE(panel->canBecomeKeyWindow());
    EXPECT_FALSE(panel->canBecomeMainWindow());

    EXPECT_EQ(panel->contentView(), view);
    EXPECT_EQ(view, c.contentView());
    EXPECT_STREQ(object_getClassName(view), "NSView");
    EXPECT_EQ(view->frame(), NSMakeRect(0, 0, 400, 300));
    // Flexible width (2) plus flexible height (16), so the content view follows each change of the
    // panel's size.
    EXPECT_EQ(view->autoresizingMask(), 18u);

    ASSERT_NE(panel->delegate(), nullptr);
    EXPECT_EQ(panel->delegate(), c.windowDelegate());
    EXPECT_STREQ(object_getClassName(panel->delegate()), "KLHostWindowDelegate");
}

TEST_F(HostWindowControllerTest, CreateRaisesSmallSidesToTheDefaultsAndKeepsAnEmptyTitle) {
    struct Case {
        int w, h;
        CGFloat expectW, expectH;
    };
    // Each side is judged alone: 49 x 600 becomes 400 x 600, with only the width replaced. 50 is
    // the smallest side that is kept, and zero or negative sides are replaced as well.
    for (const Case& k : {Case{49, 600, 400, 600}, Case{640, 49, 640, 300}, Case{50, 50, 50, 50},
                          Case{-5, 0, 400, 300}}) {
        HostWindowController c;
        NSView* view = c.create(k.w, k.h, "", {});
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(c.panel()->frame(), NSMakeRect(200, 200, k.expectW, k.expectH))
            << k.w << " x " << k.h;
        EXPECT_EQ(view->frame().size, NSMakeSize(k.expectW, k.expectH));
        EXPECT_EQ(c.panel()->title(), "");
    }
}

TEST_F(HostWindowControllerTest, OperationsWithoutAPanelDoNothing) {
    HostWindowController c;
    const size_t windows = NSWindow::allWindows().size();
    // Show and raise are both set, so this would bring up a window if the call made one when it
    // had none.
    c.syncRect(10, 10, 300, 200, true, true, 8);
    c.resizeContent(300, 200);
    c.destroy();
    EXPECT_EQ(c.panel(), nullptr);
    EXPECT_EQ(c.contentView(), nullptr);
    EXPECT_EQ(NSWindow::allWindows().size(), windows);
    EXPECT_TRUE(NSWindow::orderedWindows().empty());
}

TEST_F(HostWindowControllerTest, SyncRectLevelBelowFiveBecomesFour) {
    HostWindowController c;
    c.create(400, 300, "", {});
    struct Case {
        int level;
        NSInteger expect;
    };
    for (const Case& k :
         {Case{8, 8}, Case{0, 4}, Case{-3, 4}, Case{5, 5}, Case{4, 4}, Case{25, 25}, Case{3, 4}}) {
        // One panel takes all the levels in turn, so 0 after 8 has to bring the level back down to
        // 4. The panel stays hidden, which shows that the level is applied without showing it.
        c.syncRect(100, 100, 400, 300, false, false, k.level);
        EXPECT_EQ(c.panel()->level(), k.expect) << "level " << k.level;
    }
}

TEST_F(HostWindowControllerTest, SyncRectFollowsThePlaceholderAndIgnoresDegenerateRectangles) {
    HostWindowController c;
    c.create(400, 300, "", {});
    NSPanel* panel = c.panel();

    c.syncRect(120.5, 80.25, 640, 480, false, false, 0);
    EXPECT_EQ(panel->frame(), NSMakeRect(120.5, 80.25, 640, 480));
    // The content view's frame is in the panel's own coordinates, so its origin stays at 0, 0
    // wherever the panel goes.
    EXPECT_EQ(c.contentView()->frame(), NSMakeRect(0, 0, 640, 480));
    const size_t displays = panel->displayCount();
    EXPECT_GT(displays, 0u); // set with redrawing

    // The same rectangle again sets nothing.
    c.syncRect(120.5, 80.25, 640, 480, false, false, 0);
    // The frame would be equal either way; only the display count tells a skipped update from one
    // that set the same rectangle again.
    EXPECT_EQ(panel->displayCount(), displays);

    // Below 10 in either side: neither moved nor sized.
    for (NSSize size :
         {NSMakeSize(9.99, 500), NSMakeSize(500, 9.99), NSMakeSize(0, 0), NSMakeSize(-100, 300)}) {
        // The origin differs from the current one too, so a call that dropped the size but still
        // moved the panel would be caught.
        c.syncRect(5, 5, size.width, size.height, false, false, 0);
        EXPECT_EQ(panel->frame(), NSMakeRect(120.5, 80.25, 640, 480));
    }
    // The limit itself is accepted: 10 x 10 is applied where 9.99 was not.
    c.syncRect(5, 5, 10, 10, false, false, 0);
    EXPECT_EQ(panel->frame(), NSMakeRect(5, 5, 10, 10));
}

TEST_F(HostWindowControllerTest, SyncRectShowsRaisesOnlyWhenAskedAndHides) {
    HostWindowController c;
    c.create(400, 300, "", {});
    NSPanel* panel = c.panel();

    c.syncRect(100, 100, 400, 300, true, false, 0);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(frontWindow(), panel);
    EXPECT_FALSE(panel->isKeyWindow()); // shown without being made key

    // With the panel already in front, an unwanted raise would leave no trace. A window above it
    // makes each change of order visible.
    Ref<NSPanel> other = coveringPanel(NSMakeRect(300, 100, 400, 300));
    ASSERT_EQ(frontWindow(), other.get());

    // Shown and already visible: the order stays.
    c.syncRect(100, 100, 400, 300, true, false, 0);
    EXPECT_EQ(frontWindow(), other.get());
    // Raise brings it to the front.
    c.syncRect(100, 100, 400, 300, true, true, 0);
    EXPECT_EQ(frontWindow(), panel);

    c.syncRect(100, 100, 400, 300, false, false, 0);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(isOnScreen(panel));
    // Raise without show leaves it hidden.
    c.syncRect(100, 100, 400, 300, false, true, 0);
    EXPECT_FALSE(panel->isVisible());
    // A hidden panel is shown and brought in front of the other one.
    c.syncRect(100, 100, 400, 300, true, false, 0);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(frontWindow(), panel);
}

TEST_F(HostWindowControllerTest, ResizeContentKeepsTheTopLeftCorner) {
    HostWindowController c;
    c.create(400, 300, "", {});
    NSPanel* panel = c.panel();
    c.syncRect(300, 100, 600, 400, false, false, 0);

    // The y axis points up and the frame's origin is the bottom left corner. The top edge is at
    // 100 + 400 = 500, so a height of 300 puts the origin at 500 - 300 = 200.
    c.resizeContent(500, 300);
    EXPECT_EQ(panel->frame(), NSMakeRect(300, 200, 500, 300));
    EXPECT_EQ(c.contentView()->frame(), NSMakeRect(0, 0, 500, 300));

    // The same top edge again: 500 - 700 = -200. The origin may go below zero and is not clamped.
    c.resizeContent(500, 700); // growing moves the bottom edge down
    EXPECT_EQ(panel->frame(), NSMakeRect(300, -200, 500, 700));

    // One side below 10 is enough to ignore the whole request, as in syncRect.
    for (NSSize size : {NSMakeSize(9, 300), NSMakeSize(300, 9), NSMakeSize(0, 0)}) {
        c.resizeContent(int(size.width), int(size.height));
        EXPECT_EQ(panel->frame(), NSMakeRect(300, -200, 500, 700));
    }
}

TEST_F(HostWindowControllerTest, AClickBringsThePanelToTheFrontBeforeTheEditorSeesIt) {
    NSApplication* app = NSApplication::sharedApplication();
    HostWindowController c;
    NSView* content = c.create(300, 300, "", {});
    Ref<NSView> editor = NSView::create(NSMakeRect(0, 0, 300, 300), editorViewClass());
    content->addSubview(editor.get());
    NSPanel* panel = c.panel();
    c.syncRect(100, 100, 300, 300, true, false, 0);

    // Another window of the same level covers the right half of the panel.
    Ref<NSPanel> other = coveringPanel(NSMakeRect(250, 100, 300, 300));
    ASSERT_EQ(frontWindow(), other.get());
    const bool wasActive = app->isActive();

    const size_t eventsBefore = panel->eventCount();
    // The panel spans x from 100 to 400 and the other window from 250 to 550. At x = 150 only the
    // panel is under the pointer, so the click reaches it although it is not in front.
    ASSERT_EQ(app->clickAt(NSMakePoint(150, 200)), panel);
    ASSERT_EQ(gFrontAtMouseDown.size(), 1u);
    EXPECT_EQ(gFrontAtMouseDown[0], panel); // in front when the editor got the click
    EXPECT_EQ(frontWindow(), panel);
    // Exactly one more: raising the panel neither swallows the click nor delivers it twice.
    EXPECT_EQ(panel->eventCount(), eventsBefore + 1); // passed on to the panel's handling
    EXPECT_TRUE(panel->isKeyWindow());
    EXPECT_FALSE(panel->isMainWindow());
    EXPECT_EQ(app->isActive(), wasActive); // the panel does not activate the host

    // Right and other mouse-down do the same.
    for (NSUInteger type :
         {NSUInteger{NSEventTypeRightMouseDown}, NSUInteger{NSEventTypeOtherMouseDown}}) {
        // The previous click left the panel in front, so the other window must go back on top
        // before each round or the check would prove nothing.
        other->orderFrontRegardless();
        ASSERT_EQ(frontWindow(), other.get());
        EXPECT_EQ(app->clickAt(NSMakePoint(150, 200), type), panel);
        EXPECT_EQ(frontWindow(), panel) << "type " << type;
    }

    // Other events are passed on without changing the order.
    other->orderFrontRegardless();
    for (NSUInteger type : {NSUInteger{NSEventTypeLeftMouseUp}, NSUInteger{NSEventTypeMouseMoved},
                            NSUInteger{NSEventTypeKeyDown}}) {
        const size_t count = panel->eventCount();
        // Sent straight to the panel, without the search for a window under the pointer, so the
        // panel gets the event while it is covered.
        panel->sendEvent(NSEvent::mouseEvent(type, NSMakePoint(10, 10), panel).get());
        EXPECT_EQ(panel->eventCount(), count + 1);
        EXPECT_EQ(frontWindow(), other.get()) << "type " << type;
    }
    // Still the one left click: right and other buttons do not arrive as mouseDown:, and neither
    // do the events just sent.
    EXPECT_EQ(gFrontAtMouseDown.size(), 1u);
}

TEST_F(HostWindowControllerTest, AskingToCloseRunsTheCallbackOncePerRequestAndStaysOpen) {
    // Declared before the controller, so it outlives the callback that refers to it.
    int calls = 0;
    HostWindowController c;
    c.create(400, 300, "", [&] { ++calls; });
    NSPanel* panel = c.panel();
    c.syncRect(100, 100, 400, 300, true, false, 0);

    // False means that the panel declines to close. The request only runs the callback, and
    // whoever supplied it decides what follows.
    EXPECT_FALSE(panel->requestClose());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(panel->hasBeenClosed());
    EXPECT_FALSE(panel->requestClose());
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(panel->isVisible());

    // No close button of its own: the close button's action does not reach the callback.
    panel->performClose();
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(panel->isVisible());
}

TEST_F(HostWindowControllerTest, AnEmptyCloseCallbackStillKeepsThePanelOpen) {
    HostWindowController c;
    c.create(400, 300, "", {});
    c.syncRect(100, 100, 400, 300, true, false, 0);
    // There is no callback to run, so the refusal must not depend on one.
    EXPECT_FALSE(c.panel()->requestClose());
    EXPECT_TRUE(c.panel()->isVisible());
}

// In both halves the callback destroys what it was called from while it is still running. The call
// has to keep alive what it needs until it returns, and it must still answer false afterwards.
TEST_F(HostWindowControllerTest, TheCloseCallbackMayEndTheControllerOrReplaceThePanel) {
    auto c = std::make_unique<HostWindowController>();
    int calls = 0;
    c->create(400, 300, "", [&] {
        ++calls;
        c.reset(); // ends the controller, its panel, its delegate and this callback
    });
    c->syncRect(100, 100, 400, 300, true, false, 0);
    // The extra reference keeps the panel valid after the controller is gone, so its state can
    // still be read.
    Ref<NSPanel> panel = Ref<NSPanel>::retain(c->panel());
    EXPECT_FALSE(panel->requestClose());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(c, nullptr);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(panel->delegate(), nullptr);

    HostWindowController d;
    int replaced = 0;
    d.create(400, 300, "", [&] {
        ++replaced;
        // Replaces the panel and also the stored callback, which is this very lambda in the middle
        // of its call.
        d.create(200, 200, "second", [] {});
    });
    Ref<NSPanel> first = Ref<NSPanel>::retain(d.panel());
    EXPECT_FALSE(first->requestClose());
    EXPECT_EQ(replaced, 1);
    ASSERT_NE(d.panel(), nullptr);
    // The first panel is still held, so its address cannot have been reused and different pointers
    // do mean different panels.
    EXPECT_NE(d.panel(), first.get());
    EXPECT_EQ(d.panel()->title(), "second");
}

TEST_F(HostWindowControllerTest, CreatingAgainReplacesThePanel) {
    auto firstCallback = std::make_shared<int>(0);
    HostWindowController c;
    // The lambda holds its own copy of the shared pointer, so the use count tells how many copies
    // of the callback exist.
    NSView* firstView = c.create(400, 300, "one", [firstCallback] { ++*firstCallback; });
    Ref<NSPanel> first = Ref<NSPanel>::retain(c.panel());
    Ref<NSView> firstContent = Ref<NSView>::retain(firstView);
    c.syncRect(100, 100, 400, 300, true, false, 0);
    EXPECT_EQ(firstCallback.use_count(), 3); // the test, the controller, the delegate

    int secondCalls = 0;
    NSView* secondView = c.create(500, 200, "two", [&] { ++secondCalls; });
    ASSERT_NE(c.panel(), nullptr);
    EXPECT_NE(c.panel(), first.get());
    EXPECT_NE(secondView, firstView);
    // A new panel starts at the default origin, not at the 100, 100 its predecessor was moved to.
    EXPECT_EQ(c.panel()->frame(), NSMakeRect(200, 200, 500, 200));
    EXPECT_FALSE(c.panel()->isVisible());

    // The old panel is hidden, emptied, closed and let go, and so is its callback.
    EXPECT_FALSE(first->isVisible());
    EXPECT_FALSE(isOnScreen(first.get()));
    EXPECT_TRUE(first->hasBeenClosed());
    EXPECT_EQ(first->delegate(), nullptr);
    EXPECT_EQ(first->contentView(), nullptr);
    EXPECT_EQ(firstContent->window(), nullptr);
    EXPECT_EQ(firstCallback.use_count(), 1);
    EXPECT_EQ(objc_retainCount(first.get()), 1u); // only the test holds it

    EXPECT_FALSE(c.panel()->requestClose());
    EXPECT_EQ(secondCalls, 1);
    EXPECT_EQ(*firstCallback, 0);
}

TEST_F(HostWindowControllerTest, DestroyKeepsTheCallbackUntilTheControllerEnds) {
    auto callback = std::make_shared<int>(0);
    {
        HostWindowController c;
        c.create(400, 300, "", [callback] { ++*callback; });
        c.syncRect(100, 100, 400, 300, true, false, 0);
        Ref<NSPanel> panel = Ref<NSPanel>::retain(c.panel());

        // Drops the panel, the content view and the delegate, but not the controller's copy of the
        // callback. Whatever the callback captured therefore lives on until the controller itself
        // ends or, as the test above shows, create() replaces it.
        c.destroy();
        EXPECT_EQ(c.panel(), nullptr);
        EXPECT_EQ(c.contentView(), nullptr);
        EXPECT_EQ(c.windowDelegate(), nullptr);
        EXPECT_FALSE(panel->isVisible());
        EXPECT_TRUE(panel->hasBeenClosed());
        EXPECT_EQ(panel->contentView(), nullptr);
        EXPECT_EQ(objc_retainCount(panel.get()), 1u);
        EXPECT_EQ(callback.use_count(), 2); // the controller still holds it
        c.destroy();                        // again: nothing
    }
    EXPECT_EQ(callback.use_count(), 1);
}

TEST_F(HostWindowControllerTest, TheControllerEndingRemovesThePanel) {
    // Declared outside the block so that the panel can be examined after the controller's
    // destructor has run.
    Ref<NSPanel> panel;
    {
        HostWindowController c;
        c.create(400, 300, "", {});
        c.syncRect(100, 100, 400, 300, true, false, 0);
        panel = Ref<NSPanel>::retain(c.panel());
        ASSERT_TRUE(isOnScreen(panel.get()));
    }
    EXPECT_FALSE(isOnScreen(panel.get()));
    EXPECT_TRUE(panel->hasBeenClosed());
    // The test's own reference is the last one, so the destructor released everything the
    // controller held on the panel.
    EXPECT_EQ(objc_retainCount(panel.get()), 1u);
}

} // namespace
} // namespace kelvarine
