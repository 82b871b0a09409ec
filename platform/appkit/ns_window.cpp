// NSWindow and NSPanel: the window model, the on-screen order and the runtime methods.
#include "platform/appkit/ns_window.h"

#include "platform/appkit/ns_application.h"
#include "platform/appkit/ns_screen.h"
#include "platform/appkit/window_server.h"

#include <algorithm>

namespace kelvarine::cocoa {

namespace {

// Windows of the process (main thread): all that exist, those on screen front to back,
// and the key and main windows.
struct WindowList {
    // Raw pointers, not references: the constructor adds a window and the destructor takes it out,
    // so being listed here does not keep a window alive.
    std::vector<NSWindow*> all;
    // Sorted by level, highest first, and front to back within a level. The references keep an
    // on-screen window alive even when the rest of the program has dropped it.
    std::vector<Ref<NSWindow>> onScreen;
    // Neither key nor main is retained, so both must be cleared before the window they point to
    // goes away.
    NSWindow* key = nullptr;
    NSWindow* main = nullptr;
    NSInteger nextNumber = 1;
};

WindowList& windows() {
    // Never deleted, so a window destroyed during static teardown still finds a valid list.
    static WindowList* list = new WindowList(); // lives as long as the process
    return *list;
}

// Unchecked cast: self must be an NSWindow, which holds for methods registered on the NSWindow
// class and its subclasses.
NSWindow* asWindow(id self) {
    return static_cast<NSWindow*>(self);
}

bool hasChrome(NSUInteger style) {
    // Either bit is enough. A borderless window with neither cannot become key or main unless a
    // subclass overrides the answer.
    return (style & (NSWindowStyleMaskTitled | NSWindowStyleMaskResizable)) != 0;
}

} // namespace

struct NSWindowMethods {
    static id initWithContentRect(id self, SEL, NSRect content, NSUInteger style,
                                  NSUInteger backing, BOOL defer) {
        asWindow(self)->initWith(content, style, backing, defer);
        return self;
    }
    static id init(id self, SEL) {
        // Sent as a message rather than called directly, so a subclass that overrides the longer
        // initializer also takes part in a plain init.
        return msgSend<id>(self, "initWithContentRect:styleMask:backing:defer:", NSZeroRect,
                           NSUInteger{NSWindowStyleMaskTitled}, NSUInteger{NSBackingStoreBuffered},
                           BOOL{NO});
    }
    static void dealloc(id self, SEL) {
        // The window lets go of its views and of the key and main slots first, while its members
        // are still usable; the superclass's dealloc comes last.
        asWindow(self)->detachForDealloc();
        msgSendSuper<void>(self, NSWindow::classObject(), "dealloc");
    }
    static BOOL canBecomeKeyWindow(id self, SEL) { return hasChrome(asWindow(self)->styleMask_); }
    static BOOL canBecomeMainWindow(id self, SEL) {
        NSWindow* w = asWindow(self);
        // Being on screen is required here but not for key status, so a window has to be ordered
        // in before it can become main.
        return !w->isPanel_ && hasChrome(w->styleMask_) && w->onScreen_;
    }
    static BOOL panelCanBecomeMainWindow(id, SEL) { return NO; }
    static void sendEvent(id self, SEL, id event) {
        // An object that is not an NSEvent becomes null in the cast, and sendEventNow ignores
        // null.
        asWindow(self)->sendEventNow(dynamic_cast<NSEvent*>(event));
    }
    // Shared empty body for the four become/resign hooks. Overrides can call the superclass, and
    // the notifications do not depend on it because the callers post them separately.
    static void noHook(id, SEL) {}
    static void setFrameDisplay(id self, SEL, NSRect frame, BOOL display) {
        asWindow(self)->setFrameNow(frame, display);
    }
    static void orderOut(id self, SEL, id) { asWindow(self)->orderOutNow(); }
    static void orderFront(id self, SEL, id) { asWindow(self)->orderFrontNow(); }
    static void orderFrontRegardless(id self, SEL) { asWindow(self)->orderFrontNow(); }
    static void makeKeyAndOrderFront(id self, SEL, id) {
        NSWindow* w = asWindow(self);
        // Ordering in comes first because canBecomeMainWindow refuses a window that is off screen.
        // This also brings back a miniaturized window.
        w->orderFrontNow();
        w->makeKeyWindow();
        w->makeMainWindow();
    }
    static void close(id self, SEL) { asWindow(self)->closeNow(); }
    static void performClose(id self, SEL, id) {
        NSWindow* w = asWindow(self);
        // The closable bit is tested first, so the delegate is not asked about a window that has
        // no way to be closed by the user. A refusal from either test counts as a beep.
        if (!(w->styleMask_ & NSWindowStyleMaskClosable) || !w->askShouldClose()) {
            ++w->beepCount_; // the platform's alert sound
            return;
        }
        msgSend<void>(self, "close");
    }
    static void miniaturize(id self, SEL, id) { asWindow(self)->miniaturizeNow(); }
    static void deminiaturize(id self, SEL, id) { asWindow(self)->deminiaturizeNow(); }
};

Class NSWindow::classObject() {
    // Built once, on the first call. The public C++ methods send these selectors and the functions
    // registered here lead to the ...Now methods, so an override in a subclass is reached from
    // both C++ and runtime callers.
    static const Class cls =
        ClassBuilder(NSResponder::classObject(), "NSWindow")
            .cxxClass<NSWindow>()
            .method("initWithContentRect:styleMask:backing:defer:",
                    &NSWindowMethods::initWithContentRect)
            .method("init", &NSWindowMethods::init)
            .method("dealloc", &NSWindowMethods::dealloc)
            .method("canBecomeKeyWindow", &NSWindowMethods::canBecomeKeyWindow)
            .method("canBecomeMainWindow", &NSWindowMethods::canBecomeMainWindow)
            .method("sendEvent:", &NSWindowMethods::sendEvent)
            .method("becomeKeyWindow", &NSWindowMethods::noHook)
            .method("resignKeyWindow", &NSWindowMethods::noHook)
            .method("becomeMainWindow", &NSWindowMethods::noHook)
            .method("resignMainWindow", &NSWindowMethods::noHook)
            .method("setFrame:display:", &NSWindowMethods::setFrameDisplay)
            .method("orderOut:", &NSWindowMethods::orderOut)
            .method("orderFront:", &NSWindowMethods::orderFront)
            .method("orderFrontRegardless", &NSWindowMethods::orderFrontRegardless)
            .method("makeKeyAndOrderFront:", &NSWindowMethods::makeKeyAndOrderFront)
            .method("close", &NSWindowMethods::close)
            .method("performClose:", &NSWindowMethods::performClose)
            .method("miniaturize:", &NSWindowMethods::miniaturize)
            .method("deminiaturize:", &NSWindowMethods::deminiaturize)
            .build();
    return cls;
}

Class NSPanel::classObject() {
    static const Class cls =
        ClassBuilder(NSWindow::classObject(), "NSPanel")
            .cxxClass<NSPanel>()
            .method("canBecomeMainWindow", &NSWindowMethods::panelCanBecomeMainWindow)
            .build();
    return cls;
}

namespace {
// The comma expression calls both functions for their side effect, building the classes during
// static initialization instead of at first use.
const bool gRegisteredAtLoad = (NSWindow::classObject(), NSPanel::classObject(), true);
}

NSWindow::NSWindow() {
    (void)gRegisteredAtLoad;
    // Happens before any initializer runs, so allWindows() can include a window that has no number
    // or content view yet.
    windows().all.push_back(this);
}

NSWindow::~NSWindow() {
    auto& list = windows();
    // The on-screen list needs no such step: it holds a reference, so a window still in it cannot
    // get here.
    list.all.erase(std::remove(list.all.begin(), list.all.end(), this), list.all.end());
    if (list.key == this) {
        list.key = nullptr;
    }
    if (list.main == this) {
        list.main = nullptr;
    }
    // Published after the removal, so the state sent out is taken from lists that no longer
    // contain this window.
    windowServerPublish();
}

NSPanel::NSPanel() {
    // Runs after the NSWindow constructor but before any init method, so initializers already see
    // a panel.
    isPanel_ = true;
    hidesOnDeactivate_ = true;
}

Ref<NSWindow> NSWindow::create(NSRect contentRect, NSUInteger styleMask, NSUInteger backing,
                               bool defer, Class cls) {
    if (!cls) {
        cls = classObject();
    }
    // A class outside the NSWindow family gives an empty reference, and nothing is allocated.
    if (!class_isSubclassOf(cls, classObject())) {
        return {};
    }
    return allocInit<NSWindow>(cls, "initWithContentRect:styleMask:backing:defer:", contentRect,
                               styleMask, backing, static_cast<BOOL>(defer));
}

Ref<NSPanel> NSPanel::create(NSRect contentRect, NSUInteger styleMask, NSUInteger backing,
                             bool defer, Class cls) {
    if (!cls) {
        cls = classObject();
    }
    // The test is against NSPanel, so passing plain NSWindow as the class also gives an empty
    // reference.
    if (!class_isSubclassOf(cls, classObject())) {
        return {};
    }
    return allocInit<NSPanel>(cls, "initWithContentRect:styleMask:backing:defer:", contentRect,
                              styleMask, backing, static_cast<BOOL>(defer));
}

NSRect NSWindow::frameRectForContentRect(NSRect content, NSUInteger style) {
    // The origin is at the bottom left, so the title bar only adds height. Titled content of 400
    // by 300 at (100, 100) keeps its origin and width and gets a height of 300 + kTitleBarHeight.
    // With a full-size content view the bar overlaps the content and nothing is added.
    if ((style & NSWindowStyleMaskTitled) && !(style & NSWindowStyleMaskFullSizeContentView)) {
        content.size.height += kTitleBarHeight;
    }
    return content;
}

NSRect NSWindow::contentRectForFrameRect(NSRect frame, NSUInteger style) {
    if ((style & NSWindowStyleMaskTitled) && !(style & NSWindowStyleMaskFullSizeContentView)) {
        // Clamped at zero for a frame shorter than the title bar. In that case converting back
        // does not restore the original frame but gives one exactly as high as the bar.
        frame.size.height = std::max<CGFloat>(frame.size.height - kTitleBarHeight, 0);
    }
    return frame;
}

std::vector<NSWindow*> NSWindow::allWindows() {
    // A copy, so a caller can loop over it while windows are created or destroyed. The pointers
    // hold no references.
    return windows().all;
}

std::vector<NSWindow*> NSWindow::orderedWindows() {
    std::vector<NSWindow*> result;
    for (auto& w : windows().onScreen) {
        result.push_back(w.get());
    }
    return result;
}

NSWindow* NSWindow::keyWindow() {
    return windows().key;
}

NSWindow* NSWindow::mainWindow() {
    return windows().main;
}

NSWindow* NSWindow::windowAtScreenPoint(NSPoint point) {
    for (auto& w : windows().onScreen) {
        // The list runs front to back, so the first match is the topmost window. A window that
        // ignores mouse events is skipped and the point falls through to whatever lies behind it.
        if (!w->ignoresMouseEvents_ && NSPointInRect(point, w->frame_)) {
            return w.get();
        }
    }
    return nullptr;
}

void NSWindow::initWith(NSRect contentRect, NSUInteger style, NSUInteger backing, bool defer) {
    styleMask_ = style;
    backing_ = backing;
    deferred_ = defer;
    // Negative sizes become zero before the frame is derived, so a titled window is never lower
    // than its title bar here.
    contentRect.size.width = std::max<CGFloat>(contentRect.size.width, 0);
    contentRect.size.height = std::max<CGFloat>(contentRect.size.height, 0);
    frame_ = frameRectForContentRect(contentRect, style);
    // Numbers only count up, so a closed window's number is not handed out again.
    windowNumber_ = windows().nextNumber++;
    backgroundColor_ = NSColor::windowBackgroundColor();
    // A new window comes with an empty content view of its content size.
    auto view = NSView::create(NSMakeRect(0, 0, contentRect.size.width, contentRect.size.height));
    contentView_ = view;
    // The view is stored as the content view before its tree is told about the window, so window
    // hooks that run during the move already find it in place.
    view->moveTreeToWindow(this);
}

void NSWindow::setFrame(NSRect frame, bool display) {
    msgSend<void>(this, "setFrame:display:", frame, static_cast<BOOL>(display));
}

void NSWindow::setFrameOrigin(NSPoint origin) {
    setFrame(NSRect{origin, frame_.size}, false);
}

void NSWindow::setFrameTopLeftPoint(NSPoint topLeft) {
    // Turns the top edge into a bottom-left origin: with a top of 800 and a height of 300, the
    // origin's y is 500.
    setFrame(NSMakeRect(topLeft.x, topLeft.y - frame_.size.height, frame_.size.width,
                        frame_.size.height),
             false);
}

// Grows or shrinks the window downward. For a borderless window at y 100 with height 300 the top
// is 400, so a new height of 200 moves the origin to y 200. Such a change can therefore post both
// the move and the resize notification.
void NSWindow::setContentSize(NSSize size) {
    NSRect content = contentRect();
    content.size = size;
    NSRect frame = frameRectForContentRect(content, styleMask_);
    // The top edge stays where it is.
    frame.origin.y = NSMaxY(frame_) - frame.size.height;
    setFrame(frame, true);
}

void NSWindow::setFrameNow(NSRect frame, bool display) {
    frame.size.width = std::max<CGFloat>(frame.size.width, 0);
    frame.size.height = std::max<CGFloat>(frame.size.height, 0);
    // Counted even when the frame turns out to be unchanged and nothing else happens.
    if (display) {
        ++displayCount_;
    }
    if (frame == frame_) {
        return;
    }
    // Handlers called below may drop the last outside reference; this one keeps the window valid
    // until the method returns.
    Ref<NSWindow> hold = Ref<NSWindow>::retain(this);
    // Both comparisons need the old frame, so they come before the assignment.
    const bool moved = !(frame.origin == frame_.origin);
    const bool resized = !(frame.size == frame_.size);
    frame_ = frame;
    windowServerPublish();
    // The content view is resized before anything is posted, so handlers of the notifications see
    // the new layout.
    if (resized && contentView_) {
        const NSRect content = contentRect();
        contentView_->setFrame(NSMakeRect(0, 0, content.size.width, content.size.height));
    }
    if (moved) {
        post(NSWindowDidMoveNotification, "windowDidMove:");
    }
    if (resized) {
        post(NSWindowDidResizeNotification, "windowDidResize:");
    }
}

void NSWindow::setContentView(NSView* view) {
    if (view == contentView_.get()) {
        return;
    }
    Ref<NSWindow> hold = Ref<NSWindow>::retain(this);
    // Taking the view out of its old superview or window can release the last other reference to
    // it, so it is held from here on.
    Ref<NSView> incoming = Ref<NSView>::retain(view);
    if (Ref<NSView> old = contentView_) {
        // Cleared before the old tree is moved out, so its window hooks no longer find it as the
        // content view. The local reference keeps the old view alive through those hooks.
        contentView_ = nullptr;
        old->moveTreeToWindow(nullptr);
    }
    // A null view is allowed and leaves the window without a content view, which is why other
    // methods test contentView_ before using it.
    if (!incoming) {
        return;
    }
    // A view has one place at a time: it leaves its superview, or, if it is another window's
    // content view, that window gives it up.
    if (incoming->superview()) {
        incoming->removeFromSuperview();
    } else if (NSWindow* other = incoming->window(); other && other->contentView() == view) {
        other->setContentView(nullptr);
    }
    const NSRect content = contentRect();
    // Sized before it enters the window, so the window hooks already see the final frame.
    incoming->setFrame(NSMakeRect(0, 0, content.size.width, content.size.height));
    contentView_ = incoming;
    incoming->moveTreeToWindow(this);
}

void NSWindow::setLevel(NSInteger level) {
    if (level == level_) {
        return;
    }
    level_ = level;
    if (onScreen_) {
        // Puts the window at the front of its new level. An off-screen window only records the
        // level, which is used when it is next ordered in.
        insertOnScreen(true);
    }
    windowServerPublish();
}

void NSWindow::setStyleMask(NSUInteger mask) {
    // The frame stays as it is and the content area changes instead: removing the title bar from a
    // window makes the content view kTitleBarHeight higher.
    styleMask_ = mask;
    if (contentView_) {
        const NSRect content = contentRect();
        contentView_->setFrame(NSMakeRect(0, 0, content.size.width, content.size.height));
    }
}

void NSWindow::setTitle(const std::string& title) {
    title_ = title;
    windowServerPublish();
}

void NSWindow::setBackgroundColor(NSColor* color) {
    backgroundColor_ = Ref<NSColor>::retain(color);
}

id NSWindow::delegate() const {
    // The delegate is held weakly, so this gives null once it is gone. The returned pointer
    // carries no reference.
    return delegate_.lock().get();
}

void NSWindow::setDelegate(id delegate) {
    delegate_ = WeakRef<objc_object>(delegate);
}

NSScreen* NSWindow::screen() const {
    return NSScreen::mainScreen();
}

bool NSWindow::canBecomeKeyWindow() {
    return msgSend<BOOL>(this, "canBecomeKeyWindow");
}

bool NSWindow::canBecomeMainWindow() {
    return msgSend<BOOL>(this, "canBecomeMainWindow");
}

void NSWindow::insertOnScreen(bool front) {
    auto& list = windows().onScreen;
    // Erasing the old entry may drop the last reference; this one carries the window over to its
    // new place.
    Ref<NSWindow> self = Ref<NSWindow>::retain(this);
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    // Taken after the erase, which would have invalidated an earlier iterator.
    auto pos = list.begin();
    if (front) {
        // In front of every window of its level and below.
        while (pos != list.end() && (*pos)->level_ > level_) {
            ++pos;
        }
    } else {
        // Windows of the same level are passed too. With levels 3, 0, 0 on screen, a level 0
        // window goes to index 1 when ordered front and to index 3 when ordered back.
        while (pos != list.end() && (*pos)->level_ >= level_) {
            ++pos;
        }
    }
    list.insert(pos, self);
    windowServerPublish();
}

void NSWindow::removeFromScreen() {
    auto& list = windows().onScreen;
    auto it = std::find(list.begin(), list.end(), this);
    if (it != list.end()) {
        // Moving the reference out first means a dealloc it triggers runs after the erase has
        // finished, not while the list is being changed.
        Ref<NSWindow> released = std::move(*it); // released at the end of this scope
        list.erase(it);
    }
    windowServerPublish();
}

void NSWindow::orderOut() {
    msgSend<void>(this, "orderOut:", static_cast<id>(nullptr));
}

void NSWindow::orderFront() {
    msgSend<void>(this, "orderFront:", static_cast<id>(nullptr));
}

void NSWindow::orderFrontRegardless() {
    msgSend<void>(this, "orderFrontRegardless");
}

void NSWindow::orderBack() {
    Ref<NSWindow> hold = Ref<NSWindow>::retain(this);
    // Read before the flag is set: only a window that was off screen posts the occlusion change, a
    // mere reordering does not.
    const bool wasVisible = onScreen_;
    insertOnScreen(false);
    onScreen_ = true;
    closed_ = false;
    if (!wasVisible) {
        post(NSWindowDidChangeOcclusionStateNotification, "windowDidChangeOcclusionState:");
    }
}

void NSWindow::makeKeyAndOrderFront() {
    msgSend<void>(this, "makeKeyAndOrderFront:", static_cast<id>(nullptr));
}

void NSWindow::orderFrontNow() {
    Ref<NSWindow> hold = Ref<NSWindow>::retain(this);
    // Deminiaturizing already inserts the window in front and posts its own notifications, so
    // nothing is left to do here.
    if (miniaturized_) {
        deminiaturizeNow();
        return;
    }
    const bool wasVisible = onScreen_;
    insertOnScreen(true);
    onScreen_ = true;
    // A closed window is only off screen, not destroyed, and ordering it in again reopens it.
    closed_ = false;
    hiddenByDeactivation_ = false;
    if (!wasVisible) {
        post(NSWindowDidChangeOcclusionStateNotification, "windowDidChangeOcclusionState:");
    }
}

void NSWindow::orderOutNow() {
    Ref<NSWindow> hold = Ref<NSWindow>::retain(this);
    // Cleared even for a window that is off screen, so ordering out a miniaturized window makes a
    // later deminiaturize do nothing.
    miniaturized_ = false;
    hiddenByDeactivation_ = false;
    if (!onScreen_) {
        return;
    }
    removeFromScreen();
    // Set before key and main are given up, so the resign hooks already see the window as off
    // screen and the default check no longer lets it become main.
    onScreen_ = false;
    loseKeyAndMain();
    post(NSWindowDidChangeOcclusionStateNotification, "windowDidChangeOcclusionState:");
}

// Gives up key and then main status without choosing a successor; both slots stay empty until some
// window claims them. Callers must hold the window, since the hooks and handlers may release it.
void NSWindow::loseKeyAndMain() {
    auto& list = windows();
    if (list.key == this) {
        // The hook runs while keyWindow() still gives this window; the notification follows once
        // the slot is empty.
        msgSend<void>(this, "resignKeyWindow");
        list.key = nullptr;
        post(NSWindowDidResignKeyNotification, "windowDidResignKey:");
    }
    if (list.main == this) {
        msgSend<void>(this, "resignMainWindow");
        list.main = nullptr;
        post(NSWindowDidResignMainNotification, "windowDidResignMain:");
    }
}

void NSWindow::makeKeyWindow() {
    auto& list = windows();
    // Asks through the runtime, so a subclass can refuse or allow key status. A window that is
    // already key posts nothing again.
    if (list.key == this || !canBecomeKeyWindow()) {
        return;
    }
    Ref<NSWindow> hold = Ref<NSWindow>::retain(this);
    // The old key window finishes resigning before this one takes over, so during its resign
    // notification there is no key window at all.
    if (NSWindow* old = list.key) {
        Ref<NSWindow> holdOld = Ref<NSWindow>::retain(old);
        msgSend<void>(old, "resignKeyWindow");
        list.key = nullptr;
        old->post(NSWindowDidResignKeyNotification, "windowDidResignKey:");
    }
    list.key = this;
    msgSend<void>(this, "becomeKeyWindow");
    post(NSWindowDidBecomeKeyNotification, "windowDidBecomeKey:");
}

void NSWindow::makeMainWindow() {
    auto& list = windows();
    if (list.main == this || !canBecomeMainWindow()) {
        return;
    }
    Ref<NSWindow> hold = Ref<NSWindow>::retain(this);
    // Same sequence as for the key window. The two slots are independent, so one window can be key
    // while another is main.
    if (NSWindow* old = list.main) {
        Ref<NSWindow> holdOld = Ref<NSWindow>::retain(old);
        msgSend<void>(old, "resignMainWindow");
        list.main = nullptr;
        old->post(NSWindowDidResignMainNotification, "windowDidResignMain:");
    }
    list.main = this;
    msgSend<void>(this, "becomeMainWindow");
    post(NSWindowDidBecomeMainNotification, "windowDidBecomeMain:");
}

void NSWindow::close() {
    msgSend<void>(this, "close");
}

void NSWindow::closeNow() {
    Ref<NSWindow> hold = Ref<NSWindow>::retain(this);
    // Posted first, while the window is still on screen and may still be key, so handlers can look
    // at its state before it goes. The resign and occlusion notifications follow from orderOutNow.
    post(NSWindowWillCloseNotification, "windowWillClose:");
    orderOutNow();
    closed_ = true;
}

void NSWindow::performClose() {
    msgSend<void>(this, "performClose:", static_cast<id>(nullptr));
}

bool NSWindow::askShouldClose() {
    Ref<NSWindow> hold = Ref<NSWindow>::retain(this);
    StrongId d = delegate_.lock();
    // The delegate's answer wins. Only without a delegate method is the window's own one asked,
    // and if neither exists closing is allowed.
    if (d && respondsToSelector(d.get(), "windowShouldClose:")) {
        return msgSend<BOOL>(d.get(), "windowShouldClose:", static_cast<id>(this));
    }
    if (respondsToSelector(this, "windowShouldClose:")) {
        return msgSend<BOOL>(this, "windowShouldClose:", static_cast<id>(this));
    }
    return true;
}

bool NSWindow::requestClose() {
    Ref<NSWindow> hold = Ref<NSWindow>::retain(this);
    // Unlike performClose:, this does not look at the closable bit and does not count a beep; the
    // caller learns of a refusal from the result.
    if (!askShouldClose()) {
        return false;
    }
    close();
    return true;
}

void NSWindow::miniaturize() {
    msgSend<void>(this, "miniaturize:", static_cast<id>(nullptr));
}

void NSWindow::deminiaturize() {
    msgSend<void>(this, "deminiaturize:", static_cast<id>(nullptr));
}

void NSWindow::miniaturizeNow() {
    // Only a window on screen can be miniaturized, so a closed or ordered-out one is left alone.
    if (miniaturized_ || !onScreen_) {
        return;
    }
    Ref<NSWindow> hold = Ref<NSWindow>::retain(this);
    removeFromScreen();
    onScreen_ = false;
    miniaturized_ = true;
    loseKeyAndMain();
    post(NSWindowDidMiniaturizeNotification, "windowDidMiniaturize:");
    post(NSWindowDidChangeOcclusionStateNotification, "windowDidChangeOcclusionState:");
}

void NSWindow::deminiaturizeNow() {
    if (!miniaturized_) {
        return;
    }
    Ref<NSWindow> hold = Ref<NSWindow>::retain(this);
    miniaturized_ = false;
    // Comes back at the front of its level but does not become key or main by itself.
    insertOnScreen(true);
    onScreen_ = true;
    post(NSWindowDidDeminiaturizeNotification, "windowDidDeminiaturize:");
    post(NSWindowDidChangeOcclusionStateNotification, "windowDidChangeOcclusionState:");
}

void NSWindow::sendEvent(NSEvent* event) {
    msgSend<void>(this, "sendEvent:", static_cast<id>(event));
}

void NSWindow::sendEventNow(NSEvent* event) {
    if (!event) {
        return;
    }
    Ref<NSWindow> hold = Ref<NSWindow>::retain(this);
    // Counts events of all types, although only mouse-down events have an effect below.
    ++eventCount_;
    if (!isMouseDownEventType(event->type())) {
        return;
    }
    const bool nonactivating = (styleMask_ & NSWindowStyleMaskNonactivatingPanel) != 0;
    // A click in a nonactivating panel leaves the application's state and the window order alone,
    // but can still make the panel key.
    if (!nonactivating) {
        // A click activates the application and brings its window to the front.
        if (NSApp && !NSApp->isActive()) {
            NSApp->activate();
        }
        orderFrontNow();
    }
    auto* panel = dynamic_cast<NSPanel*>(this);
    if (!(panel && panel->becomesKeyOnlyIfNeeded())) {
        makeKeyWindow();
    }
    // Other mouse buttons do not reach the views. The content view has no superview, so the
    // event's window coordinates serve as the superview coordinates that hitTest expects.
    if (event->type() == NSEventTypeLeftMouseDown && contentView_) {
        if (NSView* hit = contentView_->hitTest(event->locationInWindow())) {
            msgSend<void>(static_cast<id>(hit), "mouseDown:", static_cast<id>(event));
        }
    }
}

NSRect NSWindow::convertRectToScreen(NSRect rect) const {
    // Window coordinates start at the bottom left of the content area: with the content at (100,
    // 50), a rectangle at (10, 20) lands at (110, 70) on the screen.
    const NSRect content = contentRect();
    return NSOffsetRect(rect, content.origin.x, content.origin.y);
}

NSRect NSWindow::convertRectFromScreen(NSRect rect) const {
    const NSRect content = contentRect();
    return NSOffsetRect(rect, -content.origin.x, -content.origin.y);
}

NSPoint NSWindow::convertPointToScreen(NSPoint point) const {
    // Converted as the origin of an empty rectangle, so points and rectangles share one rule.
    return convertRectToScreen(NSRect{point, {}}).origin;
}

NSPoint NSWindow::convertPointFromScreen(NSPoint point) const {
    return convertRectFromScreen(NSRect{point, {}}).origin;
}

void NSWindow::post(const char* name, const char* delegateSelector) {
    Ref<NSWindow> hold = Ref<NSWindow>::retain(this);
    auto note = NSNotification::make(name, this);
    // The delegate hears first, then the notification center's observers, both with the same
    // notification object. The method is optional, and the strong reference keeps the delegate
    // alive during the call.
    if (StrongId d = delegate_.lock()) {
        if (respondsToSelector(d.get(), delegateSelector)) {
            msgSend<void>(d.get(), delegateSelector, static_cast<id>(note.get()));
        }
    }
    NSNotificationCenter::defaultCenter()->postNotification(note.get());
}

void NSWindow::detachForDealloc() {
    auto& list = windows();
    // Clears the slots directly instead of through loseKeyAndMain: that would send hooks and post
    // notifications with a window that is already being deallocated.
    if (list.key == this) {
        list.key = nullptr;
    }
    if (list.main == this) {
        list.main = nullptr;
    }
    if (Ref<NSView> view = std::move(contentView_)) {
        // Views can outlive the window if someone else holds them, and they point to it without a
        // reference, so the whole tree must be told that it has no window.
        view->moveTreeToWindow(nullptr);
    }
}

void NSPanel::setFloatingPanel(bool on) {
    floatingPanel_ = on;
    // Replaces whatever level was set before, also when floating is turned off, and reorders the
    // panel at once if it is on screen.
    setLevel(on ? NSFloatingWindowLevel : NSNormalWindowLevel);
}

} // namespace kelvarine::cocoa
