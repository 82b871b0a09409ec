// Fonts, controls, buttons and text fields.
#include "platform/appkit/ns_control.h"

#include "platform/appkit/text_metrics.h"

namespace kelvarine::cocoa {

namespace {

// Turns clicks into action messages and works out the natural size of buttons and text fields. A
// click on a button goes from mouseDown: through performClick:, which checks visibility, to
// sendAction() and then to the sendAction:to: handler, which messages the target. The handlers in
// NSControlMethods take an untyped self and are installed by selector in the classObject()
// methods, while the public C++ methods send those selectors instead of calling the handlers
// directly.
NSControl* asControl(id self) {
    return static_cast<NSControl*>(self);
}

} // namespace

struct NSControlMethods {
    static BOOL sendActionTo(id self, SEL, SEL action, id target) {
        NSControl* control = asControl(self);
        // A null target ends the send here; no other object is tried in its place, and the counter
        // below stays unchanged.
        if (!action || !target) {
            return NO;
        }
        // The action may drop the last outside reference to the control or its target, so both are
        // held until the message returns.
        StrongId holdSelf = StrongId::retain(self);
        StrongId holdTarget = StrongId::retain(target);
        // Counted before the send, so an action that reads actionCount() already finds itself
        // included.
        ++control->actionsSent_;
        msgSend<void>(target, action, self);
        return YES;
    }
    static void mouseDown(id self, SEL, id) {
        if (auto* button = dynamic_cast<NSButton*>(asControl(self))) {
            button->performClick();
        } else {
            asControl(self)->sendAction();
        }
    }
    static NSSize textFieldIntrinsicSize(id self, SEL) {
        auto* field = static_cast<NSTextField*>(asControl(self));
        NSSize size = lineSizeOfText(field->stringValue(), field->font());
        // NSViewNoIntrinsicMetric makes the layout solver keep the current width when no
        // constraint gives one.
        if (field->isEditable()) {
            // An editable field grows with its layout, not its text.
            return NSMakeSize(NSViewNoIntrinsicMetric, size.height + kTextFieldVerticalInsets);
        }
        size.width += 2 * kLabelHorizontalInset;
        return size;
    }
    static NSSize buttonIntrinsicSize(id self, SEL) {
        NSControl* control = asControl(self);
        const NSSize title = lineSizeOfText(control->stringValue(), control->font());
        return NSMakeSize(title.width + 2 * kPushButtonHorizontalInset, kPushButtonHeight);
    }
    static void performClick(id self, SEL, id) {
        NSControl* control = asControl(self);
        // Visibility is tested only on this path; sendAction() repeats the enabled test but would
        // still send for a hidden control.
        if (control->isEnabled() && !control->isHiddenOrHasHiddenAncestor()) {
            control->sendAction();
        }
    }
};

Class NSFont::classObject() {
    static const Class cls =
        ClassBuilder(NSObject::classObject(), "NSFont").cxxClass<NSFont>().build();
    return cls;
}

Ref<NSFont> NSFont::systemFontOfSize(CGFloat size, NSFontWeight weight) {
    auto font = allocInstance<NSFont>(classObject());
    font->size_ = size;
    font->weight_ = weight;
    return font;
}

Ref<NSFont> NSFont::monospacedSystemFontOfSize(CGFloat size, NSFontWeight weight) {
    auto font = systemFontOfSize(size, weight);
    // systemFontOfSize() makes a new object on each call, so setting the flag here changes no
    // other font.
    font->monospaced_ = true;
    return font;
}

// Asking for the parent's class first means NSView is built before NSControl, whichever is
// requested first; the static local builds each class once.
Class NSControl::classObject() {
    static const Class cls = ClassBuilder(NSView::classObject(), "NSControl")
                                 .cxxClass<NSControl>()
                                 .method("sendAction:to:", &NSControlMethods::sendActionTo)
                                 .method("mouseDown:", &NSControlMethods::mouseDown)
                                 .build();
    return cls;
}

Class NSButton::classObject() {
    static const Class cls =
        ClassBuilder(NSControl::classObject(), "NSButton")
            .cxxClass<NSButton>()
            .method("performClick:", &NSControlMethods::performClick)
            .method("intrinsicContentSize", &NSControlMethods::buttonIntrinsicSize)
            .build();
    return cls;
}

Class NSTextField::classObject() {
    static const Class cls =
        ClassBuilder(NSControl::classObject(), "NSTextField")
            .cxxClass<NSTextField>()
            .method("intrinsicContentSize", &NSControlMethods::textFieldIntrinsicSize)
            .build();
    return cls;
}

namespace {
const bool gRegisteredAtLoad = (NSFont::classObject(), NSControl::classObject(),
                                NSButton::classObject(), NSTextField::classObject(), true);
}

id NSControl::target() const {
    (void)gRegisteredAtLoad;
    // The strong reference ends with this statement, so the caller gets an unretained pointer, or
    // null once the target is gone.
    return target_.lock().get();
}

void NSControl::setTarget(id target) {
    target_ = WeakRef<objc_object>(target);
}

bool NSControl::sendAction() {
    if (!enabled_ || !action_) {
        return false;
    }
    // Held across the send so that the target can't disappear between lookup and delivery; a dead
    // one arrives as null and the result is NO.
    StrongId target = target_.lock();
    return msgSend<BOOL>(this, "sendAction:to:", action_, static_cast<id>(target.get()));
}

Ref<NSButton> NSButton::buttonWithTitle(const std::string& title, id target, const char* action) {
    auto button = allocInit<NSButton>(classObject(), "initWithFrame:", NSMakeRect(0, 0, 80, 32));
    button->setTitle(title);
    button->setTarget(target);
    button->setAction(action);
    return button;
}

void NSButton::performClick() {
    msgSend<void>(this, "performClick:", static_cast<id>(this));
}

Ref<NSTextField> NSTextField::labelWithString(const std::string& text) {
    auto label = allocInit<NSTextField>(classObject(), "initWithFrame:", NSZeroRect);
    label->setStringValue(text);
    // This also switches intrinsicContentSize from "no width of its own" to the width of the text
    // plus its insets.
    label->setEditable(false);
    label->setSelectable(false);
    label->setBezeled(false);
    label->setDrawsBackground(false);
    return label;
}

} // namespace kelvarine::cocoa
