// The editor dock view: placeholder, helper classes, observers and the sync decision.
#include "plugins/common/dock_view_controller.h"

#include "core/editor_size.h"
#include "core/host_launch.h"
#include "platform/appkit/appkit.h"
#include "platform/dispatch/main_queue.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <unistd.h>
#include <unordered_map>

namespace kelvarine {

using namespace cocoa;
using namespace objc;

// Turns AppKit events around a placeholder view in the DAW's window into calls of one sync
// callback, which says where a panel belongs and whether it shows. Attach builds the placeholder
// and a helper object and registers both addresses to one shared DockImpl; view hooks,
// notifications and buttons find the attachment through their self, and most end in performSync,
// which skips reports that would change nothing. Detach unregisters both objects, so whatever
// arrives later finds no attachment. Only the address map has a lock; the rest relies on the main
// thread. Attachments are held by shared pointer because a callback may detach midway.
struct DockImpl {
    // Weak: the controller's view_ and the superview own the placeholder. Once this is reset or
    // expired, performSync does nothing.
    WeakRef<NSView> view;
    WeakRef<NSWindow> window; // the window whose notifications are observed
    Ref<NSTextField> titleLabel;
    Ref<NSTextField> statusLabel;
    Ref<NSButton> showButton;
    Ref<NSButton> restartButton;
    // Owned here and by the controller, because neither a notification centre nor a button retains
    // its observer or target.
    StrongId helper;
    int32_t hostPid = 0;
    DockViewController::SyncFunction sync;
    DockViewController::RestartFunction restart;
    NSRect lastRect{};
    bool lastShow = false;
    int32_t lastLevel = 0;
    // False until a sync has been reported, so the zero rectangle and hidden state above are not
    // mistaken for something already sent.
    bool haveLast = false;
    // Incremented by every sync attempt, the window-close action and the resign-active
    // action; a delayed re-sync runs only while it is unchanged.
    uint64_t generation = 0;
    // Cleared by detach: deferred blocks that outlive the attachment do nothing.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
};

namespace {

// The address that makes this image's class names unique.
char gTagSymbol = 0;

std::mutex gDockMtx;
// An attachment has two entries, one for the placeholder and one for the helper, and lives at
// least until both are erased. The keys are bare addresses: an entry must go before its object is
// freed, or a new object at that address would find the old attachment.
std::unordered_map<const void*, std::shared_ptr<DockImpl>>* gObjToImpl = nullptr; // gDockMtx

Class gViewCls = nullptr;
Class gHelperCls = nullptr;
std::once_flag gClassesOnce;

// Call with gDockMtx held; the lock also covers the creation of the map on first use.
std::unordered_map<const void*, std::shared_ptr<DockImpl>>& objToImplLocked() {
    if (!gObjToImpl) {
        // Lives as long as the image, as the classes whose objects it maps.
        gObjToImpl = new std::unordered_map<const void*, std::shared_ptr<DockImpl>>();
        gObjToImpl->max_load_factor(1.0f);
    }
    return *gObjToImpl;
}

void registerObj(const void* object, const std::shared_ptr<DockImpl>& impl) {
    std::lock_guard<std::mutex> lock(gDockMtx);
    objToImplLocked()[object] = impl;
}

void unregisterObj(const void* object) {
    std::lock_guard<std::mutex> lock(gDockMtx);
    objToImplLocked().erase(object);
}

// The caller gets its own strong reference and the lock is released on return. Callbacks can
// therefore register or unregister objects without deadlocking on the non-recursive mutex.
std::shared_ptr<DockImpl> implFor(const void* object) {
    std::lock_guard<std::mutex> lock(gDockMtx);
    auto& map = objToImplLocked();
    auto it = map.find(object);
    return it == map.end() ? nullptr : it->second;
}

// Window notifications and the helper action each one triggers.
struct WindowObservation {
    const char* name;
    const char* action;
};
// Observers are added and removed by walking this one table, so the two stay in step.
// Miniaturizing and occlusion changes report the state without asking for the panel to come to the
// front.
constexpr WindowObservation kWindowObservations[] = {
    {NSWindowDidMoveNotification, "klOnRaiseSync:"},
    {NSWindowDidResizeNotification, "klOnRaiseSync:"},
    {NSWindowDidMiniaturizeNotification, "klOnSync:"},
    {NSWindowDidDeminiaturizeNotification, "klOnRaiseSync:"},
    {NSWindowDidBecomeKeyNotification, "klOnRaiseSync:"},
    {NSWindowDidBecomeMainNotification, "klOnRaiseSync:"},
    {NSWindowDidChangeOcclusionStateNotification, "klOnSync:"},
    {NSWindowWillCloseNotification, "klOnWindowClose:"},
};

// Observes the placeholder's current window instead of the one observed so far.
void updateWindowObservers(DockImpl& impl, NSView* view) {
    NSWindow* current = view->window();
    const bool oldGone = impl.window.expired();
    // An equal address is not enough: a new window may have been allocated where a freed one was.
    // The expired weak reference tells the two apart and forces the observers to be added again.
    if (impl.window.address() == current && (current == nullptr || !oldGone)) {
        return;
    }
    NSNotificationCenter* center = NSNotificationCenter::defaultCenter();
    if (const void* old = impl.window.address()) {
        // By address: the old window may be gone already.
        auto* oldId = static_cast<id>(const_cast<void*>(old));
        for (const auto& o : kWindowObservations) {
            center->removeObserver(impl.helper.get(), o.name, oldId);
        }
    }
    impl.window = WeakRef<NSWindow>(current);
    if (!current) {
        return;
    }
    for (const auto& o : kWindowObservations) {
        center->addObserver(impl.helper.get(), o.action, o.name, current);
    }
}

// The DAW itself, this process, the host application or the host process is in front.
bool frontApplicationCounts(int32_t hostPid) {
    if (NSApp && NSApp->isActive()) {
        return true;
    }
    // Reached when this process is not the active application, which is also the case while the
    // user works in the host's panel.
    NSRunningApplication* front = NSWorkspace::sharedWorkspace()->frontmostApplication();
    if (!front) {
        return false;
    }
    // The check for a positive hostPid keeps an unset 0 from matching, and also -1, which AppKit
    // reports for an application without a process id.
    return front->processIdentifier() == ::getpid() ||
           front->bundleIdentifier() == kHostBundleIdentifier ||
           (hostPid > 0 && front->processIdentifier() == hostPid);
}

// Reports the placeholder's current state. Without force or raise, an unchanged state is not sent
// again; a raise is sent each time because it is a request, not a state.
void performSync(DockImpl& impl, bool raise, bool force) {
    if (!impl.sync) {
        return;
    }
    Ref<NSView> view = impl.view.lock();
    if (!view) {
        return;
    }
    // Counted before the checks for change, so even a sync that reports nothing cancels a pending
    // delayed one: the state has just been judged afresh.
    ++impl.generation;
    // Done on each sync because the DAW may have moved the placeholder to another window, or taken
    // it out of one, since the last.
    updateWindowObservers(impl, view.get());
    NSWindow* window = view->window();
    if (!window) {
        // Without a window there is no rectangle to convert, so a single hide is sent. Further
        // syncs stop here, even forced ones, until a window is back.
        if (impl.haveLast && !impl.lastShow) {
            return; // already hidden
        }
        impl.haveLast = true;
        impl.lastShow = false;
        impl.sync(0, 0, 0, 0, false, false, 0);
        return;
    }
    const bool windowShows =
        window->isVisible() && !window->isMiniaturized() && !view->isHiddenOrHasHiddenAncestor();
    const bool show = frontApplicationCounts(impl.hostPid) && windowShows;
    // One level above the DAW's window and at least 4: a window at level 0 gives max(0, 3) + 1 =
    // 4, one at level 8 gives 9.
    const int32_t level = static_cast<int32_t>(std::max<NSInteger>(window->level(), 3) + 1);
    const NSRect rect = window->convertRectToScreen(view->convertRectToWindow(view->bounds()));
    if (!force && impl.haveLast && rect == impl.lastRect && show == impl.lastShow &&
        level == impl.lastLevel && !raise) {
        return;
    }
    // Stored before the callback runs, so that a sync set off from inside it compares with this
    // report and not with the one before.
    impl.lastRect = rect;
    impl.lastShow = show;
    impl.lastLevel = level;
    impl.haveLast = true;
    impl.sync(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height, show, raise, level);
}

// Runs a sync for the attachment of `object` (the placeholder or the helper), if any. The
// attachment is held for the whole call, so the callback may detach it.
void syncFor(id object, bool raise, bool force) {
    if (std::shared_ptr<DockImpl> impl = implFor(object)) {
        performSync(*impl, raise, force);
    }
}

// A deferred sync: runs only while the attachment lives, the placeholder exists and is still
// registered to it, and (when given) the generation is unchanged.
void deferSync(const std::shared_ptr<DockImpl>& impl, NSView* view, dispatch::Duration delay,
               bool raise, bool force, bool checkGeneration) {
    // Only weak references go into the block, so a pending one does not prolong the attachment or
    // the placeholder.
    std::weak_ptr<DockImpl> weakImpl = impl;
    std::shared_ptr<std::atomic<bool>> alive = impl->alive;
    WeakRef<NSView> weakView(view);
    const uint64_t generation = impl->generation;
    auto block = [=] {
        // Tested besides the weak pointer, because a callback still on the stack can keep a
        // detached attachment alive.
        if (!alive->load()) {
            return;
        }
        std::shared_ptr<DockImpl> live = weakImpl.lock();
        Ref<NSView> placeholder = weakView.lock();
        if (!live || !placeholder || implFor(placeholder.get()) != live) {
            return;
        }
        if (checkGeneration && live->generation != generation) {
            return;
        }
        performSync(*live, raise, force);
    };
    if (delay > dispatch::Duration::zero()) {
        dispatch::MainQueue::shared().after(delay, std::move(block));
    } else {
        dispatch::MainQueue::shared().async(std::move(block));
    }
}

// Placeholder methods: the superclass's, then a sync.
void placeholderHook(id self, SEL cmd) {
    // Names gViewCls instead of asking self for its class: on an instance of a run-time subclass,
    // the latter would lead back to this method.
    msgSendSuper<void>(self, gViewCls, cmd);
    syncFor(self, false, false);
}

// Helper actions.
void onSync(id self, SEL, id) {
    syncFor(self, false, false);
}

void onRaiseSync(id self, SEL, id) {
    syncFor(self, true, false);
}

void onResignActive(id self, SEL, id) {
    std::shared_ptr<DockImpl> impl = implFor(self);
    if (!impl) {
        return;
    }
    Ref<NSView> view = impl->view.lock();
    // Raised before deferSync records it, so a newer resign replaces an older one. With resigns at
    // 0 and 50 ms, the block due at 80 ms finds the number changed and does nothing, and the one
    // due at 130 ms decides.
    ++impl->generation;
    if (view) {
        deferSync(impl, view.get(), std::chrono::milliseconds(kDockResignActiveDelayMs), false,
                  false, true);
    }
}

// Sends the hide directly. The notification comes before the window closes, so performSync could
// still find it visible and report the panel as shown.
void onWindowClose(id self, SEL, id) {
    std::shared_ptr<DockImpl> impl = implFor(self);
    if (!impl) {
        return;
    }
    // Cancels a delayed sync from an earlier resign, which might otherwise show the panel again.
    ++impl->generation;
    impl->lastShow = false;
    if (impl->sync) {
        impl->sync(0, 0, 0, 0, false, false, 0);
    }
}

// Raises and forces, yet performSync still works out the visibility itself.
void onBringFront(id self, SEL, id) {
    syncFor(self, true, true);
}

void onRestart(id self, SEL, id) {
    std::shared_ptr<DockImpl> impl = implFor(self);
    if (!impl || !impl->restart) {
        return;
    }
    // Runs from a copy: the restart usually detaches the view whose button called it.
    DockViewController::RestartFunction restart = impl->restart;
    // The copy is all the call needs, so this action does not keep the attachment alive while the
    // restart runs.
    impl.reset();
    restart();
}

void ensureRuntimeClasses() {
    std::call_once(gClassesOnce, [] {
        // The methods live in this image: it must never be unloaded while the classes exist.
        pinCurrentBundleForObjC(&gTagSymbol);
        char name[64];
        std::snprintf(name, sizeof name, "KLPlaceholderView_%p", static_cast<void*>(&gTagSymbol));
        gViewCls = ClassBuilder(NSView::classObject(), name)
                       .method("viewDidMoveToWindow", &placeholderHook)
                       .method("viewDidHide", &placeholderHook)
                       .method("viewDidUnhide", &placeholderHook)
                       .build();
        // A class already registered under this name makes the build fail; the existing one is
        // then used.
        if (!gViewCls) {
            gViewCls = objc_lookUpClass(name);
        }
        std::snprintf(name, sizeof name, "KLDockHelper_%p", static_cast<void*>(&gTagSymbol));
        gHelperCls = ClassBuilder(NSObject::classObject(), name)
                         .method("klOnSync:", &onSync)
                         .method("klOnRaiseSync:", &onRaiseSync)
                         .method("klOnResignActive:", &onResignActive)
                         .method("klOnWindowClose:", &onWindowClose)
                         .method("klOnBringFront:", &onBringFront)
                         .method("klOnRestart:", &onRestart)
                         .build();
        if (!gHelperCls) {
            gHelperCls = objc_lookUpClass(name);
        }
    });
}

Ref<NSTextField> makeLabel(const std::string& text, CGFloat size, NSFontWeight weight,
                           NSColor* color) {
    Ref<NSTextField> label = NSTextField::labelWithString(text);
    label->setFont(NSFont::systemFontOfSize(size, weight).get());
    label->setTextColor(color);
    label->setAlignment(NSTextAlignmentCenter);
    // Without this, AppKit would derive constraints from the autoresizing mask, and they would
    // conflict with those set in attach.
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    return label;
}

Ref<NSButton> makeButton(const char* title, id helper, const char* action) {
    Ref<NSButton> button = NSButton::buttonWithTitle(title, helper, action);
    button->setBezelStyle(NSBezelStyleRounded);
    button->setTranslatesAutoresizingMaskIntoConstraints(false);
    return button;
}

} // namespace

Class dockPlaceholderClass() {
    ensureRuntimeClasses();
    return gViewCls;
}

Class dockHelperClass() {
    ensureRuntimeClasses();
    return gHelperCls;
}

DockViewController::~DockViewController() {
    detach();
    view_ = nullptr;
    helper_ = nullptr;
}

NSView* DockViewController::view() const {
    return dynamic_cast<NSView*>(view_.get());
}

void DockViewController::attach(void* parentView, int width, int height, int hostPid,
                                const std::string& title, SyncFunction sync,
                                RestartFunction restart) {
    AutoreleaseScope pool;
    // Comes before the parent is checked, so a call with an unusable parent still ends the
    // previous attachment.
    detach();
    auto* parent = dynamic_cast<NSView*>(static_cast<objc_object*>(parentView));
    if (!parent) {
        return;
    }
    ensureRuntimeClasses();

    const NSRect parentBounds = parent->bounds();
    // The parent's size is taken first and the minimum applied to the result: a width of 0 in a
    // parent 60 wide becomes 60, then the fallback of 400.
    if (width <= 0) {
        width = static_cast<int>(parentBounds.size.width);
    }
    if (height <= 0) {
        height = static_cast<int>(parentBounds.size.height);
    }
    if (width < kMinEditorWidth) {
        width = kFallbackWindowWidth;
    }
    if (height < kMinEditorHeight) {
        height = kFallbackWindowHeight;
    }

    auto impl = std::make_shared<DockImpl>();
    impl->hostPid = hostPid;
    impl->sync = std::move(sync);
    impl->restart = std::move(restart);

    Ref<NSView> placeholder = NSView::create(NSMakeRect(0, 0, width, height), gViewCls);
    placeholder->setWantsLayer(true);
    placeholder->setLayerBackgroundColor(
        NSColor::colorWithCalibratedRed(0.11, 0.12, 0.14, 1.0).get());
    placeholder->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    // The frame notification observed below is posted only with this set.
    placeholder->setPostsFrameChangedNotifications(true);

    StrongId helper = newInstance(gHelperCls);

    impl->titleLabel = makeLabel(title, 14, NSFontWeightSemibold, NSColor::whiteColor().get());
    impl->statusLabel =
        makeLabel(kDockBridgedText, 11, NSFontWeightRegular, NSColor::secondaryLabelColor().get());
    impl->showButton = makeButton(kDockShowButtonTitle, helper.get(), "klOnBringFront:");
    impl->restartButton = makeButton(kDockRestartButtonTitle, helper.get(), "klOnRestart:");
    impl->restartButton->setHidden(true);
    NSView* elements[] = {impl->titleLabel.get(), impl->statusLabel.get(), impl->showButton.get(),
                          impl->restartButton.get()};
    // The elements must be in the placeholder before the constraints are activated, since AppKit
    // raises an exception for anchors without a common ancestor.
    for (NSView* element : elements) {
        placeholder->addSubview(element);
    }
    // Layout space: y grows downwards, so "above the centre" is a negative offset.
    NSLayoutConstraint::activateConstraints({
        impl->titleLabel->centerXAnchor()->constraintEqualToAnchor(
            placeholder->centerXAnchor().get()),
        impl->titleLabel->centerYAnchor()->constraintEqualToAnchor(
            placeholder->centerYAnchor().get(), -40),
        impl->statusLabel->centerXAnchor()->constraintEqualToAnchor(
            placeholder->centerXAnchor().get()),
        impl->statusLabel->topAnchor()->constraintEqualToAnchor(
            impl->titleLabel->bottomAnchor().get(), 4),
        impl->showButton->centerXAnchor()->constraintEqualToAnchor(
            placeholder->centerXAnchor().get()),
        impl->showButton->topAnchor()->constraintEqualToAnchor(
            impl->statusLabel->bottomAnchor().get(), 14),
        impl->restartButton->centerXAnchor()->constraintEqualToAnchor(
            placeholder->centerXAnchor().get()),
        impl->restartButton->topAnchor()->constraintEqualToAnchor(
            impl->showButton->bottomAnchor().get(), 8),
    });

    impl->view = WeakRef<NSView>(placeholder);
    impl->helper = helper;
    // Must precede addSubview, which runs viewDidMoveToWindow: the hook finds the attachment only
    // if it is registered. Hooks arrive with the placeholder as self, notifications and button
    // actions with the helper.
    registerObj(placeholder.get(), impl);
    registerObj(helper.get(), impl);

    NSNotificationCenter* center = NSNotificationCenter::defaultCenter();
    center->addObserver(helper.get(), "klOnRaiseSync:", NSViewFrameDidChangeNotification,
                        placeholder.get());
    center->addObserver(helper.get(), "klOnRaiseSync:", NSApplicationDidBecomeActiveNotification,
                        nullptr);
    center->addObserver(helper.get(), "klOnResignActive:", NSApplicationDidResignActiveNotification,
                        nullptr);
    // Workspace notifications are posted only to the workspace's own centre, which is why detach
    // removes the helper from two centres.
    NSWorkspace::sharedWorkspace()->notificationCenter()->addObserver(
        helper.get(), "klOnSync:", NSWorkspaceDidActivateApplicationNotification, nullptr);

    parent->addSubview(placeholder.get());
    placeholder->setFrame(parent->bounds());
    // Changes nothing if the move hook has already started observing this window.
    updateWindowObservers(*impl, placeholder.get());

    view_ = placeholder;
    helper_ = helper;
    impl_ = impl;

    // Runs in a later pass of the main queue and ignores the generation, so the syncs set off
    // while attaching do not cancel it.
    deferSync(impl, placeholder.get(), dispatch::Duration::zero(), true, true, false);
}

void DockViewController::detach() {
    if (!impl_) {
        return;
    }
    AutoreleaseScope pool;
    // Held until this call ends; callbacks running further up the stack hold it too.
    std::shared_ptr<DockImpl> impl = std::move(impl_);
    impl_ = nullptr;
    // First of all, so that blocks already queued do nothing from here on.
    impl->alive->store(false);
    if (impl->helper) {
        // Given without a name, this covers the window observers as well.
        NSNotificationCenter::defaultCenter()->removeObserver(impl->helper.get());
        NSWorkspace::sharedWorkspace()->notificationCenter()->removeObserver(impl->helper.get());
        unregisterObj(impl->helper.get());
    }
    if (Ref<NSView> placeholder = impl->view.lock()) {
        // Unregistered before it leaves its superview: the removal runs viewDidMoveToWindow again,
        // and that hook would otherwise make a sync call.
        unregisterObj(placeholder.get());
        placeholder->removeFromSuperview();
    }
    helper_ = nullptr;
    // Kept until now so that the weak reference above could still be locked and the placeholder's
    // entry erased.
    view_ = nullptr;
    impl->window.reset();
    // A performSync that begins later on a still held attachment stops at the missing view.
    impl->view.reset();
}

void DockViewController::setStatusText(const std::string& text, bool isError) {
    if (!impl_) {
        return;
    }
    AutoreleaseScope pool;
    impl_->statusLabel->setStringValue(text);
    impl_->statusLabel->setTextColor(isError ? NSColor::systemRedColor().get()
                                             : NSColor::secondaryLabelColor().get());
    impl_->restartButton->setHidden(!isError);
}

void DockViewController::resize(int width, int height) {
    if (!impl_ || width < 10 || height < 10) {
        return;
    }
    AutoreleaseScope pool;
    std::shared_ptr<DockImpl> impl = impl_;
    Ref<NSView> placeholder = impl->view.lock();
    if (!placeholder) {
        return;
    }
    // The frame notification this posts may already call back and detach. The local reference
    // keeps the attachment valid, and the sync below then finds no view and makes no call.
    placeholder->setFrameSize(NSMakeSize(width, height));
    performSync(*impl, false, true);
}

void DockViewController::forceSync(bool raise) {
    if (!impl_) {
        return;
    }
    AutoreleaseScope pool;
    std::shared_ptr<DockImpl> impl = impl_;
    performSync(*impl, raise, true);
}

} // namespace kelvarine
