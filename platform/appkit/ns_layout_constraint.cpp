// Auto Layout: constraints, anchors and the solver that turns active constraints into frames.
#include "platform/appkit/ns_layout_constraint.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace kelvarine::cocoa {

namespace {

// Turns active constraints into view frames. Anchors build constraints through
// constraintWithItem(), which answers null for pairs that make no sense; activation stores each
// one in the nearest common ancestor of its views and requests a layout there. LayoutSolver
// gathers the views below that root whose translatesMask_ is off, orders them by dependency and
// sets their frames one axis at a time. Requests made during a layout are queued through
// thread-local state instead of recursing.
const bool gRegisteredAtLoad =
    (NSLayoutConstraint::classObject(), NSLayoutAnchor::classObject(), true);

enum class Axis { None, X, Y };

// None stands for "not an attribute" and for anything unlisted, and constraintWithItem() refuses
// it as a first attribute, so a new attribute has to be added here before it can be used.
Axis axisOf(NSLayoutAttribute a) {
    switch (a) {
    case NSLayoutAttributeLeft:
    case NSLayoutAttributeRight:
    case NSLayoutAttributeLeading:
    case NSLayoutAttributeTrailing:
    case NSLayoutAttributeCenterX:
    case NSLayoutAttributeWidth:
        return Axis::X;
    case NSLayoutAttributeTop:
    case NSLayoutAttributeBottom:
    case NSLayoutAttributeCenterY:
    case NSLayoutAttributeHeight:
        return Axis::Y;
    default:
        return Axis::None;
    }
}

bool isDimension(NSLayoutAttribute a) {
    return a == NSLayoutAttributeWidth || a == NSLayoutAttributeHeight;
}

// Where along its side an edge or centre attribute lies: 0 start, 0.5 centre, 1 end.
CGFloat edgeFraction(NSLayoutAttribute a) {
    // Trailing is treated as right and leading as left, whatever the writing direction. Bottom is
    // the end because y runs downwards in layout space.
    switch (a) {
    case NSLayoutAttributeRight:
    case NSLayoutAttributeTrailing:
    case NSLayoutAttributeBottom:
        return 1;
    case NSLayoutAttributeCenterX:
    case NSLayoutAttributeCenterY:
        return 0.5;
    default:
        return 0;
    }
}

// A rectangle in layout space: origin at the top left of the reference view, y downwards.
struct LayoutRect {
    CGFloat x = 0, top = 0, width = 0, height = 0;
};

CGFloat valueOf(const LayoutRect& r, NSLayoutAttribute a) {
    if (a == NSLayoutAttributeWidth) {
        return r.width;
    }
    if (a == NSLayoutAttributeHeight) {
        return r.height;
    }
    if (axisOf(a) == Axis::X) {
        // A rectangle at x 10 that is 200 wide has its left at 10, its centre at 10 + 0.5 * 200 =
        // 110 and its right at 210.
        return r.x + edgeFraction(a) * r.width;
    }
    return r.top + edgeFraction(a) * r.height;
}

// The view's bounds in the layout space of `reference` (a view of the same tree).
LayoutRect layoutRectIn(const NSView* view, const NSView* reference) {
    const NSRect r =
        view == reference ? view->bounds() : view->convertRectToView(view->bounds(), reference);
    // The height is needed to flip y. In a reference 100 high, a view at y 10 and 20 high gets top
    // = 100 - (10 + 20) = 70.
    const CGFloat h = reference->bounds().size.height;
    return LayoutRect{r.origin.x, h - (r.origin.y + r.size.height), r.size.width, r.size.height};
}

// Climbs from a until a view contains b, which gives the nearest common ancestor: a itself if b is
// null or lies inside it, and null if the two are in separate trees.
const NSView* commonAncestor(const NSView* a, const NSView* b) {
    if (!b) {
        return a;
    }
    for (const NSView* v = a; v; v = v->superview()) {
        if (b->isDescendantOf(v)) {
            return v;
        }
    }
    return nullptr;
}

// Active constraints in the process (main thread): without any, a resize costs no layout.
std::size_t gActiveConstraints = 0;

// tPendingRoots points to a queue on the stack of the outermost request(), so it is valid only
// while tSolving is true on this thread.
thread_local bool tSolving = false;
thread_local std::deque<Ref<NSView>>* tPendingRoots = nullptr;

} // namespace

