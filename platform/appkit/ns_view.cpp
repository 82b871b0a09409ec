// NSResponder and NSView: the view tree model and its runtime methods.
#include "platform/appkit/ns_view.h"

#include "platform/appkit/ns_layout_constraint.h"
#include "platform/appkit/ns_window.h"

#include <algorithm>

namespace kelvarine::cocoa {

namespace {

// Holds the view tree and keeps frames, windows and visibility in step across it. Public calls
// such as setFrame and addSubview send runtime messages, so a subclass's override runs first; the
// base implementations in NSViewMethods then reach the functions ending in Now, which change the
// state. A size change flows from a view to its subviews through their autoresizing masks, then to
// the frame notification and the layout constraints. Parents own their subviews through
// references, while superview and window are plain pointers that must be cleared when a view
// leaves. Since hooks and observers can change the tree, several steps hold extra references while
// they run.
NSView* asView(id self) {
    return static_cast<NSView*>(static_cast<NSObject*>(self));
}

// Distributes a change of the superview's length over the flexible parts of one axis
// (left margin, length, right margin) in proportion to their current lengths, evenly when
// those are all zero.
void autoresizeAxis(CGFloat oldSuper, CGFloat newSuper, CGFloat& origin, CGFloat& length,
                    bool flexMin, bool flexLength, bool flexMax) {
    const CGFloat delta = newSuper - oldSuper;
    if (delta == 0 || !(flexMin || flexLength || flexMax)) {
        return;
    }
    // Margins are weighted by their current size, and a view that sticks out of its superview
    // counts as having no margin on that side.
    const CGFloat minMargin = std::max<CGFloat>(origin, 0);
    const CGFloat maxMargin = std::max<CGFloat>(oldSuper - origin - length, 0);
    CGFloat wMin = flexMin ? minMargin : 0;
    CGFloat wLen = flexLength ? std::max<CGFloat>(length, 0) : 0;
    CGFloat wMax = flexMax ? maxMargin : 0;
    CGFloat total = wMin + wLen + wMax;
    if (total <= 0) {
        wMin = flexMin ? 1 : 0;
        wLen = flexLength ? 1 : 0;
        wMax = flexMax ? 1 : 0;
        total = wMin + wLen + wMax;
    }
    // Growing from 100 to 150 with origin 10, length 60 and all three parts flexible gives shares
    // of 5, 30 and 15, so the view ends at origin 15 with length 90. If only the length is
    // flexible, it takes all 50 and becomes 110.
    origin += delta * wMin / total;
    length += delta * wLen / total;
    // Shrinking can take more than the length has: 20 minus 50 ends at 0, not -30.
    if (length < 0) {
        length = 0;
    }
}

} // namespace

// The runtime methods of NSResponder and NSView.
struct NSViewMethods {
    // Writes the frame directly, so creating a view runs no frame overrides and posts no
    // notification.
    static id initWithFrame(id self, SEL, NSRect frame) {
        asView(self)->frame_ = frame;
        return self;
    }
    // Forwards by message, so a subclass that overrides only initWithFrame: is still set up
    // through init.
    static id init(id self, SEL) { return msgSend<id>(self, "initWithFrame:", NSZeroRect); }
    static void dealloc(id self, SEL) {
        asView(self)->detachForDealloc();
        msgSendSuper<void>(self, NSView::classObject(), "dealloc");
    }
    // Sends the origin and size as separate messages so that overrides of either one run, yet
    // reports at most one change. While frameBatch_ is above zero, frameChanged just sets a flag.
    // It is a counter, so a setFrame: nested inside an override leaves the report to the outermost
    // call.
    static void setFrame(id self, SEL, NSRect frame) {
        NSView* view = asView(self);
        Ref<NSView> hold = Ref<NSView>::retain(view); // observers of the change may let it go
        ++view->frameBatch_;
        msgSend<void>(self, "setFrameOrigin:", frame.origin);
        msgSend<void>(self, "setFrameSize:", frame.size);
        --view->frameBatch_;
        if (view->frameBatch_ == 0 && view->frameChangedInBatch_) {
            // Cleared before reporting, so an observer that sets the frame again starts a fresh
            // batch.
            view->frameChangedInBatch_ = false;
            view->frameChanged();
        }
    }
    static void setFrameOrigin(id self, SEL, NSPoint origin) {
        asView(self)->setFrameOriginNow(origin);
    }
    static void setFrameSize(id self, SEL, NSSize size) { asView(self)->setFrameSizeNow(size); }
    static void resizeSubviewsWithOldSize(id self, SEL, NSSize oldSize) {
        for (auto& sub : asView(self)->subviews()) {
            msgSend<void>(sub, "resizeWithOldSuperviewSize:", oldSize);
        }
    }
    static void resizeWithOldSuperviewSize(id self, SEL, NSSize oldSize) {
        asView(self)->resizeWithOldSuperviewSizeNow(oldSize);
    }
    // An object that is not a view becomes null in the cast, and addSubviewNow ignores null.
    static void addSubview(id self, SEL, id view) {
        asView(self)->addSubviewNow(dynamic_cast<NSView*>(view));
    }
    static void removeFromSuperview(id self, SEL) { asView(self)->removeFromSuperviewNow(); }
    static void setHidden(id self, SEL, BOOL hidden) { asView(self)->setHiddenNow(hidden); }
    // Empty defaults, so the hook messages can be sent to every view whether or not its class
    // overrides them.
    static void noHook(id, SEL) {}
    static void noHookWithObject(id, SEL, id) {}
    // The point is in the superview's coordinates. A view that is hidden or does not contain the
    // point rules out its whole subtree, including subviews that reach beyond its frame.
    static id hitTest(id self, SEL, NSPoint point) {
        NSView* view = asView(self);
        if (view->hidden_ || !NSPointInRect(point, view->frame_)) {
            return nullptr;
        }
        // Subviews expect the point relative to this view: with the frame origin at (20, 10), the
        // point (25, 30) becomes (5, 20).
        const NSPoint local =
            NSMakePoint(point.x - view->frame_.origin.x, point.y - view->frame_.origin.y);
        auto subs = view->subviews();
        for (auto it = subs.rbegin(); it != subs.rend(); ++it) { // front-most first
            if (id hit = msgSend<id>(*it, "hitTest:", local)) {
                return hit;
            }
        }
        return self;
    }
    // Reports no natural size on either axis; a stack view then falls back to the frame size.
    static NSSize intrinsicContentSize(id, SEL) {
        return NSMakeSize(NSViewNoIntrinsicMetric, NSViewNoIntrinsicMetric);
    }
    static void mouseDown(id self, SEL, id event) {
        // Passed up the responder chain: the superview, then nothing.
        if (NSView* super = asView(self)->superview_) {
            msgSend<void>(static_cast<id>(super), "mouseDown:", event);
        }
    }
};

Class NSResponder::classObject() {
    static const Class cls =
        ClassBuilder(NSObject::classObject(), "NSResponder").cxxClass<NSResponder>().build();
    return cls;
}

// The local static builds the class once, at the first call from anywhere, so other files can name
// it as their superclass during static initialization whatever order they run in.
Class NSView::classObject() {
    static const Class cls =
        ClassBuilder(NSResponder::classObject(), "NSView")
            .cxxClass<NSView>()
            .method("initWithFrame:", &NSViewMethods::initWithFrame)
            .method("init", &NSViewMethods::init)
            .method("dealloc", &NSViewMethods::dealloc)
            .method("setFrame:", &NSViewMethods::setFrame)
            .method("setFrameOrigin:", &NSViewMethods::setFrameOrigin)
            .method("setFrameSize:", &NSViewMethods::setFrameSize)
            .method("resizeSubviewsWithOldSize:", &NSViewMethods::resizeSubviewsWithOldSize)
            .method("resizeWithOldSuperviewSize:", &NSViewMethods::resizeWithOldSuperviewSize)
            .method("addSubview:", &NSViewMethods::addSubview)
            .method("removeFromSuperview", &NSViewMethods::removeFromSuperview)
            .method("setHidden:", &NSViewMethods::setHidden)
            .method("viewWillMoveToSuperview:", &NSViewMethods::noHookWithObject)
            .method("viewDidMoveToSuperview", &NSViewMethods::noHook)
            .method("viewWillMoveToWindow:", &NSViewMethods::noHookWithObject)
            .method("viewDidMoveToWindow", &NSViewMethods::noHook)
            .method("viewDidHide", &NSViewMethods::noHook)
            .method("viewDidUnhide", &NSViewMethods::noHook)
            .method("hitTest:", &NSViewMethods::hitTest)
            .method("mouseDown:", &NSViewMethods::mouseDown)
            .method("intrinsicContentSize", &NSViewMethods::intrinsicContentSize)
            .build();
    return cls;
}

namespace {
const bool gRegisteredAtLoad = (NSView::classObject(), true);
}

NSView::NSView() = default;
NSView::~NSView() = default;

Ref<NSView> NSView::create(NSRect frame, Class cls) {
    (void)gRegisteredAtLoad;
    if (!cls) {
        cls = classObject();
    }
    // A class outside the NSView family gives a null result, since the new object is handled as an
    // NSView. A null class means NSView itself.
    if (!class_isSubclassOf(cls, classObject())) {
        return {};
    }
    return allocInit<NSView>(cls, "initWithFrame:", frame);
}

// Goes through the runtime rather than writing frame_, which lets overrides such as the stack
// view's setFrameSize: take part.
void NSView::setFrame(NSRect frame) {
    msgSend<void>(this, "setFrame:", frame);
}

void NSView::setFrameOrigin(NSPoint origin) {
    msgSend<void>(this, "setFrameOrigin:", origin);
}

void NSView::setFrameSize(NSSize size) {
    msgSend<void>(this, "setFrameSize:", size);
}

void NSView::setFrameOriginNow(NSPoint origin) {
    if (frame_.origin == origin) {
        return;
    }
    frame_.origin = origin;
    frameChanged();
}

// The new size is stored before the subviews are told, because they read it from their superview
// and get only the old size as an argument. The notification and the constraints follow, once the
// subviews have been resized. An unchanged size does none of this.
void NSView::setFrameSizeNow(NSSize size) {
    if (frame_.size == size) {
        return;
    }
    Ref<NSView> hold = Ref<NSView>::retain(this); // observers of the change may let it go
    const NSSize oldSize = frame_.size;
    frame_.size = size;
    if (autoresizesSubviews_ && !subviews_.empty()) {
        msgSend<void>(this, "resizeSubviewsWithOldSize:", oldSize);
    }
    frameChanged();
    NSLayoutConstraint::viewSizeChanged(this);
}

// A change ends in one of three ways: noted for the end of a setFrame: batch, remembered while
// notifications are off, or posted at once. The view is marked for redrawing in each case.
void NSView::frameChanged() {
    needsDisplay_ = true;
    if (frameBatch_ > 0) {
        frameChangedInBatch_ = true;
        return;
    }
    if (!postsFrameChanged_) {
        frameChangedSilently_ = true;
        return;
    }
    postFrameChangeNow();
}

void NSView::postFrameChangeNow() {
    ++framePosts_;
    NSNotificationCenter::defaultCenter()->postNotificationName(NSViewFrameDidChangeNotification,
                                                                this);
}

void NSView::setPostsFrameChangedNotifications(bool on) {
    const bool wasOff = !postsFrameChanged_;
    postsFrameChanged_ = on;
    // Switching notifications back on posts a single catch-up for all the changes made while they
    // were off, and nothing if there were none.
    if (on && wasOff && frameChangedSilently_) {
        frameChangedSilently_ = false;
        postFrameChangeNow();
    }
}

void NSView::resizeWithOldSuperviewSizeNow(NSSize oldSize) {
    if (!superview_ || !translatesMask_ || autoresizingMask_ == NSViewNotSizable) {
        return;
    }
    const NSSize newSize = superview_->frame_.size;
    // Both axes are worked out on a copy and applied with one setFrame, so the view reports one
    // change at most.
    NSRect frame = frame_;
    const NSUInteger m = autoresizingMask_;
    autoresizeAxis(oldSize.width, newSize.width, frame.origin.x, frame.size.width,
                   m & NSViewMinXMargin, m & NSViewWidthSizable, m & NSViewMaxXMargin);
    autoresizeAxis(oldSize.height, newSize.height, frame.origin.y, frame.size.height,
                   m & NSViewMinYMargin, m & NSViewHeightSizable, m & NSViewMaxYMargin);
    if (!(frame == frame_)) {
        setFrame(frame);
    }
}

void NSView::addSubview(NSView* view) {
    msgSend<void>(this, "addSubview:", view);
}

void NSView::removeFromSuperview() {
    msgSend<void>(this, "removeFromSuperview");
}

// A view counts as its own descendant, which is how addSubviewNow also refuses to add a view to
// itself.
bool NSView::isDescendantOf(const NSView* view) const {
    for (const NSView* v = this; v; v = v->superview_) {
        if (v == view) {
            return true;
        }
    }
    return false;
}

// Lists parents before their children, and the references keep each view alive while hooks change
// the tree.
void NSView::collectSubtree(std::vector<Ref<NSView>>& out) {
    out.push_back(Ref<NSView>::retain(this));
    for (auto& sub : subviews_) {
        sub->collectSubtree(out);
    }
}

void NSView::moveTreeToWindow(NSWindow* window) {
    std::vector<Ref<NSView>> tree;
    collectSubtree(tree);
    std::vector<Ref<NSView>> warned;
    for (auto& v : tree) {
        // Views already in the target window are left out, so moving a tree from no window to no
        // window calls no hooks.
        if (v->window_ != window) {
            warned.push_back(v);
        }
    }
    for (auto& v : warned) {
        msgSend<void>(v, "viewWillMoveToWindow:", static_cast<id>(window));
    }
    // A hook may add views to the tree or take some out (a view that fills itself when it
    // enters a window): the tree as it is now moves, as the platform's window follows the
    // superview chain. Views added by the hooks are warned too.
    tree.clear();
    collectSubtree(tree);
    std::vector<Ref<NSView>> moving;
    for (auto& v : tree) {
        if (v->window_ == window) {
            continue;
        }
        if (std::find(warned.begin(), warned.end(), v) == warned.end()) {
            msgSend<void>(v, "viewWillMoveToWindow:", static_cast<id>(window));
        }
        moving.push_back(v);
    }
    // All the window pointers change before the first viewDidMoveToWindow, so a hook that looks at
    // another moving view finds it in the new window too.
    for (auto& v : moving) {
        v->window_ = window;
    }
    for (auto& v : moving) {
        msgSend<void>(v, "viewDidMoveToWindow");
    }
}

void NSView::addSubviewNow(NSView* view) {
    if (!view || isDescendantOf(view)) {
        return; // a view cannot hold itself or an ancestor
    }
    // Taking the view out of its old parent drops that parent's reference, which may be the last
    // one.
    Ref<NSView> hold = Ref<NSView>::retain(view);
    if (view->superview_ == this) {
        // Already ours: moves to the front of its siblings.
        auto it = std::find(subviews_.begin(), subviews_.end(), view);
        if (it != subviews_.end()) {
            subviews_.erase(it);
        }
        // The end of the list is the front, the same order hitTest: relies on when it searches
        // backwards.
        subviews_.push_back(hold);
        return;
    }
    if (view->superview_ && view->window_ == window_) {
        // Within one window (or between two views of no window): no window hooks.
        NSView* old = view->superview_;
        auto it = std::find(old->subviews_.begin(), old->subviews_.end(), view);
        if (it != old->subviews_.end()) {
            old->subviews_.erase(it); // `hold` keeps the view
        }
        // The window pointer stays as it is, so moveTreeToWindow below finds nothing to move for
        // these views. The superview hooks still run.
        view->superview_ = nullptr;
    } else if (view->superview_ || (view->window_ && view->window_->contentView() == view)) {
        // From another window: it leaves that window before it enters this one.
        view->removeFromSuperview();
    }
    // The will hook runs before the view is linked in. The window move comes after linking, so
    // window hooks already see the new superview, and viewDidMoveToSuperview comes last.
    msgSend<void>(view, "viewWillMoveToSuperview:", static_cast<id>(this));
    subviews_.push_back(hold);
    view->superview_ = this;
    view->moveTreeToWindow(window_);
    msgSend<void>(view, "viewDidMoveToSuperview");
}

void NSView::removeFromSuperviewNow() {
    Ref<NSView> hold = Ref<NSView>::retain(this);
    if (!superview_) {
        // A window's content view has no superview, so it is removed by emptying the window's
        // content slot. A view with neither is left alone.
        if (window_ && window_->contentView() == this) {
            window_->setContentView(nullptr);
        }
        return;
    }
    msgSend<void>(this, "viewWillMoveToSuperview:", static_cast<id>(nullptr));
    NSView* super = superview_;
    auto it = std::find(super->subviews_.begin(), super->subviews_.end(), this);
    Ref<NSView> released;
    if (it != super->subviews_.end()) {
        released = std::move(*it);
        super->subviews_.erase(it);
    }
    // Cleared before the window move, so the window hooks find the view already detached. The
    // references held here last until the final hook has run.
    superview_ = nullptr;
    moveTreeToWindow(nullptr);
    msgSend<void>(this, "viewDidMoveToSuperview");
}

void NSView::setHidden(bool hidden) {
    msgSend<void>(this, "setHidden:", static_cast<BOOL>(hidden));
}

// Checks the view itself first, then each superview up to the root.
bool NSView::isHiddenOrHasHiddenAncestor() const {
    for (const NSView* v = this; v; v = v->superview_) {
        if (v->hidden_) {
            return true;
        }
    }
    return false;
}

void NSView::sendHideHooks(bool hidden) {
    // This view and every descendant that is not hidden itself.
    msgSend<void>(this, hidden ? "viewDidHide" : "viewDidUnhide");
    for (auto& sub : subviews()) {
        // A subview hidden on its own was not visible before and does not become visible now, so
        // its whole subtree is skipped. If A holds a hidden B that holds C, hiding A notifies only
        // A.
        if (!sub->hidden_) {
            sub->sendHideHooks(hidden);
        }
    }
}

void NSView::setHiddenNow(bool hidden) {
    if (hidden_ == hidden) {
        return;
    }
    // Under a hidden ancestor the flag changes, but what can be seen does not, so no hooks are
    // sent.
    const bool ancestorHidden = superview_ && superview_->isHiddenOrHasHiddenAncestor();
    hidden_ = hidden;
    if (!ancestorHidden) {
        Ref<NSView> hold = Ref<NSView>::retain(this);
        sendHideHooks(hidden);
    }
}

// Adds up the frame origins up to the root and leaves the size alone. The point (3, 4) in a view
// at (10, 5), inside a root view at (100, 50), becomes (113, 59).
NSRect NSView::convertRectToWindow(NSRect rect) const {
    for (const NSView* v = this; v; v = v->superview_) {
        rect.origin.x += v->frame_.origin.x;
        rect.origin.y += v->frame_.origin.y;
    }
    return rect;
}

NSPoint NSView::convertPointToWindow(NSPoint point) const {
    return convertRectToWindow(NSRect{point, {}}).origin;
}

// The reverse walk, subtracting each origin: (113, 59) comes back as (3, 4) in the same view.
NSPoint NSView::convertPointFromWindow(NSPoint point) const {
    for (const NSView* v = this; v; v = v->superview_) {
        point.x -= v->frame_.origin.x;
        point.y -= v->frame_.origin.y;
    }
    return point;
}

// Goes by way of window coordinates, so the result is meaningful when both views share a root. A
// null view asks for window coordinates.
NSRect NSView::convertRectToView(NSRect rect, const NSView* view) const {
    NSRect inWindow = convertRectToWindow(rect);
    if (!view) {
        return inWindow;
    }
    inWindow.origin = view->convertPointFromWindow(inWindow.origin);
    return inWindow;
}

NSRect NSView::convertRectToScreen(NSRect rect) const {
    NSRect inWindow = convertRectToWindow(rect);
    // Without a window there is no screen position to add, and the rectangle stays relative to the
    // root view.
    return window_ ? window_->convertRectToScreen(inWindow) : inWindow;
}

NSView* NSView::hitTest(NSPoint pointInSuperview) {
    return dynamic_cast<NSView*>(msgSend<id>(this, "hitTest:", pointInSuperview));
}

void NSView::detachForDealloc() {
    // Subviews that outlive this view no longer have a superview or window.
    auto subs = std::move(subviews_);
    // The list is emptied before any subview is touched, and the moved references keep the
    // subviews alive until the loop is done.
    subviews_.clear();
    for (auto& sub : subs) {
        sub->superview_ = nullptr;
        // The window pointer is cleared through the whole subtree, because nested views keep their
        // own copy of it. No hooks run here, and the links between the nested views stay intact.
        std::vector<Ref<NSView>> tree;
        sub->collectSubtree(tree);
        for (auto& v : tree) {
            v->window_ = nullptr;
        }
    }
}

} // namespace kelvarine::cocoa
