// NSResponder and NSView: the view tree with frames in superview coordinates (origin at the
// bottom left, never flipped), window membership, hiding, autoresizing and frame-change
// notifications. The overridable steps go through the class runtime, so a run-time
// subclass (class_addMethod) or a subclass compiled into an image takes part.
#pragma once

#include "platform/appkit/ns_color.h"
#include "platform/foundation/cocoa_geometry.h"
#include "platform/foundation/cocoa_notification.h"
#include "platform/objc/objc.h"

#include <string>
#include <vector>

namespace kelvarine::cocoa {

class NSWindow;
class NSEvent;
class NSLayoutAnchor;
class NSLayoutConstraint;

// A side of intrinsicContentSize that the view does not have.
inline constexpr CGFloat NSViewNoIntrinsicMetric = -1;

inline constexpr const char* NSViewFrameDidChangeNotification = "NSViewFrameDidChangeNotification";
inline constexpr const char* NSAppearanceNameAqua = "NSAppearanceNameAqua";
inline constexpr const char* NSAppearanceNameDarkAqua = "NSAppearanceNameDarkAqua";

// Autoresizing mask bits.
enum : NSUInteger {
    NSViewNotSizable = 0,
    NSViewMinXMargin = 1,
    NSViewWidthSizable = 2,
    NSViewMaxXMargin = 4,
    NSViewMinYMargin = 8,
    NSViewHeightSizable = 16,
    NSViewMaxYMargin = 32,
};

class NSResponder : public NSObject {
public:
    static Class classObject();
};

// Runtime methods of NSView (each may be overridden; overrides call the superclass's):
//   initWithFrame: (@@:{CGRect}), init, dealloc,
//   setFrame: (v@:{CGRect}; sends setFrameOrigin: and setFrameSize:, posts once),
//   setFrameOrigin: (v@:{CGPoint}), setFrameSize: (v@:{CGSize}; autoresizes subviews),
//   resizeSubviewsWithOldSize: (v@:{CGSize}), resizeWithOldSuperviewSize: (v@:{CGSize}),
//   addSubview: (v@:@), removeFromSuperview (v@:), setHidden: (v@:c),
//   viewWillMoveToSuperview: (v@:@), viewDidMoveToSuperview (v@:),
//   viewWillMoveToWindow: (v@:@), viewDidMoveToWindow (v@:),
//   viewDidHide (v@:), viewDidUnhide (v@:), hitTest: (@@:{CGPoint}), mouseDown: (v@:@),
//   intrinsicContentSize ({CGSize}@:; NSViewNoIntrinsicMetric on both sides for a plain view).
// Order when a view enters or leaves a window through addSubview:/removeFromSuperview:
//   viewWillMoveToSuperview:, viewWillMoveToWindow: (each view of the subtree, when its
//   window changes), the change, viewDidMoveToWindow (same views), viewDidMoveToSuperview.
class NSView : public NSResponder {
public:
    static Class classObject();
    // [[cls alloc] initWithFrame:frame]; cls null means NSView. Null when cls is not a view
    // class.
    static Ref<NSView> create(NSRect frame, Class cls = nullptr);

    NSRect frame() const { return frame_; }
    NSRect bounds() const { return NSMakeRect(0, 0, frame_.size.width, frame_.size.height); }
    void setFrame(NSRect frame);
    void setFrameOrigin(NSPoint origin);
    void setFrameSize(NSSize size);

    NSView* superview() const { return superview_; }
    std::vector<Ref<NSView>> subviews() const { return subviews_; }
    void addSubview(NSView* view);
    void removeFromSuperview();
    bool isDescendantOf(const NSView* view) const; // the view itself counts
    NSWindow* window() const { return window_; }

    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    bool isHiddenOrHasHiddenAncestor() const;

    NSUInteger autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(NSUInteger mask) { autoresizingMask_ = mask; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool on) { autoresizesSubviews_ = on; }
    // On by default, as on the platform. Turning it on after the frame changed while it was
    // off posts one notification at once.
    bool postsFrameChangedNotifications() const { return postsFrameChanged_; }
    void setPostsFrameChangedNotifications(bool on);

    // Coordinates: [view convertRect:r toView:nil] and back; `toView` between two views of
    // one tree; convertRectToScreen goes through the window (window coordinates without one).
    NSRect convertRectToWindow(NSRect rect) const;
    NSPoint convertPointToWindow(NSPoint point) const;
    NSPoint convertPointFromWindow(NSPoint point) const;
    NSRect convertRectToView(NSRect rect, const NSView* view) const;
    NSRect convertRectToScreen(NSRect rect) const;
    // The deepest visible view under a point given in the superview's coordinates.
    NSView* hitTest(NSPoint pointInSuperview);

