// Stack views.
#include "platform/appkit/ns_stack_view.h"

#include <algorithm>
#include <cmath>

namespace kelvarine::cocoa {

// Arranges a list of views in a line and registers the class with the Objective-C style runtime.
// Both measuring and placing go through takesRoom, which leaves out detached hidden views, and
// sizeOf, which picks a size for each view. fittingSize adds those sizes up, and layout compares
// the sum with the stack's frame and hands out the difference. A setFrameSize: message stores the
// new size through the superclass before layout runs, because layout reads the frame. Adding or
// removing a view only invalidates the intrinsic size, so the frames change at the next layout.
struct NSStackViewMethods {
    static NSStackView* of(id self) {
        return static_cast<NSStackView*>(static_cast<NSObject*>(self));
    }
    static void setFrameSize(id self, SEL, NSSize size) {
        msgSendSuper<void>(self, NSStackView::classObject(), "setFrameSize:", size);
        of(self)->layout();
    }
    static NSSize intrinsicSize(id self, SEL) { return of(self)->fittingSize(); }
};

Class NSStackView::classObject() {
    static const Class cls = ClassBuilder(NSView::classObject(), "NSStackView")
                                 .cxxClass<NSStackView>()
                                 .method("setFrameSize:", &NSStackViewMethods::setFrameSize)
                                 .method("intrinsicContentSize", &NSStackViewMethods::intrinsicSize)
                                 .build();
    return cls;
}

namespace {
const bool gRegisteredAtLoad = (NSStackView::classObject(), true);
}

// The frame starts at zero and is set to the fitting size once the views are in, so the stack is
// no larger than its contents need.
Ref<NSStackView> NSStackView::stackViewWithViews(const std::vector<NSView*>& views) {
    (void)gRegisteredAtLoad;
    auto stack = allocInit<NSStackView>(classObject(), "initWithFrame:", NSZeroRect);
    for (NSView* v : views) {
        stack->addArrangedSubview(v);
    }
    stack->setFrameSize(stack->fittingSize());
    stack->layout();
    return stack;
}

std::vector<NSView*> NSStackView::arrangedSubviews() const {
    std::vector<NSView*> out;
    for (const auto& v : arranged_) {
        out.push_back(v.get());
    }
    return out;
}

// An already arranged view is taken out first, so adding it again moves it to the end of the order
// instead of listing it twice.
void NSStackView::addArrangedSubview(NSView* view) {
    if (!view) {
        return;
    }
    removeArrangedSubview(view);
    arranged_.push_back(Ref<NSView>::retain(view));
    addSubview(view);
    invalidateIntrinsicContentSize();
}

void NSStackView::removeArrangedSubview(NSView* view) {
    auto it = std::find(arranged_.begin(), arranged_.end(), view);
    if (it != arranged_.end()) {
        arranged_.erase(it); // stays a subview, as on the platform
        invalidateIntrinsicContentSize();
    }
}

bool NSStackView::takesRoom(const NSView* view) const {
    return !(detachesHidden_ && view->isHidden());
}

// Each axis falls back to the frame on its own, while hasLength looks only at the axis of the
// stack. In a horizontal stack, a view framed 50 by 10 with an intrinsic height of 22 and no
// intrinsic width measures 50 by 22 with hasLength false.
NSSize NSStackView::sizeOf(NSView* view, bool& hasLength) const {
    const bool horizontal = orientation_ == NSUserInterfaceLayoutOrientationHorizontal;
    NSSize size = view->frame().size;
    const NSSize intrinsic = view->intrinsicContentSize();
    if (intrinsic.width != NSViewNoIntrinsicMetric) {
        size.width = intrinsic.width;
    }
    if (intrinsic.height != NSViewNoIntrinsicMetric) {
        size.height = intrinsic.height;
    }
    hasLength = (horizontal ? intrinsic.width : intrinsic.height) != NSViewNoIntrinsicMetric;
    return size;
}

NSSize NSStackView::fittingSize() const {
    const bool horizontal = orientation_ == NSUserInterfaceLayoutOrientationHorizontal;
    CGFloat along = 0, across = 0;
    int count = 0;
    for (const auto& v : arranged_) {
        if (!takesRoom(v.get())) {
            continue;
        }
        bool hasLength = false;
        const NSSize s = sizeOf(v.get(), hasLength);
        along += horizontal ? s.width : s.height;
        across = std::max(across, horizontal ? s.height : s.width);
        ++count;
    }
    // Spacing goes between views, not around them: widths of 40 and 60 with spacing 8 give 108. A
    // single view or an empty stack adds none.
    if (count > 1) {
        along += spacing_ * CGFloat(count - 1);
    }
    return horizontal ? NSMakeSize(along, across) : NSMakeSize(across, along);
}

void NSStackView::layout() {
    const bool horizontal = orientation_ == NSUserInterfaceLayoutOrientationHorizontal;
    const NSSize size = frame().size;
    // Room left over goes to the views without a length of their own.
    int flexible = 0;
    for (const auto& v : arranged_) {
        bool hasLength = false;
        // The comma expression calls sizeOf just for its hasLength result.
        if (takesRoom(v.get()) && (sizeOf(v.get(), hasLength), !hasLength)) {
            ++flexible;
        }
    }
    const NSSize fit = fittingSize();
    const CGFloat spare =
        std::max<CGFloat>((horizontal ? size.width - fit.width : size.height - fit.height), 0);
    // A column is filled downwards from the top edge, since y grows upwards. At height 100 with
    // spacing 8, views 30 and 20 high land at y 70 and 42.
    CGFloat pos = horizontal ? 0 : size.height;
    for (const auto& v : arranged_) {
        if (!takesRoom(v.get())) {
            continue;
        }
        bool hasLength = false;
        NSSize s = sizeOf(v.get(), hasLength);
        if (!hasLength && flexible > 0) {
            if (horizontal) {
                // The share is rounded down to whole points: 99 spare points over two flexible
                // views give 49 each, and one point stays empty at the end.
                s.width += std::floor(spare / flexible);
            } else {
                s.height += std::floor(spare / flexible);
            }
        }
        if (horizontal) {
            // Centring also rounds down, so a 22 point view in a 40 point stack sits at 9, and a
            // 25 point view in a 20 point stack at -3.
            v->setFrame(
                NSMakeRect(pos, std::floor((size.height - s.height) / 2), s.width, s.height));
            pos += s.width + spacing_;
        } else {
            pos -= s.height;
            v->setFrame(NSMakeRect(std::floor((size.width - s.width) / 2), pos, s.width, s.height));
            pos -= spacing_;
        }
    }
}

} // namespace kelvarine::cocoa
