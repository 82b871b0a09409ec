// Stack views.
#include "platform/appkit/ns_stack_view.h"

#include <algorithm>
#include <cmath>

namespace kelvarine::cocoa {

Class NSStackView::classObject() {
    static const Class cls =
        ClassBuilder(NSView::classObject(), "NSStackView").cxxClass<NSStackView>().build();
    return cls;
}

namespace {
const bool gRegisteredAtLoad = (NSStackView::classObject(), true);
}

Ref<NSStackView> NSStackView::stackViewWithViews(const std::vector<NSView*>& views) {
    (void)gRegisteredAtLoad;
    auto stack = allocInit<NSStackView>(classObject(), "initWithFrame:", NSZeroRect);
    for (NSView* v : views)
        stack->addArrangedSubview(v);
    stack->setFrameSize(stack->fittingSize());
    stack->layout();
    return stack;
}

std::vector<NSView*> NSStackView::arrangedSubviews() const {
    std::vector<NSView*> out;
    for (const auto& v : arranged_)
        out.push_back(v.get());
    return out;
}

void NSStackView::addArrangedSubview(NSView* view) {
    if (!view)
        return;
    removeArrangedSubview(view);
    arranged_.push_back(Ref<NSView>::retain(view));
    addSubview(view);
}

void NSStackView::removeArrangedSubview(NSView* view) {
    auto it = std::find(arranged_.begin(), arranged_.end(), view);
    if (it != arranged_.end())
        arranged_.erase(it); // stays a subview, as on the platform
}

bool NSStackView::takesRoom(const NSView* view) const {
    return !(detachesHidden_ && view->isHidden());
}

NSSize NSStackView::fittingSize() const {
    const bool horizontal = orientation_ == NSUserInterfaceLayoutOrientationHorizontal;
    CGFloat along = 0, across = 0;
    int count = 0;
    for (const auto& v : arranged_) {
        if (!takesRoom(v.get()))
            continue;
        const NSSize s = v->frame().size;
        along += horizontal ? s.width : s.height;
        across = std::max(across, horizontal ? s.height : s.width);
        ++count;
    }
    if (count > 1)
        along += spacing_ * CGFloat(count - 1);
    return horizontal ? NSMakeSize(along, across) : NSMakeSize(across, along);
}

void NSStackView::layout() {
    const bool horizontal = orientation_ == NSUserInterfaceLayoutOrientationHorizontal;
    const NSSize size = frame().size;
    CGFloat pos = horizontal ? 0 : size.height;
    for (const auto& v : arranged_) {
        if (!takesRoom(v.get()))
            continue;
        const NSSize s = v->frame().size;
        if (horizontal) {
            v->setFrameOrigin(NSMakePoint(pos, std::floor((size.height - s.height) / 2)));
            pos += s.width + spacing_;
        } else {
            pos -= s.height;
            v->setFrameOrigin(NSMakePoint(std::floor((size.width - s.width) / 2), pos));
            pos -= spacing_;
        }
    }
}

} // namespace kelvarine::cocoa
