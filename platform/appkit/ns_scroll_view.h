// NSScrollView: a view that shows a document view (a table, for instance) with scrollers,
// a border type and a background; the document view takes the scroll view's width.
#pragma once

#include "platform/appkit/ns_color.h"
#include "platform/appkit/ns_view.h"

namespace kelvarine::cocoa {

enum NSBorderType : NSUInteger {
    NSNoBorder = 0,
    NSLineBorder = 1,
    NSBezelBorder = 2,
    NSGrooveBorder = 3,
};

// Runtime method: setFrameSize: (v@:{CGSize}) also fits the document view's width.
class NSScrollView : public NSView {
public:
    static Class classObject();
    static Ref<NSScrollView> make(NSRect frame);

    NSView* documentView() const { return document_.get(); }
    // Replaces the document view (the old one leaves the tree).
    void setDocumentView(NSView* view);
    bool hasVerticalScroller() const { return vertical_; }
    void setHasVerticalScroller(bool on) { vertical_ = on; }
    bool hasHorizontalScroller() const { return horizontal_; }
    void setHasHorizontalScroller(bool on) { horizontal_ = on; }
    bool autohidesScrollers() const { return autohides_; }
    void setAutohidesScrollers(bool on) { autohides_ = on; }
    NSBorderType borderType() const { return borderType_; }
    void setBorderType(NSBorderType type) { borderType_ = type; }
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool on) { drawsBackground_ = on; }
    NSColor* backgroundColor() const { return background_.get(); }
    void setBackgroundColor(NSColor* color) { background_ = Ref<NSColor>::retain(color); }
    // The visible area (the frame without the border).
    NSSize contentSize() const;

private:
    friend struct NSScrollViewMethods;
    void tile();
    Ref<NSView> document_;
    bool vertical_ = false;
    bool horizontal_ = false;
    bool autohides_ = false;
    NSBorderType borderType_ = NSNoBorder;
    bool drawsBackground_ = true;
    Ref<NSColor> background_ = NSColor::named("controlBackgroundColor");
};

} // namespace kelvarine::cocoa
