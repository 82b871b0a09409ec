// Geometry of the 64-bit platform: CGFloat, CGPoint, CGSize, CGRect (global C names) and
// their Foundation names NSPoint, NSSize, NSRect with the helper functions code uses.
#pragma once

#include "platform/objc/msg_send.h"

#include <cmath>

// Defines double-precision points, sizes and rectangles with small inline functions that build,
// measure, compare and combine them by value. The structs and their operators are global, and the
// NS type names are aliases of them, so values pass between both styles without conversion. The
// edge functions are the base of the hit test and the intersection. The TypeEncoding
// specialisations at the end supply an encoding string for each struct.
typedef double CGFloat;

struct CGPoint {
    CGFloat x = 0;
    CGFloat y = 0;
};

struct CGSize {
    CGFloat width = 0;
    CGFloat height = 0;
};

struct CGRect {
    CGPoint origin;
    CGSize size;
};

inline CGPoint CGPointMake(CGFloat x, CGFloat y) {
    return CGPoint{x, y};
}
inline CGSize CGSizeMake(CGFloat w, CGFloat h) {
    return CGSize{w, h};
}
inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat w, CGFloat h) {
    return CGRect{{x, y}, {w, h}};
}
// Exact comparison without tolerance: 0.1 + 0.2 does not equal 0.3, and a point with a NaN
// coordinate is unequal even to itself.
inline bool operator==(const CGPoint& a, const CGPoint& b) {
    return a.x == b.x && a.y == b.y;
}
inline bool operator==(const CGSize& a, const CGSize& b) {
    return a.width == b.width && a.height == b.height;
}
inline bool operator==(const CGRect& a, const CGRect& b) {
    return a.origin == b.origin && a.size == b.size;
}

namespace kelvarine::cocoa {

using NSPoint = CGPoint;
using NSSize = CGSize;
using NSRect = CGRect;

inline NSPoint NSMakePoint(CGFloat x, CGFloat y) {
    return NSPoint{x, y};
}
inline NSSize NSMakeSize(CGFloat w, CGFloat h) {
    return NSSize{w, h};
}
inline NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h) {
    return NSRect{{x, y}, {w, h}};
}
inline constexpr NSPoint NSZeroPoint{};
inline constexpr NSSize NSZeroSize{};
inline constexpr NSRect NSZeroRect{};

inline CGFloat NSMinX(const NSRect& r) {
    return r.origin.x;
}
inline CGFloat NSMinY(const NSRect& r) {
    return r.origin.y;
}
// A negative width is not normalised: x 10 with width -4 gives 6, which is left of NSMinX.
inline CGFloat NSMaxX(const NSRect& r) {
    return r.origin.x + r.size.width;
}
inline CGFloat NSMaxY(const NSRect& r) {
    return r.origin.y + r.size.height;
}
inline CGFloat NSMidX(const NSRect& r) {
    return r.origin.x + r.size.width / 2;
}
inline CGFloat NSMidY(const NSRect& r) {
    return r.origin.y + r.size.height / 2;
}
inline CGFloat NSWidth(const NSRect& r) {
    return r.size.width;
}
inline CGFloat NSHeight(const NSRect& r) {
    return r.size.height;
}
inline bool NSEqualRects(const NSRect& a, const NSRect& b) {
    return a == b;
}
inline bool NSEqualSizes(const NSSize& a, const NSSize& b) {
    return a == b;
}
inline bool NSEqualPoints(const NSPoint& a, const NSPoint& b) {
    return a == b;
}
// Written as a negated test so that a NaN side counts as empty, like a zero or negative one.
inline bool NSIsEmptyRect(const NSRect& r) {
    return !(r.size.width > 0 && r.size.height > 0);
}
// Non-flipped: the point's bottom and left edges are inside, the top and right are not.
inline bool NSPointInRect(const NSPoint& p, const NSRect& r) {
    // With rectangles spanning x 0 to 10 and 10 to 20, a point at x 10 falls only in the second,
    // so neighbours never both claim it.
    return p.x >= NSMinX(r) && p.x < NSMaxX(r) && p.y >= NSMinY(r) && p.y < NSMaxY(r);
}
inline NSRect NSOffsetRect(const NSRect& r, CGFloat dx, CGFloat dy) {
    return NSMakeRect(r.origin.x + dx, r.origin.y + dy, r.size.width, r.size.height);
}
// The overlap runs from the larger minimum to the smaller maximum on each axis: squares of side 10
// at (0, 0) and (5, 5) give origin (5, 5) and size 5 by 5. Rectangles that merely share an edge
// give NSZeroRect.
inline NSRect NSIntersectionRect(const NSRect& a, const NSRect& b) {
    const CGFloat x0 = std::fmax(NSMinX(a), NSMinX(b));
    const CGFloat y0 = std::fmax(NSMinY(a), NSMinY(b));
    const CGFloat x1 = std::fmin(NSMaxX(a), NSMaxX(b));
    const CGFloat y1 = std::fmin(NSMaxY(a), NSMaxY(b));
    if (x1 <= x0 || y1 <= y0) {
        return NSZeroRect;
    }
    return NSMakeRect(x0, y0, x1 - x0, y1 - y0);
}

} // namespace kelvarine::cocoa

namespace kelvarine::objc {
template <> struct TypeEncoding<CGPoint> { static constexpr const char* value = "{CGPoint}"; };
template <> struct TypeEncoding<CGSize> { static constexpr const char* value = "{CGSize}"; };
template <> struct TypeEncoding<CGRect> { static constexpr const char* value = "{CGRect}"; };
} // namespace kelvarine::objc
