// NSEvent: mouse, key and application-defined events with the platform's type numbers, as
// the application delivers them to windows (sendEvent:) and posts them (postEvent:atStart:).
#pragma once

#include "platform/foundation/cocoa_geometry.h"
#include "platform/objc/objc.h"

namespace kelvarine::cocoa {

using namespace kelvarine::objc;

// Defines an event as a value that a factory fills once and callers then only read. The two
// factories fill different fields: otherEvent() sets flags, timestamp, subtype and data, while
// mouseEvent() sets the click count and leaves those at zero. The window is held weakly and looked
// up on each window() call, so a forward declaration of its class is enough here.
class NSWindow;

// The numbers have gaps, from 17 to 22 and from 22 to 25, so a range test would let through values
// that have no name here.
enum NSEventType : NSUInteger {
    NSEventTypeLeftMouseDown = 1,
    NSEventTypeLeftMouseUp = 2,
    NSEventTypeRightMouseDown = 3,
    NSEventTypeRightMouseUp = 4,
    NSEventTypeMouseMoved = 5,
    NSEventTypeLeftMouseDragged = 6,
    NSEventTypeRightMouseDragged = 7,
    NSEventTypeMouseEntered = 8,
    NSEventTypeMouseExited = 9,
    NSEventTypeKeyDown = 10,
    NSEventTypeKeyUp = 11,
    NSEventTypeFlagsChanged = 12,
    NSEventTypeAppKitDefined = 13,
    NSEventTypeSystemDefined = 14,
    NSEventTypeApplicationDefined = 15,
    NSEventTypePeriodic = 16,
    NSEventTypeCursorUpdate = 17,
    NSEventTypeScrollWheel = 22,
    NSEventTypeOtherMouseDown = 25,
    NSEventTypeOtherMouseUp = 26,
    NSEventTypeOtherMouseDragged = 27,
};

// Takes the raw number because type() returns whatever the factory was given, which need not be an
// enumerator. 1, 3 and 25 pass; releases and drags do not.
inline bool isMouseDownEventType(NSUInteger type) {
    return type == NSEventTypeLeftMouseDown || type == NSEventTypeRightMouseDown ||
           type == NSEventTypeOtherMouseDown;
}

class NSEvent : public NSObject {
public:
    static Class classObject();
    // [NSEvent otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:
    //  subtype:data1:data2:] (the context is always nil).
    static Ref<NSEvent> otherEvent(NSUInteger type, NSPoint location, NSUInteger modifierFlags,
                                   double timestamp, NSInteger windowNumber, short subtype,
                                   NSInteger data1, NSInteger data2);
    // A mouse event at a location in the window's coordinates.
    static Ref<NSEvent> mouseEvent(NSUInteger type, NSPoint locationInWindow, NSWindow* window,
                                   NSInteger clickCount = 1);

    NSUInteger type() const { return type_; }
    NSPoint locationInWindow() const { return location_; }
    NSUInteger modifierFlags() const { return modifierFlags_; }
    double timestamp() const { return timestamp_; }
    NSInteger windowNumber() const { return windowNumber_; }
    // Can be null while windowNumber() is not 0, as when the window was destroyed after the event
    // was made.
    NSWindow* window() const;
    short subtype() const { return subtype_; }
    NSInteger data1() const { return data1_; }
    NSInteger data2() const { return data2_; }
    NSInteger clickCount() const { return clickCount_; }

private:
    NSUInteger type_ = 0;
    // Stored as passed; neither factory converts it between screen and window coordinates.
    NSPoint location_{};
    NSUInteger modifierFlags_ = 0;
    double timestamp_ = 0;
    NSInteger windowNumber_ = 0;
    WeakRef<objc_object> window_;
    short subtype_ = 0;
    NSInteger data1_ = 0;
    NSInteger data2_ = 0;
    NSInteger clickCount_ = 0;
};

} // namespace kelvarine::cocoa
