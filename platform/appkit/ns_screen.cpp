// The fixed primary screen.
#include "platform/appkit/ns_screen.h"

namespace kelvarine::cocoa {

namespace {
// Builds the NSScreen class once and hands out one shared screen, created on first use; its
// reference is detached, so the raw pointers stay valid until the process ends.
const bool gRegisteredAtLoad = (NSScreen::classObject(), true);
}

Class NSScreen::classObject() {
    static const Class cls =
        ClassBuilder(NSObject::classObject(), "NSScreen").cxxClass<NSScreen>().build();
    (void)gRegisteredAtLoad;
    return cls;
}

NSScreen* NSScreen::mainScreen() {
    static NSScreen* screen = allocInstance<NSScreen>(classObject()).detach(); // for good
    return screen;
}

std::vector<NSScreen*> NSScreen::screens() {
    return {mainScreen()};
}

} // namespace kelvarine::cocoa
