// NSScreen: one fixed primary screen of 2560 x 1440 points with its origin at the bottom
// left, a 25-point menu bar at the top and a scale factor of 2.
#pragma once

#include "platform/foundation/cocoa_geometry.h"
#include "platform/objc/objc.h"

#include <vector>

namespace kelvarine::cocoa {

using namespace kelvarine::objc;

inline constexpr CGFloat kPrimaryScreenWidth = 2560;
inline constexpr CGFloat kPrimaryScreenHeight = 1440;
inline constexpr CGFloat kMenuBarHeight = 25;

class NSScreen : public NSObject {
public:
    static Class classObject();
    static NSScreen* mainScreen();
    static std::vector<NSScreen*> screens();

    NSRect frame() const { return NSMakeRect(0, 0, kPrimaryScreenWidth, kPrimaryScreenHeight); }
    NSRect visibleFrame() const {
        return NSMakeRect(0, 0, kPrimaryScreenWidth, kPrimaryScreenHeight - kMenuBarHeight);
    }
    CGFloat backingScaleFactor() const { return 2.0; }
};

} // namespace kelvarine::cocoa
