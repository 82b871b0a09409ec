// NSStackView: arranges its views in a row (or a column) with fixed spacing, each at its
// intrinsic size (its frame size where it has none) and centred across the stack; views
// without an intrinsic length along the stack share the room left over; hidden views take no
// room. Its intrinsic size holds its views, so layout constraints can place it.
#pragma once

#include "platform/appkit/ns_view.h"

#include <vector>

namespace kelvarine::cocoa {

enum NSUserInterfaceLayoutOrientation : NSInteger {
    NSUserInterfaceLayoutOrientationHorizontal = 0,
    NSUserInterfaceLayoutOrientationVertical = 1,
};

class NSStackView : public NSView {
public:
    static Class classObject();
    // [NSStackView stackViewWithViews:]: horizontal, spacing 8, the views arranged in order.
    static Ref<NSStackView> stackViewWithViews(const std::vector<NSView*>& views);

    NSUserInterfaceLayoutOrientation orientation() const { return orientation_; }
    void setOrientation(NSUserInterfaceLayoutOrientation o) { orientation_ = o; }
    CGFloat spacing() const { return spacing_; }
    void setSpacing(CGFloat spacing) { spacing_ = spacing; }
    bool detachesHiddenViews() const { return detachesHidden_; }
    void setDetachesHiddenViews(bool on) { detachesHidden_ = on; }
    std::vector<NSView*> arrangedSubviews() const;
    // Runtime methods: setFrameSize: (lays the views out), intrinsicContentSize (fittingSize).
    void addArrangedSubview(NSView* view);
    void removeArrangedSubview(NSView* view);

    // The size that holds the arranged views (hidden ones left out when detached).
    NSSize fittingSize() const;
    // Places the arranged views from the leading (or top) edge; the stack keeps its frame.
    // Runs on every size change of the stack; call it after showing or hiding a view.
    void layout();

private:
    friend struct NSStackViewMethods;
    bool takesRoom(const NSView* view) const;
    // A view's size in the stack, and whether it has a length of its own along the stack.
    NSSize sizeOf(NSView* view, bool& hasLength) const;
    std::vector<Ref<NSView>> arranged_;
    NSUserInterfaceLayoutOrientation orientation_ = NSUserInterfaceLayoutOrientationHorizontal;
    CGFloat spacing_ = 8;
    bool detachesHidden_ = true;
};

} // namespace kelvarine::cocoa