    // Layer-backed appearance: recorded, never drawn.
    bool wantsLayer() const { return wantsLayer_; }
    void setWantsLayer(bool on) { wantsLayer_ = on; }
    NSColor* layerBackgroundColor() const { return layerBackground_.get(); }
    void setLayerBackgroundColor(NSColor* color) { layerBackground_ = Ref<NSColor>::retain(color); }
    // The rest of the layer's look and the view's appearance name ("" inherits).
    CGFloat layerCornerRadius() const { return layerCornerRadius_; }
    void setLayerCornerRadius(CGFloat radius) { layerCornerRadius_ = radius; }
    NSColor* layerBorderColor() const { return layerBorder_.get(); }
    void setLayerBorderColor(NSColor* color) { layerBorder_ = Ref<NSColor>::retain(color); }
    CGFloat layerBorderWidth() const { return layerBorderWidth_; }
    void setLayerBorderWidth(CGFloat width) { layerBorderWidth_ = width; }
    bool layerMasksToBounds() const { return layerMasksToBounds_; }
    void setLayerMasksToBounds(bool on) { layerMasksToBounds_ = on; }
    const std::string& appearanceName() const { return appearanceName_; }
    void setAppearanceName(const std::string& name) { appearanceName_ = name; }
    NSInteger tag() const { return tag_; }
    void setTag(NSInteger tag) { tag_ = tag; }
    bool needsDisplay() const { return needsDisplay_; }
    void setNeedsDisplay(bool on) { needsDisplay_ = on; }

    // Auto Layout (ns_layout_constraint.h). A view that does not translate its autoresizing
    // mask takes its frame from the active constraints on it, computed at once whenever they
    // are activated, the superview (or a view they refer to) changes size, or its intrinsic
    // size changes; the autoresizing mask no longer moves it.
    bool translatesAutoresizingMaskIntoConstraints() const { return translatesMask_; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool on) { translatesMask_ = on; }
    Ref<NSLayoutAnchor> leadingAnchor();
    Ref<NSLayoutAnchor> trailingAnchor();
    Ref<NSLayoutAnchor> leftAnchor();
    Ref<NSLayoutAnchor> rightAnchor();
    Ref<NSLayoutAnchor> topAnchor();
    Ref<NSLayoutAnchor> bottomAnchor();
    Ref<NSLayoutAnchor> centerXAnchor();
    Ref<NSLayoutAnchor> centerYAnchor();
    Ref<NSLayoutAnchor> widthAnchor();
    Ref<NSLayoutAnchor> heightAnchor();
    NSSize intrinsicContentSize();
    // The content (text, font) changed size: the constraints of the view are applied again.
    void invalidateIntrinsicContentSize();
    // The active constraints held by this view (the nearest common ancestor of their views).
    const std::vector<Ref<NSLayoutConstraint>>& constraints() const { return constraints_; }
    // Applies the constraints of this view's subtree now (they are applied at once anyway).
    void layoutSubtreeIfNeeded();

    // Test-facing: how many frame-change notifications this view posted.
    std::size_t frameChangePostCount() const { return framePosts_; }

    NSView();
    ~NSView() override;

private:
    friend class NSWindow;
    friend class NSLayoutConstraint;
    friend struct LayoutSolver;
    friend struct NSViewMethods;

    void setFrameOriginNow(NSPoint origin);
    void setFrameSizeNow(NSSize size);
    void frameChanged();
    void postFrameChangeNow();
    void addSubviewNow(NSView* view);
    void removeFromSuperviewNow();
    void setHiddenNow(bool hidden);
    void resizeWithOldSuperviewSizeNow(NSSize oldSize);
    void collectSubtree(std::vector<Ref<NSView>>& out);
    // Moves this view's tree into another window (or none), with the window hooks.
    void moveTreeToWindow(NSWindow* window);
    void sendHideHooks(bool hidden);
    void detachForDealloc();

    NSRect frame_{};
    NSView* superview_ = nullptr; // the superview holds this view
    std::vector<Ref<NSView>> subviews_;
    NSWindow* window_ = nullptr; // the window holds the tree
    bool hidden_ = false;
    NSUInteger autoresizingMask_ = NSViewNotSizable;
    bool autoresizesSubviews_ = true;
    bool postsFrameChanged_ = true;
    bool frameChangedSilently_ = false;
    int frameBatch_ = 0; // > 0 inside setFrame:
    bool frameChangedInBatch_ = false;
    bool wantsLayer_ = false;
    Ref<NSColor> layerBackground_;
    CGFloat layerCornerRadius_ = 0;
    Ref<NSColor> layerBorder_;
    CGFloat layerBorderWidth_ = 0;
    bool layerMasksToBounds_ = false;
    std::string appearanceName_;
    NSInteger tag_ = 0;
    bool needsDisplay_ = false;
    std::size_t framePosts_ = 0;
    bool translatesMask_ = true;
    std::vector<Ref<NSLayoutConstraint>> constraints_;
};

} // namespace kelvarine::cocoa
