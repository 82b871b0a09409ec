// NSStackView: arranges its views in a row (or a column) with fixed spacing, each at its own
// size and centred across the stack; hidden views take no room.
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
    void addArrangedSubview(NSView* view);
    void removeArrangedSubview(NSView* view);

    // The size that holds the arranged views (hidden ones left out when detached).
    NSSize fittingSize() const;
    // Places the arranged views from the leading (or top) edge; the stack keeps its frame.
    void layout();

private:
    bool takesRoom(const NSView* view) const;
    std::vector<Ref<NSView>> arranged_;
    NSUserInterfaceLayoutOrientation orientation_ = NSUserInterfaceLayoutOrientationHorizontal;
    CGFloat spacing_ = 8;
    bool detachesHidden_ = true;
};

} // namespace kelvarine::cocoa
