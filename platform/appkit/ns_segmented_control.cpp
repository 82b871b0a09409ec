// Segmented controls.
#include "platform/appkit/ns_segmented_control.h"

#include "platform/appkit/text_metrics.h"

namespace kelvarine::cocoa {

namespace {
// Keeps a row of labelled segments, each with its own selected flag, and in lastSelected_ the
// index selected most recently. A click changes the flags according to the tracking mode and then
// sends the action, so the target already sees the new selection. Changing the segment count or a
// label invalidates the intrinsic size, which is measured from the labels.
constexpr CGFloat kSegmentInset = 10;
} // namespace

struct NSSegmentedControlMethods {
    // Adds the inset on both sides of each label: two labels 30 and 40 wide give 30 + 20 + 40 + 20
    // = 110. Without segments the width is 0.
    static NSSize intrinsicSize(id self, SEL) {
        auto* control = static_cast<NSSegmentedControl*>(static_cast<NSObject*>(self));
        CGFloat width = 0;
        for (NSInteger i = 0; i < control->segmentCount(); ++i) {
            width += lineSizeOfText(control->labelForSegment(i), control->font()).width +
                     2 * kSegmentInset;
        }
        return NSMakeSize(width, kPushButtonHeight);
    }
};

Class NSSegmentedControl::classObject() {
    static const Class cls =
        ClassBuilder(NSControl::classObject(), "NSSegmentedControl")
            .cxxClass<NSSegmentedControl>()
            .method("intrinsicContentSize", &NSSegmentedControlMethods::intrinsicSize)
            .build();
    return cls;
}

namespace {
const bool gRegisteredAtLoad = (NSSegmentedControl::classObject(), true);
}

Ref<NSSegmentedControl>
NSSegmentedControl::segmentedControlWithLabels(const std::vector<std::string>& labels,
                                               NSSegmentSwitchTracking mode, id target,
                                               const char* action) {
    (void)gRegisteredAtLoad;
    auto control =
        allocInit<NSSegmentedControl>(classObject(), "initWithFrame:", NSMakeRect(0, 0, 0, 22));
    // The count has to come before the labels, as setLabel ignores an index that has no segment
    // yet.
    control->setSegmentCount(NSInteger(labels.size()));
    for (std::size_t i = 0; i < labels.size(); ++i) {
        control->setLabel(labels[i], NSInteger(i));
    }
    control->setTrackingMode(mode);
    control->setTarget(target);
    control->setAction(action);
    return control;
}

void NSSegmentedControl::setSegmentCount(NSInteger count) {
    // A negative count is taken as 0. Segments that remain keep their label and flag; the ones cut
    // off at the end lose both.
    segments_.resize(count > 0 ? std::size_t(count) : 0);
    // Shrinking from 4 segments to 2 while lastSelected_ is 3 resets it to -1, so it can't refer
    // to a new segment after the control grows again.
    if (lastSelected_ >= segmentCount()) {
        lastSelected_ = -1;
    }
    invalidateIntrinsicContentSize();
}

std::string NSSegmentedControl::labelForSegment(NSInteger segment) const {
    if (segment < 0 || segment >= segmentCount()) {
        return {};
    }
    return segments_[std::size_t(segment)].label;
}

void NSSegmentedControl::setLabel(const std::string& label, NSInteger segment) {
    if (segment < 0 || segment >= segmentCount()) {
        return;
    }
    segments_[std::size_t(segment)].label = label;
    invalidateIntrinsicContentSize();
}

NSInteger NSSegmentedControl::selectedSegment() const {
    if (trackingMode_ == NSSegmentSwitchTrackingSelectOne) {
        for (std::size_t i = 0; i < segments_.size(); ++i) {
            if (segments_[i].selected) {
                return NSInteger(i);
            }
        }
        return -1;
    }
    // The flag is checked too, since turning a segment off leaves lastSelected_ alone: after
    // selecting 0 and then 2 this gives 2, and -1 once segment 2 is turned off.
    return lastSelected_ >= 0 && isSelectedForSegment(lastSelected_) ? lastSelected_ : -1;
}

void NSSegmentedControl::setSelectedSegment(NSInteger segment) {
    // -1 clears the whole selection; other indexes outside the row are ignored by setSelected.
    if (segment == -1) {
        for (auto& s : segments_) {
            s.selected = false;
        }
        lastSelected_ = -1;
        return;
    }
    setSelected(true, segment);
}

bool NSSegmentedControl::isSelectedForSegment(NSInteger segment) const {
    return segment >= 0 && segment < segmentCount() && segments_[std::size_t(segment)].selected;
}

void NSSegmentedControl::setSelected(bool selected, NSInteger segment) {
    if (segment < 0 || segment >= segmentCount()) {
        return;
    }
    // Selecting clears the other flags first, which keeps at most one set in this mode.
    // Deselecting touches only its own segment.
    if (selected && trackingMode_ == NSSegmentSwitchTrackingSelectOne) {
        for (auto& s : segments_) {
            s.selected = false;
        }
    }
    segments_[std::size_t(segment)].selected = selected;
    if (selected) {
        lastSelected_ = segment;
    }
}

void NSSegmentedControl::clickSegment(NSInteger segment) {
    if (!isEnabled() || isHiddenOrHasHiddenAncestor() || segment < 0 || segment >= segmentCount()) {
        return;
    }
    switch (trackingMode_) {
    case NSSegmentSwitchTrackingSelectOne:
        setSelected(true, segment);
        break;
    case NSSegmentSwitchTrackingSelectAny:
        // A second click on the same segment turns it off again.
        setSelected(!isSelectedForSegment(segment), segment);
        break;
    case NSSegmentSwitchTrackingMomentary:
        lastSelected_ = segment; // selectedSegment reads the clicked one during the action
        // The flag is set only while the action runs, so selectedSegment returns -1 afterwards.
        // This case returns by itself because the action has already been sent.
        segments_[std::size_t(segment)].selected = true;
        sendAction();
        segments_[std::size_t(segment)].selected = false;
        return;
    }
    sendAction();
}

} // namespace kelvarine::cocoa