// Places the constrained views of one subtree.
struct LayoutSolver {
    // One equality that places the view (its first item): view.attr = m * other.attr2 + c,
    // where other may be null (a constant).
    struct Term {
        NSLayoutAttribute attr;
        // Not retained, so a list of terms should not be kept beyond the step that made it.
        NSView* other;
        NSLayoutAttribute otherAttr;
        CGFloat multiplier;
        CGFloat constant;
    };

    // Climbs to the top of the tree because a constraint may be stored in the view or in an
    // ancestor. Terms from nearer holders come first, then those activated earlier, and
    // solveAxis() relies on this order to choose between duplicates.
    static std::vector<Term> termsFor(NSView* view) {
        std::vector<Term> terms;
        for (NSView* holder = view; holder; holder = holder->superview()) {
            for (const auto& c : holder->constraints_) {
                if (c->relation_ != NSLayoutRelationEqual) {
                    continue;
                }
                NSView* b = c->secondItem();
                // A constraint places its first item only: with A.left = B.right, A follows B and
                // B never moves because of it.
                if (c->firstItem() == view && b != view) {
                    terms.push_back({c->attr1_, b, c->attr2_, c->multiplier_, c->constant_});
                }
            }
        }
        return terms;
    }

    // Lists parents before their children. A view that is not listed itself is still searched, and
    // the root is never listed, since its own frame is not this layout's to set.
    static void collect(NSView* view, std::vector<NSView*>& out) {
        for (auto& sub : view->subviews_) {
            if (!sub->translatesMask_) {
                out.push_back(sub.get());
            }
            collect(sub.get(), out);
        }
    }

    // Solves one axis of the view: the start and length of its side.
    static void solveAxis(NSView* view, const std::vector<Term>& terms, Axis axis,
                          const LayoutRect& current, CGFloat& start, CGFloat& length) {
        NSView* super = view->superview_;
        const bool x = axis == Axis::X;
        // Starting from the current rectangle means that whatever no term or intrinsic size
        // decides stays as it is.
        start = x ? current.x : current.top;
        length = x ? current.width : current.height;
        auto evaluate = [&](const Term& t) {
            CGFloat other = 0;
            if (t.other && t.otherAttr != NSLayoutAttributeNotAnAttribute) {
                // The other view may sit elsewhere in the tree, so it is measured in the
                // superview's space, the same space that start is in.
                other = valueOf(layoutRectIn(t.other, super), t.otherAttr);
            }
            return t.multiplier * other + t.constant;
        };
        bool sized = false;
        std::vector<std::pair<CGFloat, CGFloat>> edges; // (fraction, value)
        for (const Term& t : terms) {
            if (axisOf(t.attr) != axis) {
                continue;
            }
            if (isDimension(t.attr)) {
                // The first size term wins and later ones are ignored; a negative result becomes
                // 0.
                if (!sized) {
                    length = std::max<CGFloat>(evaluate(t), 0);
                    sized = true;
                }
            } else {
                edges.emplace_back(edgeFraction(t.attr), evaluate(t));
            }
        }
        if (!sized && edges.size() >= 2) {
            // Two different edges fix the length themselves.
            for (std::size_t i = 1; i < edges.size(); ++i) {
                // Left at 10 and centre at 60 give (60 - 10) / (0.5 - 0) = 100. Skipping equal
                // fractions passes over a repeated edge and avoids dividing by zero.
                if (edges[i].first != edges[0].first) {
                    length = std::max<CGFloat>(
                        (edges[i].second - edges[0].second) / (edges[i].first - edges[0].first), 0);
                    sized = true;
                    break;
                }
            }
        }
        // The intrinsic size is the last resort, used only when neither a size term nor two
        // different edges fixed the length.
        if (!sized) {
            const NSSize intrinsic = view->intrinsicContentSize();
            const CGFloat side = x ? intrinsic.width : intrinsic.height;
            if (side != NSViewNoIntrinsicMetric) {
                length = side;
            }
        }
        if (!edges.empty()) {
            // The first edge fixes the position. A right edge at 300 with length 80 starts at 300
            // - 1 * 80 = 220; a centre at 150 starts at 150 - 0.5 * 80 = 110. When a size term set
            // the length, further edges have no effect.
            start = edges[0].second - edges[0].first * length;
        }
    }

