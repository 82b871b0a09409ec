// Controls: a button sends its action to its target when clicked (directly or by a click at
// a screen point), never when disabled or hidden, and holds its target weakly; labels.
#include "appkit_fixture.h"

using namespace kelvarine::cocoa;
using kelvarine::cocoa::test::AppKitTest;

namespace {

using ControlTest = AppKitTest;

// Button clicks are checked by what arrives at a helper object built at run time. Its one method
// is a lambda turned into a plain function, which can't capture test state, so it appends the
// sender to this shared vector. A test clears the vector, clicks through performClick or through
// the application at a screen point, then compares the senders. Entries outlive a test, so
// clearing must come before the first click that counts. Label tests use neither the helper nor
// the vector.
std::vector<id> gSenders;

Class helperClass() {
    // Built on the first call and kept, so both button tests share one class under one name.
    static Class cls =
        ClassBuilder(NSObject::classObject(), "TestButtonHelper")
            .method(
                "klOnBringFront:", +[](id, SEL, id sender) { gSenders.push_back(sender); })
            .build();
    return cls;
}

TEST_F(ControlTest, AClickSendsTheActionToTheTargetWithTheButtonAsSender) {
    auto helper = newInstance(helperClass());
    auto button = NSButton::buttonWithTitle("Show Bridged UI", helper.get(), "klOnBringFront:");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->title(), "Show Bridged UI");
    EXPECT_EQ(button->target(), helper.get());
    EXPECT_EQ(objc_retainCount(helper.get()), 1u); // held weakly
    gSenders.clear();
    button->performClick();
    EXPECT_EQ(gSenders, (std::vector<id>{button.get()}));

    // One obstacle at a time: the button is enabled again before it is hidden, so the second click
    // is stopped by hiding alone.
    button->setEnabled(false);
    button->performClick();
    button->setEnabled(true);
    button->setHidden(true);
    button->performClick();
    EXPECT_EQ(gSenders.size(), 1u);
    // Shown and enabled again, which leaves the missing target as the sole reason for the next
    // click to add no sender.
    button->setHidden(false);

    helper.reset(); // the target is gone: a click does nothing
    button->performClick();
    EXPECT_EQ(gSenders.size(), 1u);
    // The disabled, hidden and targetless clicks are not counted: of four clicks, one sent an
    // action.
    EXPECT_EQ(button->actionCount(), 1u);
}

TEST_F(ControlTest, AClickAtTheButtonsScreenPositionReachesItThroughTheWindow) {
    auto helper = newInstance(helperClass());
    auto window = NSWindow::create(NSMakeRect(500, 400, 300, 200), NSWindowStyleMaskTitled);
    auto button = NSButton::buttonWithTitle("Restart Plugin", helper.get(), "klOnBringFront:");
    button->setFrame(NSMakeRect(100, 50, 80, 32));
    window->contentView()->addSubview(button.get());
    window->orderFront();
    gSenders.clear();
    // The window's corner is at (500, 400) and the button starts at (100, 50) inside it, so on
    // screen it covers x 600 to 680 and y 450 to 482. The point lies 10 points inside on both
    // axes.
    NSApplication::sharedApplication()->clickAt(NSMakePoint(610, 460));
    EXPECT_EQ(gSenders, (std::vector<id>{button.get()}));
    // Inside the window at (10, 10), but left of and below the button.
    NSApplication::sharedApplication()->clickAt(NSMakePoint(510, 410)); // beside it
    EXPECT_EQ(gSenders.size(), 1u);
}

TEST_F(ControlTest, LabelsAreNotEditableAndKeepTheirTextFontAndColour) {
    auto label = NSTextField::labelWithString("Bridged x86_64 via Rosetta 2");
    EXPECT_EQ(label->stringValue(), "Bridged x86_64 via Rosetta 2");
    EXPECT_FALSE(label->isEditable());
    EXPECT_FALSE(label->isBezeled());
    EXPECT_FALSE(label->drawsBackground());
    label->setFont(NSFont::systemFontOfSize(14, NSFontWeightSemibold).get());
    label->setTextColor(NSColor::systemRedColor().get());
    label->setAlignment(NSTextAlignmentCenter);
    EXPECT_EQ(label->font()->pointSize(), 14);
    EXPECT_EQ(label->font()->weight(), NSFontWeightSemibold);
    EXPECT_EQ(label->textColor()->name(), "systemRedColor");
    EXPECT_TRUE(sameColor(label->textColor(), NSColor::systemRedColor().get()));
    EXPECT_FALSE(sameColor(label->textColor(), NSColor::secondaryLabelColor().get()));
    EXPECT_EQ(NSColor::systemPurpleColor()->colorWithAlphaComponent(0.85)->alpha(), 0.85);
    EXPECT_TRUE(NSFont::monospacedSystemFontOfSize(10.5, NSFontWeightBold)->isMonospaced());
    EXPECT_TRUE(object_isKindOfClass(label.get(), NSControl::classObject()));
}

} // namespace
