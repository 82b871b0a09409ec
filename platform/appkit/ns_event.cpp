// NSEvent values.
#include "platform/appkit/ns_event.h"

#include "platform/appkit/ns_window.h"

namespace kelvarine::cocoa {

namespace {
// Builds events from either a window number or a window pointer and links them to the window
// weakly, so an event waiting in a queue does not keep its window alive.
const bool gRegisteredAtLoad = (NSEvent::classObject(), true);
}

Class NSEvent::classObject() {
    static const Class cls =
        ClassBuilder(NSObject::classObject(), "NSEvent").cxxClass<NSEvent>().build();
    (void)gRegisteredAtLoad;
    return cls;
}

Ref<NSEvent> NSEvent::otherEvent(NSUInteger type, NSPoint location, NSUInteger modifierFlags,
                                 double timestamp, NSInteger windowNumber, short subtype,
                                 NSInteger data1, NSInteger data2) {
    auto event = allocInstance<NSEvent>(classObject());
    event->type_ = type;
    event->location_ = location;
    event->modifierFlags_ = modifierFlags;
    event->timestamp_ = timestamp;
    event->windowNumber_ = windowNumber;
    event->subtype_ = subtype;
    event->data1_ = data1;
    event->data2_ = data2;
    // The number is resolved once, at creation. 0 never matches, and an unknown number leaves
    // window() null while windowNumber() still returns it.
    for (NSWindow* w : NSWindow::allWindows()) {
        if (windowNumber != 0 && w->windowNumber() == windowNumber) {
            event->window_ = WeakRef<objc_object>(w);
        }
    }
    return event;
}

Ref<NSEvent> NSEvent::mouseEvent(NSUInteger type, NSPoint locationInWindow, NSWindow* window,
                                 NSInteger clickCount) {
    auto event = allocInstance<NSEvent>(classObject());
    event->type_ = type;
    event->location_ = locationInWindow;
    event->windowNumber_ = window ? window->windowNumber() : 0;
    event->window_ = WeakRef<objc_object>(window);
    event->clickCount_ = clickCount;
    return event;
}

NSWindow* NSEvent::window() const {
    // The weak reference is typed as a plain object, hence the cast; the result is unretained, and
    // null if the window has been destroyed.
    return dynamic_cast<NSWindow*>(window_.lock().get());
}

} // namespace kelvarine::cocoa