    static void place(NSView* view) {
        NSView* super = view->superview_;
        if (!super) {
            return;
        }
        const std::vector<Term> terms = termsFor(view);
        const LayoutRect current = layoutRectIn(view, super);
        LayoutRect next;
        solveAxis(view, terms, Axis::X, current, next.x, next.width);
        solveAxis(view, terms, Axis::Y, current, next.top, next.height);
        const CGFloat superHeight = super->bounds().size.height;
        // Flips back to y upwards: in a superview 200 high, top 20 and height 30 give y = 200 - 20
        // - 30 = 150.
        const NSRect frame =
            NSMakeRect(next.x, superHeight - next.top - next.height, next.width, next.height);
        // Leaving an equal frame alone keeps a settled layout from setting off further work.
        if (!(frame == view->frame())) {
            view->setFrame(frame);
        }
    }

    // Places every constrained view under root, a view before those that refer to it.
    static void solve(NSView* root) {
        std::vector<NSView*> pending;
        collect(root, pending);
        // Setting frames and asking for intrinsic sizes can run other code, so these references
        // keep the raw pointers in pending valid until the end.
        std::vector<Ref<NSView>> hold;
        for (NSView* v : pending) {
            hold.push_back(Ref<NSView>::retain(v));
        }
        auto isPending = [&](const NSView* v) {
            return std::find(pending.begin(), pending.end(), v) != pending.end();
        };
        while (!pending.empty()) {
            bool progress = false;
            for (std::size_t i = 0; i < pending.size();) {
                NSView* v = pending[i];
                // The superview goes first because its height enters the flip, and edges tied to
                // it depend on its final size.
                bool ready = !v->superview_ || !isPending(v->superview_);
                for (const Term& t : termsFor(v)) {
                    if (t.other && isPending(t.other)) {
                        ready = false;
                    }
                }
                if (!ready) {
                    ++i;
                    continue;
                }
                // Removed before placing, so views later in this same pass already see it as
                // settled. The index stays put because the next view has moved into this slot.
                pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
                place(v);
                progress = true;
            }
            // Each pass either removes a view or ends the loop here, so the loop terminates even
            // when views refer to each other in a circle.
            if (!progress) {
                // A cycle: the rest is placed in tree order from the current frames.
                for (NSView* v : pending) {
                    place(v);
                }
                break;
            }
        }
    }

    // Lays out root's subtree; requests made while a layout runs (frames it sets) are done
    // after it, a bounded number of times.
    static void request(NSView* root) {
        if (!root) {
            return;
        }
        // A nested request joins the outer call's queue, retained so that the view lives until its
        // turn. Once 64 are waiting, further ones are dropped.
        if (tSolving) {
            if (tPendingRoots && tPendingRoots->size() < 64) {
                tPendingRoots->push_back(Ref<NSView>::retain(root));
            }
            return;
        }
        std::deque<Ref<NSView>> roots;
        roots.push_back(Ref<NSView>::retain(root));
        tSolving = true;
        tPendingRoots = &roots;
        // The limit stops layouts that keep triggering one another; roots still queued after 64
        // rounds are left as they are.
        for (int rounds = 0; !roots.empty() && rounds < 64; ++rounds) {
            // Moved out before the pop so that the view stays alive while solve() may append to
            // the same queue.
            Ref<NSView> next = std::move(roots.front());
            roots.pop_front();
            solve(next.get());
        }
        // Cleared before roots goes out of scope, since the pointer refers to this stack frame.
        tPendingRoots = nullptr;
        tSolving = false;
    }
};

// NSLayoutConstraint

Class NSLayoutConstraint::classObject() {
    static const Class cls = ClassBuilder(NSObject::classObject(), "NSLayoutConstraint")
                                 .cxxClass<NSLayoutConstraint>()
                                 .build();
    (void)gRegisteredAtLoad;
    return cls;
}

Ref<NSLayoutConstraint> NSLayoutConstraint::constraintWithItem(id view1, NSLayoutAttribute attr1,
                                                               NSLayoutRelation relation, id view2,
                                                               NSLayoutAttribute attr2,
                                                               CGFloat multiplier,
                                                               CGFloat constant) {
    // An object that is not a view becomes null here and is then handled just like a nil argument.
    auto* first = dynamic_cast<NSView*>(static_cast<objc_object*>(view1));
    auto* second = dynamic_cast<NSView*>(static_cast<objc_object*>(view2));
    if (!first || axisOf(attr1) == Axis::None) {
        return {};
    }
    if (attr2 != NSLayoutAttributeNotAnAttribute) {
        // Both sides must share the axis and the kind: left with trailing passes, while left with
        // top, width with left, and width with height give null.
        if (!second || axisOf(attr2) != axisOf(attr1) || isDimension(attr1) != isDimension(attr2)) {
            return {};
        }
    } else if (second || !isDimension(attr1)) {
        return {}; // only a dimension may equal a constant
    }
    auto c = allocInstance<NSLayoutConstraint>(classObject());
    // Weak because a view owns its active constraints, and strong references back to the views
    // would form a cycle.
    c->item1_ = WeakRef<NSView>(first);
    c->item2_ = WeakRef<NSView>(second);
    c->attr1_ = attr1;
    c->attr2_ = attr2;
    c->relation_ = relation;
    c->multiplier_ = multiplier;
    c->constant_ = constant;
    return c;
}

