// The shared application: launching, run loop, events and activation.
#include "platform/appkit/ns_application.h"

#include "platform/appkit/ns_workspace.h"
#include "platform/dispatch/main_queue.h"

namespace kelvarine::cocoa {

// Null until the first sharedApplication() call, which sets it.
NSApplication* NSApp = nullptr;

namespace {

NSApplication* asApp(id self) {
    return static_cast<NSApplication*>(self);
}

} // namespace

// The implementations registered for the class's selectors. The public run(), stop(),
// finishLaunching() and sendEvent() only send a message by selector; the work is done here.
struct NSApplicationMethods {
    static void sendEvent(id self, SEL, id event) {
        // The cast yields null for an object that is not an NSEvent, and sendEventNow() ignores
        // null.
        asApp(self)->sendEventNow(dynamic_cast<NSEvent*>(event));
    }
    static void run(id self, SEL) {
        NSApplication* app = asApp(self);
        // Launching comes before the loop starts, so the delegate hears of it before this loop
        // delivers a queued event.
        if (!app->launched_) {
            app->finishLaunching();
        }
        app->running_ = true;
        dispatch::MainQueue::shared().run();
        app->running_ = false;
    }
    static void stop(id self, SEL, id) {
        asApp(self)->running_ = false;
        dispatch::MainQueue::shared().stop();
    }
    static void finishLaunching(id self, SEL) {
        NSApplication* app = asApp(self);
        if (app->launched_) {
            return;
        }
        app->tellDelegate("applicationWillFinishLaunching:",
                          NSApplicationWillFinishLaunchingNotification);
        // Set between the two announcements: a handler of the first still finds launched_ false, a
        // handler of the second finds it true, and later calls return early.
        app->launched_ = true;
        app->tellDelegate("applicationDidFinishLaunching:",
                          NSApplicationDidFinishLaunchingNotification);
    }
};

Class NSApplication::classObject() {
    static const Class cls = ClassBuilder(NSResponder::classObject(), "NSApplication")
                                 .cxxClass<NSApplication>()
                                 .method("sendEvent:", &NSApplicationMethods::sendEvent)
                                 .method("run", &NSApplicationMethods::run)
                                 .method("stop:", &NSApplicationMethods::stop)
                                 .method("finishLaunching", &NSApplicationMethods::finishLaunching)
                                 .build();
    return cls;
}

namespace {
// Builds the class during static initialization instead of waiting for its first use.
const bool gRegisteredAtLoad = (NSApplication::classObject(), true);
}

NSApplication::NSApplication() = default;
NSApplication::~NSApplication() = default;

NSApplication* NSApplication::sharedApplication() {
    (void)gRegisteredAtLoad;
    static NSApplication* app = [] {
        // The application lives as long as the process.
        NSApplication* made = newInstance<NSApplication>(classObject()).detach();
        NSApp = made;
        return made;
    }();
    return app;
}

// A policy outside the range is refused and the old one kept. Changing to prohibited does not
// deactivate an active application; it only makes later activation requests return early.
bool NSApplication::setActivationPolicy(NSInteger policy) {
    if (policy < NSApplicationActivationPolicyRegular ||
        policy > NSApplicationActivationPolicyProhibited) {
        return false;
    }
    activationPolicy_ = policy;
    return true;
}

void NSApplication::finishLaunching() {
    msgSend<void>(this, "finishLaunching");
}

void NSApplication::run() {
    msgSend<void>(this, "run");
}

void NSApplication::stop(id sender) {
    msgSend<void>(this, "stop:", sender);
}

void NSApplication::postEvent(NSEvent* event, bool atStart) {
    if (!event) {
        return;
    }
    // Each post adds one event and one block, but a block takes whatever is at the head. If A is
    // posted and then B with atStart before either is delivered, the first block sends B and the
    // second sends A.
    auto held = Ref<NSEvent>::retain(event);
    if (atStart) {
        events_.push_front(held);
    } else {
        events_.push_back(held);
    }
    ++postedEvents_;
    // Wakes the run loop; the block delivers the event at the head of the queue.
    Ref<NSApplication> self = Ref<NSApplication>::retain(this);
    dispatch::MainQueue::shared().async([self] { self->deliverNextEvent(); });
}

void NSApplication::deliverNextEvent() {
    if (events_.empty()) {
        return;
    }
    // Taken off the queue before it is sent, so a handler that posts or delivers further events
    // does not meet this one again; the local reference keeps the event alive meanwhile.
    Ref<NSEvent> event = std::move(events_.front());
    events_.pop_front();
    sendEvent(event.get());
}

void NSApplication::sendEvent(NSEvent* event) {
    msgSend<void>(this, "sendEvent:", static_cast<id>(event));
}

void NSApplication::sendEventNow(NSEvent* event) {
    if (!event) {
        return;
    }
    // Counted before any routing, so wake-up events and events without a window are included.
    ++deliveredEvents_;
    lastDeliveredType_ = event->type();
    if (event->type() == NSEventTypeApplicationDefined) {
        return; // wakes the loop; nothing else to do
    }
    if (NSWindow* window = event->window()) {
        window->sendEvent(event);
    }
}

NSWindow* NSApplication::clickAt(NSPoint screenPoint, NSUInteger type) {
    NSWindow* window = NSWindow::windowAtScreenPoint(screenPoint);
    if (!window) {
        return nullptr;
    }
    Ref<NSWindow> hold = Ref<NSWindow>::retain(window);
    // Window coordinates start at the frame's origin: a click at (250, 130) on a window placed at
    // (200, 100) becomes (50, 30).
    const NSPoint inWindow = NSMakePoint(screenPoint.x - window->frame().origin.x,
                                         screenPoint.y - window->frame().origin.y);
    auto event = NSEvent::mouseEvent(type, inWindow, window);
    // Sent directly, past the queue of posted events, so the click is dispatched before this
    // method returns.
    sendEvent(event.get());
    return window;
}

// Calls the delegate first, then posts the same notification object to the observers. A delegate
// that is gone or lacks the method is passed over, and the observers are still told. The
// references held here keep the application and the delegate alive if a handler lets go of them.
void NSApplication::tellDelegate(const char* selector, const char* notificationName) {
    Ref<NSApplication> hold = Ref<NSApplication>::retain(this);
    auto note = NSNotification::make(notificationName, this);
    if (StrongId d = delegate_.lock()) {
        if (respondsToSelector(d.get(), selector)) {
            msgSend<void>(d.get(), selector, static_cast<id>(note.get()));
        }
    }
    NSNotificationCenter::defaultCenter()->postNotification(note.get());
}

void NSApplication::activateIgnoringOtherApps(bool) {
    if (active_ || activationPolicy_ == NSApplicationActivationPolicyProhibited) {
        return;
    }
    // Observers of this notification still find active_ false. The windows come back before the
    // second announcement, so its handlers run after they are restored.
    NSNotificationCenter::defaultCenter()->postNotificationName(
        NSApplicationWillBecomeActiveNotification, this);
    active_ = true;
    for (NSWindow* w : NSWindow::allWindows()) {
        if (w->hiddenByDeactivation_) {
            w->orderFront();
        }
    }
    tellDelegate("applicationDidBecomeActive:", NSApplicationDidBecomeActiveNotification);
    NSWorkspace::sharedWorkspace()->currentApplicationActivated();
}

void NSApplication::deactivate() {
    if (!active_) {
        return;
    }
    Ref<NSApplication> hold = Ref<NSApplication>::retain(this);
    NSNotificationCenter::defaultCenter()->postNotificationName(
        NSApplicationWillResignActiveNotification, this);
    active_ = false;
    for (NSWindow* w : NSWindow::orderedWindows()) {
        // Only the windows hidden here are marked, and activation brings back just the marked
        // ones.
        if (w->hidesOnDeactivate()) {
            w->orderOut();
            w->hiddenByDeactivation_ = true;
        }
    }
    tellDelegate("applicationDidResignActive:", NSApplicationDidResignActiveNotification);
}

id NSApplication::delegate() const {
    return delegate_.lock().get();
}

// Held weakly, so the application does not keep its delegate alive; someone else has to own it.
void NSApplication::setDelegate(id delegate) {
    delegate_ = WeakRef<objc_object>(delegate);
}

} // namespace kelvarine::cocoa
