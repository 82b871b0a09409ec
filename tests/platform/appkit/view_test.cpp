// Views: the tree, window hooks in order, hiding, autoresizing, frame-change notifications,
// coordinates and hit testing.
#include "appkit_fixture.h"

#include <string>
#include <vector>

using namespace kelvarine::cocoa;
using kelvarine::cocoa::test::AppKitTest;
using kelvarine::cocoa::test::NotificationLog;

namespace {

// View behaviour is observed from outside through frames, tree links and hit results, and from
// inside through subclasses built at run time. The logging subclass appends "tag:hook" to this
// shared list and then calls super, so the real work still happens. Tests build a tree, clear the
// list to drop the entries from that setup, make one change and compare the whole sequence. Other
// subclasses fill a container, watch sizes or count deallocations, and keep their state in statics
// because their methods are captureless lambdas. Windows are needed just where window hooks,
// coordinates or ownership by a window's tree matter.
std::vector<std::string> gHooks;

// The tag before the colon tells which view was called. The cast is unchecked, so this must be
// called with NSView instances, as the logging class does.
void record(id self, const char* what) {
    gHooks.push_back(std::to_string(static_cast<NSView*>(self)->tag()) + ":" + what);
}

// A view class that logs every hook (tagged views tell who is who) and calls super.
Class loggingViewClass() {
    static Class cls = [] {
        // Static so that the captureless lambdas can reach it. A super call has to name the class
        // that defines the override, not the class of the object: with the latter, an instance of
        // a further subclass would find this same override again and recurse. The variable is set
        // by the time the first instance can be created.
        static Class self = nullptr;
        self = ClassBuilder(NSView::classObject(), "TestLoggingView")
                   .method(
                       "viewWillMoveToWindow:",
                       +[](id v, SEL s, id w) {
                           // A null window means leaving, and it gets a name of its own. The "did"
                           // hooks have no argument, so their entries read the same for entering
                           // and leaving.
                           record(v, w ? "willMoveToWindow" : "willMoveToNilWindow");
                           // Recording comes before super, so a hook set off by the superclass
                           // would appear after the one that caused it.
                           msgSendSuper<void>(v, self, s, w);
                       })
                   .method(
                       "viewDidMoveToWindow",
                       +[](id v, SEL s) {
                           record(v, "didMoveToWindow");
                           msgSendSuper<void>(v, self, s);
                       })
                   .method(
                       "viewWillMoveToSuperview:",
                       +[](id v, SEL s, id sup) {
                           record(v, sup ? "willMoveToSuperview" : "willMoveToNilSuperview");
                           msgSendSuper<void>(v, self, s, sup);
                       })
                   .method(
                       "viewDidMoveToSuperview",
                       +[](id v, SEL s) {
                           record(v, "didMoveToSuperview");
                           msgSendSuper<void>(v, self, s);
                       })
                   .method(
                       "viewDidHide",
                       +[](id v, SEL s) {
                           record(v, "didHide");
                           msgSendSuper<void>(v, self, s);
                       })
                   .method(
                       "viewDidUnhide",
                       +[](id v, SEL s) {
                           record(v, "didUnhide");
                           msgSendSuper<void>(v, self, s);
                       })
                   .build();
        return self;
    }();
    return cls;
}

Ref<NSView> taggedView(NSInteger tag, NSRect frame = NSMakeRect(0, 0, 10, 10)) {
    auto view = NSView::create(frame, loggingViewClass());
    // Tagged before the caller puts the view in a tree, so the hooks of that move already carry
    // the right number.
    view->setTag(tag);
    return view;
}

using ViewTest = AppKitTest;

TEST_F(ViewTest, EnteringAndLeavingAWindowSendsTheHooksToTheWholeSubtreeInOrder) {
    auto window = NSWindow::create(NSMakeRect(0, 0, 400, 300), NSWindowStyleMaskBorderless);
    auto parent = taggedView(1);
    auto child = taggedView(2);
    parent->addSubview(child.get());
    // Adding the child has just logged its superview hooks. They are dropped so that the list
    // holds the move into the window alone.
    gHooks.clear();

    window->contentView()->addSubview(parent.get());
    // The window hooks run inside the superview pair. Every "will" comes before the first "did",
    // and the parent comes before its child in both rounds. View 2 gets no superview hooks because
    // its superview stays view 1.
    EXPECT_EQ(gHooks, (std::vector<std::string>{"1:willMoveToSuperview", "1:willMoveToWindow",
                                                "2:willMoveToWindow", "1:didMoveToWindow",
                                                "2:didMoveToWindow", "1:didMoveToSuperview"}));
    EXPECT_EQ(child->window(), window.get());
    EXPECT_EQ(parent->superview(), window->contentView());

    gHooks.clear();
    parent->removeFromSuperview();
    // Leaving keeps the same nesting and the same parent-first order as entering, with the null
    // variants of the "will" hooks.
    EXPECT_EQ(gHooks, (std::vector<std::string>{"1:willMoveToNilSuperview", "1:willMoveToNilWindow",
                                                "2:willMoveToNilWindow", "1:didMoveToWindow",
                                                "2:didMoveToWindow", "1:didMoveToSuperview"}));
    EXPECT_EQ(child->window(), nullptr);
    EXPECT_EQ(parent->superview(), nullptr);
    EXPECT_TRUE(window->contentView()->subviews().empty());
}

// A container that fills itself when it is about to enter a window and empties itself when it
// leaves (as an editor container puts its placeholder in): the views it adds move with it.
TEST_F(ViewTest, ViewsAddedOrRemovedByAWindowHookFollowTheTree) {
    // Static because the override below is a captureless lambda and has to reach the view.
    static Ref<NSView> gFilling;
    static Class fillingClass = nullptr;
    fillingClass = ClassBuilder(NSView::classObject(), "TestSelfFillingView")
                       .method(
                           "viewWillMoveToWindow:",
                           +[](id v, SEL s, id w) {
                               msgSendSuper<void>(v, fillingClass, s, w);
                               auto* self = static_cast<NSView*>(v);
                               if (w != nullptr) {
                                   // The container is not in the window yet, so adding the view
                                   // here sends superview hooks alone. The walk then has to look
                                   // at the subviews after this hook returns, or the new view
                                   // would be left without a window.
                                   self->addSubview(gFilling.get());
                               } else {
                                   // Taken out while the container is still on its way out. The
                                   // walk must cope with a subview list that changes under it, and
                                   // the removed view must end up without a window too.
                                   gFilling->removeFromSuperview();
                               }
                           })
                       .build();
    auto window = NSWindow::create(NSMakeRect(0, 0, 400, 300), NSWindowStyleMaskBorderless);
    auto container = NSView::create(NSMakeRect(0, 0, 100, 100), fillingClass);
    gFilling = taggedView(7);
    gHooks.clear();
    window->contentView()->addSubview(container.get());
    EXPECT_EQ(gFilling->superview(), container.get());
    EXPECT_EQ(gFilling->window(), window.get());
    // The superview pair is complete before the first window hook: view 7 joins the container
    // first and then enters the window with it.
    EXPECT_EQ(gHooks, (std::vector<std::string>{"7:willMoveToSuperview", "7:didMoveToSuperview",
                                                "7:willMoveToWindow", "7:didMoveToWindow"}));

    gHooks.clear();
    container->removeFromSuperview();
    EXPECT_EQ(gFilling->superview(), nullptr);
    EXPECT_EQ(gFilling->window(), nullptr);
    EXPECT_EQ(container->window(), nullptr);
    // A static reference would keep the view alive after the test, so it is let go by hand.
    gFilling.reset();
}

TEST_F(ViewTest, MovingWithinOneWindowSendsNoWindowHooks) {
    auto window = NSWindow::create(NSMakeRect(0, 0, 400, 300), NSWindowStyleMaskBorderless);
    auto a = taggedView(1);
    auto b = taggedView(2);
    window->contentView()->addSubview(a.get());
    window->contentView()->addSubview(b.get());
    gHooks.clear();
    a->addSubview(b.get()); // leaves the content view for a sibling in the same window
    // The window is the same before and after, so no window hook is sent. The move also counts as
    // one change of superview, with no separate step through null.
    EXPECT_EQ(gHooks, (std::vector<std::string>{"2:willMoveToSuperview", "2:didMoveToSuperview"}));
    EXPECT_EQ(b->superview(), a.get());
    EXPECT_EQ(window->contentView()->subviews().size(), 1u);
}

TEST_F(ViewTest, MovingToAnotherWindowLeavesTheOldWindowFirst) {
    auto first = NSWindow::create(NSMakeRect(0, 0, 400, 300), NSWindowStyleMaskBorderless);
    auto second = NSWindow::create(NSMakeRect(0, 0, 400, 300), NSWindowStyleMaskBorderless);
    auto view = taggedView(1);
    first->contentView()->addSubview(view.get());
    gHooks.clear();
    second->contentView()->addSubview(view.get());
    // The first four entries are a complete removal from the old window, and the last four a
    // complete entry into the new one. Between them the view has neither superview nor window,
    // which is why "didMoveToWindow" appears twice. Compare a move within one window, which sends
    // a single superview pair.
    EXPECT_EQ(gHooks, (std::vector<std::string>{"1:willMoveToNilSuperview", "1:willMoveToNilWindow",
                                                "1:didMoveToWindow", "1:didMoveToSuperview",
                                                "1:willMoveToSuperview", "1:willMoveToWindow",
                                                "1:didMoveToWindow", "1:didMoveToSuperview"}));
    EXPECT_EQ(view->window(), second.get());
}

TEST_F(ViewTest, TheTreeRefusesCyclesAndKeepsRemovedViewsAliveForTheirOwners) {
    auto parent = NSView::create(NSMakeRect(0, 0, 10, 10));
    auto child = NSView::create(NSMakeRect(0, 0, 10, 10));
    parent->addSubview(child.get());
    // Both this call and adding the parent to itself leave the tree as it was: the parent has no
    // superview and still has its one child.
    child->addSubview(parent.get()); // would be a cycle
    parent->addSubview(parent.get());
    EXPECT_EQ(parent->superview(), nullptr);
    EXPECT_EQ(parent->subviews().size(), 1u);
    EXPECT_EQ(objc_retainCount(child.get()), 2u); // ours and the parent's
    child->removeFromSuperview();
    EXPECT_EQ(objc_retainCount(child.get()), 1u);
    // A view whose superview goes away keeps living without one.
    parent->addSubview(child.get());
    // The parent's end releases its hold on the child and clears the child's link to it. The
    // test's own reference keeps the child alive, so the link can be read as null instead of
    // dangling.
    parent.reset();
    EXPECT_EQ(child->superview(), nullptr);
}

TEST_F(ViewTest, HidingSendsHideHooksToVisibleDescendantsOnly) {
    auto parent = taggedView(1);
    auto shown = taggedView(2);
    auto hiddenChild = taggedView(3);
    parent->addSubview(shown.get());
    parent->addSubview(hiddenChild.get());
    // Hidden before the list is cleared, so this view's own hide hook is not part of the
    // comparison.
    hiddenChild->setHidden(true);
    gHooks.clear();

    parent->setHidden(true);
    // View 3 was hidden already, so nothing changes for it and it gets no hook. View 2 is hidden
    // through its parent while its own flag stays false.
    EXPECT_EQ(gHooks, (std::vector<std::string>{"1:didHide", "2:didHide"}));
    EXPECT_TRUE(shown->isHiddenOrHasHiddenAncestor());
    EXPECT_FALSE(shown->isHidden());

    gHooks.clear();
    shown->setHidden(true); // its ancestor hides it already: no hook
    // The flag has to be back to false before the parent is shown again, or view 2 would stay
    // hidden and its unhide hook below would not come.
    shown->setHidden(false);
    parent->setHidden(true); // no change
    EXPECT_TRUE(gHooks.empty());

    parent->setHidden(false);
    EXPECT_EQ(gHooks, (std::vector<std::string>{"1:didUnhide", "2:didUnhide"}));
    // Its own flag still hides it after the parent is shown.
    EXPECT_TRUE(hiddenChild->isHiddenOrHasHiddenAncestor());
}

struct AutoresizeCase {
    NSUInteger mask;
    // Frame inside the superview while that is still 400 x 300.
    NSRect before;
    NSRect after; // superview grows from 400 x 300 to 600 x 500
};

TEST_F(ViewTest, AutoresizingFollowsTheMaskWhenTheSuperviewChangesSize) {
    // The superview gains 200 points on both axes, and the mask decides which part takes them. A
    // flexible lower margin moves the origin from (10, 20) to (210, 220), while a flexible upper
    // margin leaves the frame alone. With margins of 100 and 200 both flexible, the left one takes
    // a third of the gain, so x becomes 100 + 66.67. A sizable width takes all of it: 300 becomes
    // 500.
    const AutoresizeCase cases[] = {
        {NSViewWidthSizable | NSViewHeightSizable, NSMakeRect(0, 0, 400, 300),
         NSMakeRect(0, 0, 600, 500)},
        {NSViewNotSizable, NSMakeRect(10, 20, 100, 50), NSMakeRect(10, 20, 100, 50)},
        {NSViewMinXMargin | NSViewMinYMargin, NSMakeRect(10, 20, 100, 50),
         NSMakeRect(210, 220, 100, 50)},
        {NSViewMaxXMargin | NSViewMaxYMargin, NSMakeRect(10, 20, 100, 50),
         NSMakeRect(10, 20, 100, 50)},
        // Both margins flexible: shared in proportion to them (100 and 200 wide).
        {NSViewMinXMargin | NSViewMaxXMargin, NSMakeRect(100, 0, 100, 300),
         NSMakeRect(100 + 200.0 / 3, 0, 100, 300)},
        {NSViewWidthSizable, NSMakeRect(50, 0, 300, 300), NSMakeRect(50, 0, 500, 300)},
    };
    for (const auto& c : cases) {
        // A new pair of views for each case, so every resize starts from the same size.
        auto super = NSView::create(NSMakeRect(0, 0, 400, 300));
        auto view = NSView::create(c.before);
        view->setAutoresizingMask(c.mask);
        super->addSubview(view.get());
        super->setFrameSize(NSMakeSize(600, 500));
        // Proportional shares such as 200 / 3 have no exact binary form, hence the tolerance. The
        // mask is printed to show which case failed.
        EXPECT_NEAR(view->frame().origin.x, c.after.origin.x, 1e-9) << c.mask;
        EXPECT_NEAR(view->frame().origin.y, c.after.origin.y, 1e-9) << c.mask;
        EXPECT_NEAR(view->frame().size.width, c.after.size.width, 1e-9) << c.mask;
        EXPECT_NEAR(view->frame().size.height, c.after.size.height, 1e-9) << c.mask;
    }
}

TEST_F(ViewTest, AutoresizingReachesGrandchildrenAndCanBeSwitchedOff) {
    auto root = NSView::create(NSMakeRect(0, 0, 100, 100));
    auto mid = NSView::create(NSMakeRect(0, 0, 100, 100));
    auto leaf = NSView::create(NSMakeRect(0, 0, 100, 100));
    mid->setAutoresizingMask(18);
    leaf->setAutoresizingMask(18);
    root->addSubview(mid.get());
    mid->addSubview(leaf.get());
    // One call resizes two levels: root changes mid, and that change of size in turn resizes leaf.
    root->setFrameSize(NSMakeSize(300, 200));
    EXPECT_EQ(leaf->frame(), NSMakeRect(0, 0, 300, 200));
    // The switch concerns mid's children, not mid itself. It still follows root down to 100 x 100,
    // while leaf keeps 300 x 200 and is now larger than its superview.
    mid->setAutoresizesSubviews(false);
    root->setFrameSize(NSMakeSize(100, 100));
    EXPECT_EQ(mid->frame(), NSMakeRect(0, 0, 100, 100));
    EXPECT_EQ(leaf->frame(), NSMakeRect(0, 0, 300, 200));
}

TEST_F(ViewTest, FrameChangesPostOneNotificationEachAndSilentChangesPostWhenSwitchedOn) {
    auto view = NSView::create(NSMakeRect(0, 0, 100, 100));
    // Listens to this one view as sender, so frame changes elsewhere do not count.
    NotificationLog log(NSViewFrameDidChangeNotification, view.get());
    view->setFrame(NSMakeRect(5, 5, 120, 80)); // origin and size: one notification
    EXPECT_EQ(log.count(), 1u);
    view->setFrame(NSMakeRect(5, 5, 120, 80)); // unchanged: none
    EXPECT_EQ(log.count(), 1u);
    // Two separate calls, each with a real change, so two more notifications: 1 + 2 = 3.
    view->setFrameOrigin(NSMakePoint(0, 0));
    view->setFrameSize(NSMakeSize(10, 10));
    EXPECT_EQ(log.count(), 3u);
    ASSERT_EQ(log.senders.back(), view.get());

    // Changes made while posting is off are remembered as a single fact, not counted. Two resizes
    // therefore give one notification when posting is switched on again.
    view->setPostsFrameChangedNotifications(false);
    view->setFrameSize(NSMakeSize(20, 20));
    view->setFrameSize(NSMakeSize(30, 30));
    EXPECT_EQ(log.count(), 3u);
    view->setPostsFrameChangedNotifications(true);
    EXPECT_EQ(log.count(), 4u);
    // Nothing is pending any more, so switching on again posts nothing.
    view->setPostsFrameChangedNotifications(true);
    EXPECT_EQ(log.count(), 4u);
}

TEST_F(ViewTest, AnOverrideOfSetFrameSizeSeesEverySizeChange) {
    static std::vector<CGFloat> widths;
    // The override names this class in its super call. It is assigned before the first instance
    // exists, so the lambda never reads it as null.
    static Class cls = nullptr;
    cls = ClassBuilder(NSView::classObject(), "TestSizeWatchingView")
              .method(
                  "setFrameSize:",
                  +[](id self, SEL sel, NSSize size) {
                      widths.push_back(size.width);
                      // The override just records the width. The superclass call is what applies
                      // the size.
                      msgSendSuper<void>(self, cls, sel, size);
                  })
              .build();
    auto super = NSView::create(NSMakeRect(0, 0, 100, 100));
    auto view = NSView::create(NSMakeRect(0, 0, 100, 100), cls);
    view->setAutoresizingMask(NSViewWidthSizable);
    super->addSubview(view.get());
    view->setFrame(NSMakeRect(0, 0, 50, 50));
    super->setFrameSize(NSMakeSize(200, 100));
    // Setting the whole frame and autoresizing both go through the override. The first gives 50.
    // The superview then grows by 100, and the sizable width becomes 50 + 100 = 150. The width of
    // 100 given at creation is not in the list.
    EXPECT_EQ(widths, (std::vector<CGFloat>{50, 150}));
    EXPECT_EQ(view->frame().size.width, 150);
}

TEST_F(ViewTest, RectanglesConvertThroughTheTreeAndTheWindowToTheScreen) {
    auto window = NSWindow::create(NSMakeRect(300, 200, 400, 300),
                                   NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
    auto outer = NSView::create(NSMakeRect(10, 20, 200, 200));
    auto inner = NSView::create(NSMakeRect(5, 6, 50, 50));
    window->contentView()->addSubview(outer.get());
    outer->addSubview(inner.get());
    // Origins add up on the way to the window: 10 + 5 and 20 + 6 give (15, 26). The screen adds
    // the window's origin of (300, 200), giving (315, 226). Converting to the outer view stops
    // after one step, at (5, 6).
    EXPECT_EQ(inner->convertRectToWindow(inner->bounds()), NSMakeRect(15, 26, 50, 50));
    EXPECT_EQ(inner->convertRectToScreen(inner->bounds()), NSMakeRect(315, 226, 50, 50));
    EXPECT_EQ(inner->convertRectToView(inner->bounds(), outer.get()), NSMakeRect(5, 6, 50, 50));
    // The way back: the inner view's corner in the window maps to its own origin.
    EXPECT_EQ(inner->convertPointFromWindow(NSMakePoint(15, 26)), NSMakePoint(0, 0));
    // With the window at the screen's origin, screen and window coordinates are the same. The
    // result must follow the move, so the window's origin has to be read at the time of
    // conversion.
    window->setFrameOrigin(NSMakePoint(0, 0));
    EXPECT_EQ(inner->convertRectToScreen(inner->bounds()), NSMakeRect(15, 26, 50, 50));
}

TEST_F(ViewTest, HitTestingFindsTheDeepestVisibleFrontMostView) {
    auto root = NSView::create(NSMakeRect(0, 0, 100, 100));
    auto back = NSView::create(NSMakeRect(0, 0, 60, 60));
    auto front = NSView::create(NSMakeRect(40, 40, 60, 60));
    auto deep = NSView::create(NSMakeRect(0, 0, 10, 10));
    root->addSubview(back.get());
    root->addSubview(front.get());
    front->addSubview(deep.get());
    // Back and front overlap from 40 to 60 on both axes, and the view added later wins.
    EXPECT_EQ(root->hitTest(NSMakePoint(50, 50)), front.get());
    // Inside front this point is (5, 5), which lies in the 10 x 10 child, so the search goes one
    // level deeper.
    EXPECT_EQ(root->hitTest(NSMakePoint(45, 45)), deep.get());
    EXPECT_EQ(root->hitTest(NSMakePoint(10, 10)), back.get());
    // No child covers this point, so the view itself is the answer. Outside its bounds, at x =
    // 150, the answer is null.
    EXPECT_EQ(root->hitTest(NSMakePoint(90, 10)), root.get());
    EXPECT_EQ(root->hitTest(NSMakePoint(150, 10)), nullptr);
    // A hidden view is passed over together with its subviews, and the one behind it receives the
    // hit.
    front->setHidden(true);
    EXPECT_EQ(root->hitTest(NSMakePoint(50, 50)), back.get());
}

TEST_F(ViewTest, ARunTimeSubclassDeallocOverrideRunsWhenTheLastOwnerLetsGo) {
    static int deallocs = 0;
    static Class cls = nullptr;
    cls = ClassBuilder(NSView::classObject(), "TestDeallocView")
              .method(
                  "dealloc",
                  +[](id self, SEL sel) {
                      ++deallocs;
                      // The superclass call takes the object apart, so it has to come last, with
                      // nothing touching the view afterwards.
                      msgSendSuper<void>(self, cls, sel);
                  })
              .build();
    auto window = NSWindow::create(NSMakeRect(0, 0, 100, 100), NSWindowStyleMaskBorderless);
    auto view = NSView::create(NSMakeRect(0, 0, 10, 10), cls);
    window->contentView()->addSubview(view.get());
    // After the test's own reference is reset, this is its remaining way to reach the view, and it
    // does not keep the view alive.
    WeakRef<NSView> weak(view.get());
    view.reset();
    EXPECT_EQ(deallocs, 0); // the superview holds it
    // Removal drops the superview's reference, the last lasting one. By the end of this statement
    // the override has run once and the weak reference has expired.
    weak.lock()->removeFromSuperview();
    EXPECT_EQ(deallocs, 1);
    EXPECT_TRUE(weak.expired());
}

} // namespace