NSView* NSLayoutConstraint::firstItem() const {
    return item1_.lock().get();
}

NSView* NSLayoutConstraint::secondItem() const {
    return item2_.lock().get();
}

void NSLayoutConstraint::activateConstraints(const std::vector<Ref<NSLayoutConstraint>>& list) {
    std::vector<Ref<NSView>> owners;
    for (const auto& c : list) {
        // An owner marks a constraint as active, so activating it twice neither stores nor counts
        // it again.
        if (!c || c->owner_) {
            continue;
        }
        Ref<NSView> a = c->item1_.lock();
        Ref<NSView> b = c->item2_.lock();
        // Tells a constraint to a constant, which has no second view, from one whose second view
        // has been destroyed.
        if (!a || (c->attr2_ != NSLayoutAttributeNotAnAttribute && !b)) {
            continue;
        }
        auto* owner = const_cast<NSView*>(commonAncestor(a.get(), b.get()));
        // Views in separate trees have no common ancestor and the constraint stays inactive
        // without notice, so add the views to their hierarchy before activating.
        if (!owner) {
            continue;
        }
        owner->constraints_.push_back(c);
        c->owner_ = owner;
        ++gActiveConstraints;
        if (std::find(owners.begin(), owners.end(), owner) == owners.end()) {
            owners.push_back(Ref<NSView>::retain(owner));
        }
    }
    // Layout waits until the whole batch is stored, so it never works from half a set, and each
    // owner is requested once. The references keep owners alive while earlier layouts run.
    for (auto& owner : owners) {
        LayoutSolver::request(owner.get());
    }
}

// Requests no layout, so views keep their present frames until something else asks for one.
void NSLayoutConstraint::deactivateConstraints(const std::vector<Ref<NSLayoutConstraint>>& list) {
    for (const auto& c : list) {
        if (!c || !c->owner_) {
            continue;
        }
        // Keeps the constraint alive across the erase, which gives up the owner's reference.
        Ref<NSLayoutConstraint> hold = c;
        auto& held = c->owner_->constraints_;
        c->owner_ = nullptr;
        --gActiveConstraints;
        held.erase(std::remove(held.begin(), held.end(), c), held.end());
    }
}

void NSLayoutConstraint::setActive(bool on) {
    std::vector<Ref<NSLayoutConstraint>> one{Ref<NSLayoutConstraint>::retain(this)};
    if (on) {
        activateConstraints(one);
    } else {
        deactivateConstraints(one);
    }
}

void NSLayoutConstraint::setConstant(CGFloat constant) {
    constant_ = constant;
    // An inactive constraint only stores the new value, which is used once it is activated.
    if (owner_) {
        LayoutSolver::request(owner_);
    }
}

// NSLayoutAnchor

Class NSLayoutAnchor::classObject() {
    static const Class cls =
        ClassBuilder(NSObject::classObject(), "NSLayoutAnchor").cxxClass<NSLayoutAnchor>().build();
    return cls;
}

Ref<NSLayoutAnchor> NSLayoutAnchor::make(NSView* view, NSLayoutAttribute attribute) {
    auto anchor = allocInstance<NSLayoutAnchor>(classObject());
    anchor->item_ = WeakRef<NSView>(view);
    anchor->attribute_ = attribute;
    return anchor;
}

Ref<NSLayoutConstraint> NSLayoutAnchor::relate(NSLayoutAnchor* anchor, NSLayoutRelation relation,
                                               CGFloat multiplier, CGFloat constant) {
    if (!anchor) {
        return {};
    }
    // Locked so that both views outlive the call. If either is already gone, its null pointer
    // makes constraintWithItem() answer null.
    Ref<NSView> mine = item_.lock();
    Ref<NSView> theirs = anchor->item_.lock();
    return NSLayoutConstraint::constraintWithItem(mine.get(), attribute_, relation, theirs.get(),
                                                  anchor->attribute_, multiplier, constant);
}

