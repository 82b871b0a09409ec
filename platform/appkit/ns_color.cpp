// NSColor values.
#include "platform/appkit/ns_color.h"

namespace kelvarine::cocoa {

namespace {
// Makes colour values by allocating an instance of the runtime class and filling its fields before
// the reference is handed out; there are no setters, so a colour stays as it was made. The
// constant below calls classObject() during static initialisation, which registers the class even
// if no colour is ever created.
const bool gRegisteredAtLoad = (NSColor::classObject(), true);
}

Class NSColor::classObject() {
    static const Class cls =
        ClassBuilder(NSObject::classObject(), "NSColor").cxxClass<NSColor>().build();
    (void)gRegisteredAtLoad;
    return cls;
}

Ref<NSColor> NSColor::named(const std::string& name) {
    auto color = allocInstance<NSColor>(classObject());
    color->name_ = name;
    color->space_ = "catalog";
    return color;
}

Ref<NSColor> NSColor::rgba(const char* space, CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
    auto color = allocInstance<NSColor>(classObject());
    color->space_ = space;
    color->r_ = r;
    color->g_ = g;
    color->b_ = b;
    color->a_ = a;
    return color;
}

Ref<NSColor> NSColor::colorWithAlphaComponent(CGFloat alpha) const {
    auto color = allocInstance<NSColor>(classObject());
    color->name_ = name_;
    color->space_ = space_;
    color->r_ = r_;
    color->g_ = g_;
    color->b_ = b_;
    color->a_ = alpha;
    return color;
}

bool NSColor::isEqual(const NSColor* other) const {
    // Components are compared exactly, without tolerance, and the space counts too: equal numbers
    // in "sRGB" and "calibratedRGB" are different colours.
    return other && name_ == other->name_ && space_ == other->space_ && r_ == other->r_ &&
           g_ == other->g_ && b_ == other->b_ && a_ == other->a_;
}

} // namespace kelvarine::cocoa
