// NSColor: an immutable colour value object with the platform's catalogue names (system and
// semantic colours) or RGBA components; nothing is drawn, colours are kept and compared.
#pragma once

#include "platform/foundation/cocoa_geometry.h"
#include "platform/objc/objc.h"

#include <string>

namespace kelvarine::cocoa {

using namespace kelvarine::objc;

class NSColor : public NSObject {
public:
    static Class classObject();

    // Named catalogue colours (name() is the selector's name, e.g. "windowBackgroundColor").
    static Ref<NSColor> named(const std::string& name);
    static Ref<NSColor> windowBackgroundColor() { return named("windowBackgroundColor"); }
    static Ref<NSColor> labelColor() { return named("labelColor"); }
    static Ref<NSColor> secondaryLabelColor() { return named("secondaryLabelColor"); }
    static Ref<NSColor> tertiaryLabelColor() { return named("tertiaryLabelColor"); }
    static Ref<NSColor> systemRedColor() { return named("systemRedColor"); }
    static Ref<NSColor> systemGreenColor() { return named("systemGreenColor"); }
    static Ref<NSColor> systemBlueColor() { return named("systemBlueColor"); }
    static Ref<NSColor> systemPurpleColor() { return named("systemPurpleColor"); }
    static Ref<NSColor> systemCyanColor() { return named("systemCyanColor"); }
    static Ref<NSColor> whiteColor() { return rgba("sRGB", 1, 1, 1, 1); }
    static Ref<NSColor> blackColor() { return rgba("sRGB", 0, 0, 0, 1); }
    static Ref<NSColor> clearColor() { return rgba("sRGB", 0, 0, 0, 0); }
    static Ref<NSColor> colorWithCalibratedRed(CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
        return rgba("calibratedRGB", r, g, b, a);
    }
    static Ref<NSColor> colorWithSRGBRed(CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
        return rgba("sRGB", r, g, b, a);
    }
    // The same colour with another alpha (a named colour keeps its name).
    Ref<NSColor> colorWithAlphaComponent(CGFloat alpha) const;

    // "" for component colours.
    const std::string& name() const { return name_; }
    // "catalog" for named colours, else "sRGB" or "calibratedRGB".
    const std::string& colorSpace() const { return space_; }
    CGFloat red() const { return r_; }
    CGFloat green() const { return g_; }
    CGFloat blue() const { return b_; }
    CGFloat alpha() const { return a_; }
    bool isEqual(const NSColor* other) const;

private:
    static Ref<NSColor> rgba(const char* space, CGFloat r, CGFloat g, CGFloat b, CGFloat a);
    std::string name_;
    std::string space_;
    CGFloat r_ = 0, g_ = 0, b_ = 0, a_ = 1;
};

inline bool sameColor(const NSColor* a, const NSColor* b) {
    return a == b || (a && b && a->isEqual(b));
}

} // namespace kelvarine::cocoa