Ref<NSLayoutConstraint> NSLayoutAnchor::constraintEqualToAnchor(NSLayoutAnchor* anchor,
                                                                CGFloat constant) {
    return relate(anchor, NSLayoutRelationEqual, 1, constant);
}

Ref<NSLayoutConstraint> NSLayoutAnchor::constraintGreaterThanOrEqualToAnchor(NSLayoutAnchor* anchor,
                                                                             CGFloat constant) {
    return relate(anchor, NSLayoutRelationGreaterThanOrEqual, 1, constant);
}

Ref<NSLayoutConstraint> NSLayoutAnchor::constraintLessThanOrEqualToAnchor(NSLayoutAnchor* anchor,
                                                                          CGFloat constant) {
    return relate(anchor, NSLayoutRelationLessThanOrEqual, 1, constant);
}

Ref<NSLayoutConstraint> NSLayoutAnchor::constraintEqualToConstant(CGFloat constant) {
    if (!isDimension(attribute_)) {
        return {};
    }
    Ref<NSView> mine = item_.lock();
    return NSLayoutConstraint::constraintWithItem(mine.get(), attribute_, NSLayoutRelationEqual,
                                                  nullptr, NSLayoutAttributeNotAnAttribute, 1,
                                                  constant);
}

Ref<NSLayoutConstraint> NSLayoutAnchor::constraintEqualToAnchor(NSLayoutAnchor* anchor,
                                                                CGFloat multiplier,
                                                                CGFloat constant) {
    // Scaling is for sizes only: with multiplier 0.5, constant 10 and another view 200 wide, the
    // width is 0.5 * 200 + 10 = 110.
    if (!isDimension(attribute_)) {
        return {};
    }
    return relate(anchor, NSLayoutRelationEqual, multiplier, constant);
}

// The NSView side of Auto Layout.

Ref<NSLayoutAnchor> NSView::leadingAnchor() {
    // Each call makes a new anchor, so two anchors for the same edge are different objects; they
    // hold the view weakly.
    return NSLayoutAnchor::make(this, NSLayoutAttributeLeading);
}
Ref<NSLayoutAnchor> NSView::trailingAnchor() {
    return NSLayoutAnchor::make(this, NSLayoutAttributeTrailing);
}
Ref<NSLayoutAnchor> NSView::leftAnchor() {
    return NSLayoutAnchor::make(this, NSLayoutAttributeLeft);
}
Ref<NSLayoutAnchor> NSView::rightAnchor() {
    return NSLayoutAnchor::make(this, NSLayoutAttributeRight);
}
Ref<NSLayoutAnchor> NSView::topAnchor() {
    return NSLayoutAnchor::make(this, NSLayoutAttributeTop);
}
Ref<NSLayoutAnchor> NSView::bottomAnchor() {
    return NSLayoutAnchor::make(this, NSLayoutAttributeBottom);
}
Ref<NSLayoutAnchor> NSView::centerXAnchor() {
    return NSLayoutAnchor::make(this, NSLayoutAttributeCenterX);
}
Ref<NSLayoutAnchor> NSView::centerYAnchor() {
    return NSLayoutAnchor::make(this, NSLayoutAttributeCenterY);
}
Ref<NSLayoutAnchor> NSView::widthAnchor() {
    return NSLayoutAnchor::make(this, NSLayoutAttributeWidth);
}
Ref<NSLayoutAnchor> NSView::heightAnchor() {
    return NSLayoutAnchor::make(this, NSLayoutAttributeHeight);
}

NSSize NSView::intrinsicContentSize() {
    // Sent through the runtime so that the versions registered by NSButton and NSTextField answer
    // even when the solver has only an NSView pointer.
    return msgSend<NSSize>(this, "intrinsicContentSize");
}

void NSView::invalidateIntrinsicContentSize() {
    // Only views placed by the solver depend on their intrinsic size. The request goes to the
    // superview because a layout places the views below its root, not the root itself.
    if (!translatesMask_ && superview_) {
        LayoutSolver::request(superview_);
    }
}

void NSView::layoutSubtreeIfNeeded() {
    // Runs without checking whether anything changed. Called during a layout it is only queued, so
    // frames may not be settled on return.
    LayoutSolver::request(this);
}

void NSLayoutConstraint::viewSizeChanged(NSView* view) {
    if (gActiveConstraints == 0) {
        return;
    }
    // Starting one level up includes the view itself and siblings tied to its edges; a view
    // without a superview can only lay out its own subtree.
    LayoutSolver::request(view->superview() ? view->superview() : view);
}

} // namespace kelvarine::cocoa
