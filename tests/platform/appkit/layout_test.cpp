// Auto Layout in the model: constraints become frames at once, in layout space (y down), from
// anchors, intrinsic sizes of labels and buttons, and they follow size and text changes.
#include "appkit_fixture.h"

using namespace kelvarine::cocoa;
using kelvarine::cocoa::test::AppKitTest;

namespace {

using LayoutTest = AppKitTest;

Ref<NSView> constrainedView(NSView* superview, NSRect frame = NSMakeRect(0, 0, 10, 10)) {
    auto view = NSView::create(frame);
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    superview->addSubview(view.get());
    return view;
}

TEST_F(LayoutTest, IntrinsicSizesComeFromTextAndFont) {
    auto label = NSTextField::labelWithString("abcd");
    label->setFont(NSFont::systemFontOfSize(10).get());
    // 4 characters of 5.2 points, rounded up, plus 2 points either side; ceil(12) tall.
    EXPECT_EQ(label->intrinsicContentSize(), (NSSize{21 + 4, 12}));
    label->setFont(NSFont::systemFontOfSize(10, NSFontWeightBold).get());
    EXPECT_EQ(label->intrinsicContentSize().width, std::ceil(4 * (0.52 + 0.048) * 10) + 4);
    label->setStringValue("\xC3\xA9t\xC3\xA9"); // "été": three characters, five bytes
    label->setFont(NSFont::monospacedSystemFontOfSize(10, NSFontWeightRegular).get());
    EXPECT_EQ(label->intrinsicContentSize(), (NSSize{18 + 4, 12}));

    auto button = NSButton::buttonWithTitle("OK", nullptr, nullptr);
    EXPECT_EQ(button->font()->pointSize(), 13);
    EXPECT_EQ(button->intrinsicContentSize(), (NSSize{std::ceil(2 * 0.52 * 13) + 28, 21}));

    auto field = NSTextField::labelWithString("x");
    field->setEditable(true);
    EXPECT_EQ(field->intrinsicContentSize().width, NSViewNoIntrinsicMetric);
    EXPECT_EQ(field->intrinsicContentSize().height, 16 + 6);
    EXPECT_EQ(NSView::create(NSZeroRect)->intrinsicContentSize(),
              (NSSize{NSViewNoIntrinsicMetric, NSViewNoIntrinsicMetric}));
}

TEST_F(LayoutTest, AnchorsPlaceViewsInLayoutSpaceWithYGrowingDownwards) {
    auto root = NSView::create(NSMakeRect(0, 0, 400, 300));
    auto a = constrainedView(root.get());
    auto b = constrainedView(root.get());
    NSLayoutConstraint::activateConstraints({
        a->leadingAnchor()->constraintEqualToAnchor(root->leadingAnchor().get(), 20),
        a->topAnchor()->constraintEqualToAnchor(root->topAnchor().get(), 10),
        a->widthAnchor()->constraintEqualToConstant(100),
        a->heightAnchor()->constraintEqualToConstant(50),
        // b: right of a by 8, its bottom on the root's bottom minus 5, half a's width.
        b->leadingAnchor()->constraintEqualToAnchor(a->trailingAnchor().get(), 8),
        b->bottomAnchor()->constraintEqualToAnchor(root->bottomAnchor().get(), -5),
        b->widthAnchor()->constraintEqualToAnchor(a->widthAnchor().get(), 0.5, 0),
        b->heightAnchor()->constraintEqualToConstant(30),
    });
    EXPECT_EQ(a->frame(), NSMakeRect(20, 300 - 10 - 50, 100, 50));
    EXPECT_EQ(b->frame(), NSMakeRect(128, 5, 50, 30));
    // Held by the nearest common ancestor: a view's own size constraints by the view.
    EXPECT_EQ(root->constraints().size(), 5u);
    EXPECT_EQ(a->constraints().size(), 2u);
    EXPECT_EQ(b->constraints().size(), 1u);

    // The root grows: the top-anchored view moves up in frame coordinates, b stays at the
    // bottom.
    root->setFrameSize(NSMakeSize(400, 500));
    EXPECT_EQ(a->frame(), NSMakeRect(20, 500 - 60, 100, 50));
    EXPECT_EQ(b->frame(), NSMakeRect(128, 5, 50, 30));
}

TEST_F(LayoutTest, CentresEdgePairsAndIntrinsicSizesAndTextChanges) {
    auto root = NSView::create(NSMakeRect(0, 0, 300, 200));
    auto label = NSTextField::labelWithString("Hello");
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(label.get());
    auto bar = constrainedView(root.get());
    NSLayoutConstraint::activateConstraints({
        label->centerXAnchor()->constraintEqualToAnchor(root->centerXAnchor().get()),
        label->centerYAnchor()->constraintEqualToAnchor(root->centerYAnchor().get(), -40),
        // Two edges fix the width.
        bar->leftAnchor()->constraintEqualToAnchor(root->leftAnchor().get(), 10),
        bar->rightAnchor()->constraintEqualToAnchor(root->rightAnchor().get(), -10),
        bar->topAnchor()->constraintEqualToAnchor(label->bottomAnchor().get(), 4),
        bar->heightAnchor()->constraintEqualToConstant(6),
    });
    const NSSize size = label->intrinsicContentSize();
    EXPECT_EQ(label->frame().size, size);
    EXPECT_EQ(NSMidX(label->frame()), 150);
    EXPECT_EQ(NSMidY(label->frame()), 100 + 40);
    EXPECT_EQ(bar->frame(), NSMakeRect(10, NSMinY(label->frame()) - 4 - 6, 280, 6));

    label->setStringValue("Hello, a much longer text");
    EXPECT_EQ(label->frame().size, label->intrinsicContentSize());
    EXPECT_GT(label->frame().size.width, size.width);
    EXPECT_EQ(NSMidX(label->frame()), 150);

    label->setFont(NSFont::systemFontOfSize(30).get());
    EXPECT_EQ(NSMidY(label->frame()), 140) << "still centred on its constraint";
    EXPECT_EQ(NSMaxY(bar->frame()), NSMinY(label->frame()) - 4) << "the bar follows the label";
}

TEST_F(LayoutTest, ConstraintsNeedACommonAncestorAndMatchingAxes) {
    auto root = NSView::create(NSMakeRect(0, 0, 100, 100));
    auto loose = NSView::create(NSMakeRect(0, 0, 10, 10));
    auto a = constrainedView(root.get());
    EXPECT_FALSE(a->topAnchor()->constraintEqualToAnchor(root->leftAnchor().get()));
    EXPECT_FALSE(a->widthAnchor()->constraintEqualToAnchor(root->leftAnchor().get()));
    EXPECT_FALSE(a->topAnchor()->constraintEqualToConstant(5));
    auto c = a->leftAnchor()->constraintEqualToAnchor(loose->leftAnchor().get(), 3);
    ASSERT_TRUE(c);
    c->setActive(true);
    EXPECT_FALSE(c->isActive()) << "no common ancestor";
    EXPECT_TRUE(root->constraints().empty());

    // Deactivated constraints stop placing; setConstant moves at once while active.
    auto left = a->leftAnchor()->constraintEqualToAnchor(root->leftAnchor().get(), 3);
    left->setActive(true);
    EXPECT_EQ(a->frame().origin.x, 3);
    left->setConstant(7);
    EXPECT_EQ(a->frame().origin.x, 7);
    left->setActive(false);
    root->setFrameSize(NSMakeSize(200, 200));
    left->setConstant(50);
    EXPECT_EQ(a->frame().origin.x, 7);
    EXPECT_TRUE(root->constraints().empty());

    // The views are held weakly: a constraint does not keep its views alive.
    WeakRef<NSView> weak(a.get());
    auto kept = a->widthAnchor()->constraintEqualToConstant(5);
    a->removeFromSuperview();
    a.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(kept->firstItem(), nullptr);
}

TEST_F(LayoutTest, AConstrainedViewIgnoresItsAutoresizingMaskAndACycleStillEnds) {
    auto root = NSView::create(NSMakeRect(0, 0, 100, 100));
    auto a = constrainedView(root.get(), NSMakeRect(10, 10, 20, 20));
    a->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    root->setFrameSize(NSMakeSize(300, 300));
    EXPECT_EQ(a->frame(), NSMakeRect(10, 10, 20, 20));

    auto b = constrainedView(root.get(), NSMakeRect(0, 0, 20, 20));
    NSLayoutConstraint::activateConstraints({
        a->leftAnchor()->constraintEqualToAnchor(b->rightAnchor().get(), 5),
        b->leftAnchor()->constraintEqualToAnchor(a->rightAnchor().get(), 5),
    });
    // Placed once in tree order from the current frames: a after b's old right edge, b after
    // a's new one.
    EXPECT_EQ(a->frame().origin.x, 25);
    EXPECT_EQ(b->frame().origin.x, 50);
}

} // namespace
