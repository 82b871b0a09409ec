// NSSegmentedControl: labelled segments with a tracking mode and a selection; a click on a
// segment selects it and sends the control's action.
#pragma once

#include "platform/appkit/ns_control.h"

#include <string>
#include <vector>

namespace kelvarine::cocoa {

enum NSSegmentSwitchTracking : NSUInteger {
    NSSegmentSwitchTrackingSelectOne = 0,
    NSSegmentSwitchTrackingSelectAny = 1,
    NSSegmentSwitchTrackingMomentary = 2,
};

// Runtime method: intrinsicContentSize: each segment's label with 10 points on either side,
// as tall as a push button.
class NSSegmentedControl : public NSControl {
public:
    static Class classObject();
    // [NSSegmentedControl segmentedControlWithLabels:trackingMode:target:action:]: no segment
    // is selected.
    static Ref<NSSegmentedControl>
    segmentedControlWithLabels(const std::vector<std::string>& labels, NSSegmentSwitchTracking mode,
                               id target, const char* action);

    NSInteger segmentCount() const { return NSInteger(segments_.size()); }
    // Extra segments are unlabelled and unselected; a selection beyond the count is dropped.
    void setSegmentCount(NSInteger count);
    std::string labelForSegment(NSInteger segment) const;
    void setLabel(const std::string& label, NSInteger segment);
    NSSegmentSwitchTracking trackingMode() const { return trackingMode_; }
    void setTrackingMode(NSSegmentSwitchTracking mode) { trackingMode_ = mode; }
    // The selected segment (select-one: the only one; select-any: the last one selected); -1
    // when none.
    NSInteger selectedSegment() const;
    // Selects the segment (other segments are deselected in select-one mode); -1 deselects all.
    // An index outside the segments changes nothing.
    void setSelectedSegment(NSInteger segment);
    bool isSelectedForSegment(NSInteger segment) const;
    void setSelected(bool selected, NSInteger segment);

    // Test-facing: a person clicks the segment (nothing while hidden or disabled). Select-one
    // selects it, select-any toggles it, momentary selects nothing; then the action is sent.
    void clickSegment(NSInteger segment);

private:
    struct Segment {
        std::string label;
        bool selected = false;
    };
    std::vector<Segment> segments_;
    NSSegmentSwitchTracking trackingMode_ = NSSegmentSwitchTrackingSelectOne;
    NSInteger lastSelected_ = -1;
};

} // namespace kelvarine::cocoa
