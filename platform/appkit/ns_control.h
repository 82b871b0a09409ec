// Controls: NSFont values, NSControl with target and action, NSButton (a click sends its
// action) and NSTextField (labels and text fields). Text, fonts, colours and styles are
// kept; nothing is drawn.
#pragma once

#include "platform/appkit/ns_color.h"
#include "platform/appkit/ns_view.h"
#include "platform/objc/objc.h"

#include <string>

namespace kelvarine::cocoa {

using NSFontWeight = CGFloat;
inline constexpr NSFontWeight NSFontWeightUltraLight = -0.8;
inline constexpr NSFontWeight NSFontWeightThin = -0.6;
inline constexpr NSFontWeight NSFontWeightLight = -0.4;
inline constexpr NSFontWeight NSFontWeightRegular = 0.0;
inline constexpr NSFontWeight NSFontWeightMedium = 0.23;
inline constexpr NSFontWeight NSFontWeightSemibold = 0.3;
inline constexpr NSFontWeight NSFontWeightBold = 0.4;
inline constexpr NSFontWeight NSFontWeightHeavy = 0.56;
inline constexpr NSFontWeight NSFontWeightBlack = 0.62;

class NSFont : public NSObject {
public:
    static Class classObject();
    static Ref<NSFont> systemFontOfSize(CGFloat size, NSFontWeight weight = NSFontWeightRegular);
    static Ref<NSFont> boldSystemFontOfSize(CGFloat size) {
        return systemFontOfSize(size, NSFontWeightBold);
    }
    static Ref<NSFont> monospacedSystemFontOfSize(CGFloat size, NSFontWeight weight);

    CGFloat pointSize() const { return size_; }
    NSFontWeight weight() const { return weight_; }
    bool isMonospaced() const { return monospaced_; }

private:
    CGFloat size_ = 13;
    NSFontWeight weight_ = NSFontWeightRegular;
    bool monospaced_ = false;
};

// Values as the platform's current SDK has them.
enum NSTextAlignment : NSInteger {
    NSTextAlignmentLeft = 0,
    NSTextAlignmentCenter = 1,
    NSTextAlignmentRight = 2,
    NSTextAlignmentJustified = 3,
    NSTextAlignmentNatural = 4,
};

enum NSLineBreakMode : NSUInteger {
    NSLineBreakByWordWrapping = 0,
    NSLineBreakByCharWrapping = 1,
    NSLineBreakByClipping = 2,
    NSLineBreakByTruncatingHead = 3,
    NSLineBreakByTruncatingTail = 4,
    NSLineBreakByTruncatingMiddle = 5,
};

enum NSControlSize : NSUInteger {
    NSControlSizeRegular = 0,
    NSControlSizeSmall = 1,
    NSControlSizeMini = 2,
    NSControlSizeLarge = 3,
};

// Runtime methods: sendAction:to: (c@::@), mouseDown: (v@:@; an enabled control acts on a
// click). The target is held weakly, as on the platform.
class NSControl : public NSView {
public:
    static Class classObject();

    id target() const;
    void setTarget(id target);
    SEL action() const { return action_; }
    void setAction(SEL action) { action_ = action; }
    void setAction(const char* action) { action_ = action ? sel_registerName(action) : nullptr; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool on) { enabled_ = on; }
    const std::string& stringValue() const { return stringValue_; }
    // Text and font changes change the intrinsic size.
    void setStringValue(const std::string& value) {
        stringValue_ = value;
        invalidateIntrinsicContentSize();
    }
    NSFont* font() const { return font_.get(); }
    void setFont(NSFont* font) {
        font_ = Ref<NSFont>::retain(font);
        invalidateIntrinsicContentSize();
    }
    NSTextAlignment alignment() const { return alignment_; }
    void setAlignment(NSTextAlignment alignment) { alignment_ = alignment; }
    NSLineBreakMode lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(NSLineBreakMode mode) { lineBreakMode_ = mode; }
    NSControlSize controlSize() const { return controlSize_; }
    void setControlSize(NSControlSize size) { controlSize_ = size; }

    // Sends the action to the target with this control as sender; false when the control is
    // disabled or has no action or target.
    bool sendAction();
    std::size_t actionCount() const { return actionsSent_; } // test-facing

private:
    friend struct NSControlMethods;
    WeakRef<objc_object> target_;
    SEL action_ = nullptr;
    bool enabled_ = true;
    std::string stringValue_;
    Ref<NSFont> font_ = NSFont::systemFontOfSize(13);
    NSTextAlignment alignment_ = NSTextAlignmentNatural;
    NSLineBreakMode lineBreakMode_ = NSLineBreakByWordWrapping;
    NSControlSize controlSize_ = NSControlSizeRegular;
    std::size_t actionsSent_ = 0;
};

enum NSBezelStyle : NSUInteger {
    NSBezelStyleRounded = 1,
    NSBezelStyleRegularSquare = 2,
    NSBezelStyleInline = 15,
};

// Runtime methods: performClick: (v@:@): what a person's click does; intrinsicContentSize
// (text_metrics.h).
class NSButton : public NSControl {
public:
    static Class classObject();
    // [NSButton buttonWithTitle:target:action:]
    static Ref<NSButton> buttonWithTitle(const std::string& title, id target, const char* action);

    const std::string& title() const { return stringValue(); }
    void setTitle(const std::string& title) { setStringValue(title); }
    NSBezelStyle bezelStyle() const { return bezelStyle_; }
    void setBezelStyle(NSBezelStyle style) { bezelStyle_ = style; }
    NSColor* bezelColor() const { return bezelColor_.get(); }
    void setBezelColor(NSColor* color) { bezelColor_ = Ref<NSColor>::retain(color); }
    const std::string& keyEquivalent() const { return keyEquivalent_; }
    void setKeyEquivalent(const std::string& key) { keyEquivalent_ = key; }
    // Test-facing: a click on the button (nothing happens while hidden or disabled).
    void performClick();

private:
    NSBezelStyle bezelStyle_ = NSBezelStyleRounded;
    Ref<NSColor> bezelColor_;
    std::string keyEquivalent_;
};

// Runtime method: intrinsicContentSize (text_metrics.h).
class NSTextField : public NSControl {
public:
    static Class classObject();
    // [NSTextField labelWithString:]: not editable, not selectable, no bezel or background.
    static Ref<NSTextField> labelWithString(const std::string& text);

    NSColor* textColor() const { return textColor_.get(); }
    void setTextColor(NSColor* color) { textColor_ = Ref<NSColor>::retain(color); }
    bool isEditable() const { return editable_; }
    void setEditable(bool on) { editable_ = on; }
    bool isSelectable() const { return selectable_; }
    void setSelectable(bool on) { selectable_ = on; }
    bool isBezeled() const { return bezeled_; }
    void setBezeled(bool on) { bezeled_ = on; }
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool on) { drawsBackground_ = on; }
    const std::string& placeholderString() const { return placeholder_; }
    void setPlaceholderString(const std::string& text) { placeholder_ = text; }

private:
    Ref<NSColor> textColor_ = NSColor::labelColor();
    bool editable_ = true;
    bool selectable_ = true;
    bool bezeled_ = true;
    bool drawsBackground_ = true;
    std::string placeholder_;
};

} // namespace kelvarine::cocoa
