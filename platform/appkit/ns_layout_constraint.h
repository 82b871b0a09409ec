// Auto Layout: NSLayoutConstraint and the anchors of a view (NSLayoutAnchor). Active
// constraints are held by the nearest common ancestor of their views and turned into frames at
// once (the model has no display cycle). An equality first.attribute = multiplier *
// second.attribute + constant places its first view from its second (or from the constant), in
// the platform's layout space, where y grows downwards (a positive constant on a top anchor
// moves a view down); views are placed after the views they refer to. Inequalities are kept
// but place nothing. A view whose horizontal (or vertical) position no constraint fixes keeps
// it; its size comes from a width (height) constraint, else two different edges, else its
// intrinsic content size, else it stays as it is.
#pragma once

#include "platform/appkit/ns_view.h"
#include "platform/objc/objc.h"

#include <vector>

namespace kelvarine::cocoa {

enum NSLayoutAttribute : NSInteger {
    NSLayoutAttributeNotAnAttribute = 0,
    NSLayoutAttributeLeft = 1,
    NSLayoutAttributeRight = 2,
    NSLayoutAttributeTop = 3,
    NSLayoutAttributeBottom = 4,
    NSLayoutAttributeLeading = 5,
    NSLayoutAttributeTrailing = 6,
    NSLayoutAttributeWidth = 7,
    NSLayoutAttributeHeight = 8,
    NSLayoutAttributeCenterX = 9,
    NSLayoutAttributeCenterY = 10,
};

enum NSLayoutRelation : NSInteger {
    NSLayoutRelationLessThanOrEqual = -1,
    NSLayoutRelationEqual = 0,
    NSLayoutRelationGreaterThanOrEqual = 1,
};

// Main thread only, as the views it places.
class NSLayoutConstraint : public NSObject {
public:
    static Class classObject();
    // [NSLayoutConstraint constraintWithItem:attribute:relatedBy:toItem:attribute:multiplier:
    // constant:]; inactive. Null when the first item is not a view, the second item is not a
    // view while it has an attribute, or the two attributes lie on different axes.
    static Ref<NSLayoutConstraint> constraintWithItem(id view1, NSLayoutAttribute attr1,
                                                      NSLayoutRelation relation, id view2,
                                                      NSLayoutAttribute attr2, CGFloat multiplier,
                                                      CGFloat constant);
    // Installs every constraint on the nearest common ancestor of its views and places the
    // views. A constraint whose views share no ancestor (or are gone) stays inactive.
    static void activateConstraints(const std::vector<Ref<NSLayoutConstraint>>& constraints);
    static void deactivateConstraints(const std::vector<Ref<NSLayoutConstraint>>& constraints);

    // The views are held weakly; null once they are gone.
    NSView* firstItem() const;
    NSView* secondItem() const;
    NSLayoutAttribute firstAttribute() const { return attr1_; }
    NSLayoutAttribute secondAttribute() const { return attr2_; }
    NSLayoutRelation relation() const { return relation_; }
    CGFloat multiplier() const { return multiplier_; }
    CGFloat constant() const { return constant_; }
    // Places the views again when active.
    void setConstant(CGFloat constant);
    bool isActive() const { return owner_ != nullptr; }
    void setActive(bool on);

    // NSView's hook: the view changed size, so the constraints that may refer to it (those of
    // its superview's subtree) are applied again.
    static void viewSizeChanged(NSView* view);

private:
    friend class NSView;
    friend struct LayoutSolver;
    WeakRef<NSView> item1_;
    WeakRef<NSView> item2_;
    NSLayoutAttribute attr1_ = NSLayoutAttributeNotAnAttribute;
    NSLayoutAttribute attr2_ = NSLayoutAttributeNotAnAttribute;
    NSLayoutRelation relation_ = NSLayoutRelationEqual;
    CGFloat multiplier_ = 1;
    CGFloat constant_ = 0;
    NSView* owner_ = nullptr; // the view that holds it while active (the view outlives it)
};

// One edge, centre or dimension of a view ([view centerXAnchor] and the others).
class NSLayoutAnchor : public NSObject {
public:
    static Class classObject();
    static Ref<NSLayoutAnchor> make(NSView* view, NSLayoutAttribute attribute);

    NSView* item() const { return item_.lock().get(); }
    NSLayoutAttribute attribute() const { return attribute_; }

    // Inactive constraints; null when the anchors lie on different axes (or one is a
    // dimension and the other is not).
    Ref<NSLayoutConstraint> constraintEqualToAnchor(NSLayoutAnchor* anchor, CGFloat constant = 0);
    Ref<NSLayoutConstraint> constraintGreaterThanOrEqualToAnchor(NSLayoutAnchor* anchor,
                                                                 CGFloat constant = 0);
    Ref<NSLayoutConstraint> constraintLessThanOrEqualToAnchor(NSLayoutAnchor* anchor,
                                                              CGFloat constant = 0);
    // Dimensions only (width, height): the side equals a constant.
    Ref<NSLayoutConstraint> constraintEqualToConstant(CGFloat constant);
    // Dimensions only: this = multiplier * anchor + constant.
    Ref<NSLayoutConstraint> constraintEqualToAnchor(NSLayoutAnchor* anchor, CGFloat multiplier,
                                                    CGFloat constant);

private:
    Ref<NSLayoutConstraint> relate(NSLayoutAnchor* anchor, NSLayoutRelation relation,
                                   CGFloat multiplier, CGFloat constant);
    WeakRef<NSView> item_;
    NSLayoutAttribute attribute_ = NSLayoutAttributeNotAnAttribute;
};

} // namespace kelvarine::cocoa
