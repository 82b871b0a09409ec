// The controls a picker is made of: segmented control, search field, table view with its data
// source and delegate, scroll view, stack view, open panel with its test answer, and the
// Return key reaching the button that has it as key equivalent.
#include "appkit_fixture.h"

#include <cmath>
#include <string>
#include <vector>

using namespace kelvarine::cocoa;
using kelvarine::cocoa::test::AppKitTest;
using kelvarine::cocoa::test::NotificationLog;

namespace {

using PickerControlTest = AppKitTest;

// The picker's helper: one object for actions, data source and delegate.
struct Calls {
    // Picker controls are driven as a user would drive them, and the results are read from the
    // controls and from one shared record of callbacks. The helper class answers actions, data
    // source and delegate messages with captureless lambdas, so what they see and return has to
    // live in a global. A test that uses the helper resets the record first, then creates its own
    // helper instance and wires it to the control. Controls hold that helper weakly, so it must
    // stay in a local variable for as long as callbacks are expected.
    std::vector<std::string> actions;
    std::vector<NSInteger> rowsAsked;
    // Both input and default: the data source returns this number, and a test lowers it to make
    // the table shrink on its next reload.
    NSInteger rows = 3;
    std::size_t selectionChanges = 0;
};
// Assigning {} empties the lists and also brings the row count back to 3, so a test that changed
// it does not affect the next one.
Calls gCalls;

Class helperClass() {
    static Class cls =
        ClassBuilder(NSObject::classObject(), "TestPickerHelper")
            .method(
                "onAction:", +[](id, SEL, id) { gCalls.actions.push_back("action"); })
            .method(
                "onDouble:", +[](id, SEL, id) { gCalls.actions.push_back("double"); })
            .method(
                "numberOfRowsInTableView:", +[](id, SEL, id) -> NSInteger { return gCalls.rows; })
            .method(
                "tableView:viewForTableColumn:row:",
                +[](id, SEL, id, id column, NSInteger row) -> id {
                    gCalls.rowsAsked.push_back(row);
                    auto* col = dynamic_cast<NSTableColumn*>(column);
                    // The text carries column and row, such as "name:2", so a cell fetched later
                    // shows which request produced it.
                    auto label =
                        NSTextField::labelWithString(col->identifier() + ":" + std::to_string(row));
                    // The local reference ends with this function. Autoreleasing passes the label
                    // to the pool, so the caller still receives a live object.
                    return label.autorelease();
                })
            .method(
                "tableViewSelectionDidChange:", +[](id, SEL, id) { ++gCalls.selectionChanges; })
            .build();
    return cls;
}

TEST_F(PickerControlTest, SegmentedControlSelectsOneSegmentAndSendsItsAction) {
    gCalls = {};
    auto helper = newInstance(helperClass());
    auto seg = NSSegmentedControl::segmentedControlWithLabels(
        {"All Formats", "Intel VST2", "Intel AU"}, NSSegmentSwitchTrackingSelectOne, helper.get(),
        "onAction:");
    EXPECT_EQ(seg->segmentCount(), 3);
    EXPECT_EQ(seg->labelForSegment(2), "Intel AU");
    // Three segments have the indices 0 to 2. An index past the end gives an empty string instead
    // of failing.
    EXPECT_EQ(seg->labelForSegment(3), "");
    // -1 stands for no selection, the state of a new control even in select-one mode.
    EXPECT_EQ(seg->selectedSegment(), -1);
    seg->setSelectedSegment(0);
    EXPECT_EQ(seg->selectedSegment(), 0);
    EXPECT_TRUE(gCalls.actions.empty()); // setting the selection sends nothing
    // Unlike setSelectedSegment, a click both moves the selection and sends the action. Segment 0
    // loses its selection because one segment at most is selected in this mode.
    seg->clickSegment(2);
    EXPECT_EQ(seg->selectedSegment(), 2);
    EXPECT_FALSE(seg->isSelectedForSegment(0));
    EXPECT_EQ(gCalls.actions.size(), 1u);
    seg->setSelectedSegment(7); // out of range: unchanged
    EXPECT_EQ(seg->selectedSegment(), 2);
    // Disabled, the control ignores the click entirely: neither the selection nor the action count
    // moves.
    seg->setEnabled(false);
    seg->clickSegment(1);
    EXPECT_EQ(seg->selectedSegment(), 2);
    EXPECT_EQ(gCalls.actions.size(), 1u);
}

TEST_F(PickerControlTest, SearchFieldSendsOnEveryKeystrokeOnlyWhenAskedTo) {
    gCalls = {};
    auto helper = newInstance(helperClass());
    auto field = NSSearchField::make(NSMakeRect(0, 0, 170, 22));
    field->setTarget(helper.get());
    field->setAction("onAction:");
    field->setPlaceholderString("Search Intel plugins\xE2\x80\xA6");
    EXPECT_TRUE(field->isEditable());
    EXPECT_FALSE(field->sendsSearchStringImmediately());
    field->typeText("syn");
    EXPECT_EQ(gCalls.actions.size(), 1u); // once, when typing pauses
    field->setSendsSearchStringImmediately(true);
    // Three characters in four bytes. The count rises from 1 to 4, so an action goes out per
    // character, not per byte.
    field->typeText("th\xC3\xA9");
    EXPECT_EQ(field->stringValue(), "synth\xC3\xA9");
    EXPECT_EQ(gCalls.actions.size(), 4u);
    // One step removes the whole two-byte character, not its last byte. Deleting, cancelling and
    // pressing Return send one action apiece, which takes the count from 4 to 7.
    field->deleteBackward();
    EXPECT_EQ(field->stringValue(), "synth");
    field->clickCancel();
    EXPECT_EQ(field->stringValue(), "");
    field->pressReturn();
    EXPECT_EQ(gCalls.actions.size(), 7u);
    field->setSendsSearchStringImmediately(false);
    // With whole strings requested, even the single action after a typing pause is held back, so
    // the count stays at 7.
    field->setSendsWholeSearchString(true);
    field->typeText("x");
    EXPECT_EQ(gCalls.actions.size(), 7u);
}

TEST_F(PickerControlTest, TableAsksItsDataSourceAndDelegate) {
    gCalls = {};
    auto helper = newInstance(helperClass());
    auto table = NSTableView::make(NSMakeRect(0, 0, 600, 300));
    for (const char* id : {"format", "name"}) {
        auto column = NSTableColumn::make(id);
        column->setTitle(id);
        column->setWidth(56);
        table->addTableColumn(column.get());
    }
    EXPECT_EQ(table->tableColumnWithIdentifier("name")->tableView(), table.get());
    // Connecting the data source loads nothing by itself: the row count stays 0 until reloadData
    // asks for it.
    table->setDataSource(helper.get());
    table->setDelegate(helper.get());
    table->setTarget(helper.get());
    table->setDoubleAction("onDouble:");
    table->setRowHeight(28);
    EXPECT_EQ(objc_retainCount(helper.get()), 1u); // held weakly
    EXPECT_EQ(table->numberOfRows(), 0);
    table->reloadData();
    EXPECT_EQ(table->numberOfRows(), 3);
    // A row takes its height of 28 plus 2 points of spacing, so three rows make the table 90
    // points tall.
    EXPECT_EQ(table->frame().size.height, 3 * (28 + 2));

    auto cell = table->viewAtColumn(1, 2);
    ASSERT_TRUE(cell);
    EXPECT_EQ(dynamic_cast<NSTextField*>(cell.get())->stringValue(), "name:2");
    // Two columns and three rows: column 2 and row 3 are the first indices out of range, and both
    // give an empty result.
    EXPECT_FALSE(table->viewAtColumn(2, 0));
    EXPECT_FALSE(table->viewAtColumn(0, 3));

    // The log listens for the notification while the helper counts the delegate call, so both
    // routes are checked for the same single change.
    NotificationLog log(NSTableViewSelectionDidChangeNotification, table.get());
    table->selectRow(1);
    table->selectRow(1); // unchanged: no notification
    table->selectRow(9); // out of range: nothing
    EXPECT_EQ(table->selectedRow(), 1);
    EXPECT_EQ(log.count(), 1u);
    EXPECT_EQ(gCalls.selectionChanges, 1u);

    // A double click selects the row before anything else, which is the second selection change,
    // and then sends the double action.
    table->doubleClickRow(2);
    EXPECT_EQ(table->selectedRow(), 2);
    EXPECT_EQ(gCalls.actions, (std::vector<std::string>{"double"})); // no single action set
    gCalls.rows = 1;
    // Row 2 no longer exists when one row is left. The selection falls back to -1, and the
    // delegate hears of it as the third change.
    table->reloadData(); // the selected row is gone
    EXPECT_EQ(table->selectedRow(), -1);
    EXPECT_EQ(gCalls.selectionChanges, 3u);

    // Without a delegate the click still selects row 0, but the helper's count stays at 3.
    table->setDelegate(nullptr);
    table->clickRow(0);
    EXPECT_EQ(gCalls.selectionChanges, 3u);
    EXPECT_EQ(table->selectedRow(), 0);
}

TEST_F(PickerControlTest, ScrollViewFitsItsDocumentsWidth) {
    auto scroll = NSScrollView::make(NSMakeRect(14, 40, 652, 300));
    scroll->setHasVerticalScroller(true);
    scroll->setBorderType(NSNoBorder);
    auto table = NSTableView::make(NSMakeRect(0, 0, 10, 90));
    // Setting the document view widens the table from 10 to 652 points and leaves its height of 90
    // alone. A later resize of the scroll view sets the width again.
    scroll->setDocumentView(table.get());
    EXPECT_EQ(table->superview(), scroll.get());
    EXPECT_EQ(table->frame().size.width, 652);
    scroll->setFrameSize(NSMakeSize(500, 200));
    EXPECT_EQ(table->frame().size.width, 500);
    EXPECT_EQ(table->frame().size.height, 90);
    // The line takes one point on either side, so 500 points leave 498 for the content.
    scroll->setBorderType(NSLineBorder);
    EXPECT_EQ(scroll->contentSize().width, 498);
}

TEST_F(PickerControlTest, StackViewLinesUpVisibleViewsWithItsSpacing) {
    auto a = NSButton::buttonWithTitle("Rescan", nullptr, nullptr);
    auto b = NSButton::buttonWithTitle("Browse\xE2\x80\xA6", nullptr, nullptr);
    auto c = NSButton::buttonWithTitle("Unload", nullptr, nullptr);
    auto field = NSSearchField::make(NSMakeRect(0, 0, 170, 22)); // no width of its own
    c->setControlSize(NSControlSizeSmall);
    EXPECT_EQ(c->controlSize(), NSControlSizeSmall);
    auto stack = NSStackView::stackViewWithViews({a.get(), field.get(), b.get(), c.get()});
    stack->setSpacing(6);
    const CGFloat wa = a->intrinsicContentSize().width, wb = b->intrinsicContentSize().width,
                  wc = c->intrinsicContentSize().width;
    // The field has no intrinsic width, so its current frame width of 170 is used. Four visible
    // views have three gaps of 6 points between them.
    EXPECT_EQ(stack->fittingSize().width, wa + 170 + wb + wc + 3 * 6);
    EXPECT_EQ(stack->intrinsicContentSize().width, stack->fittingSize().width);
    // A hidden view gives up its width and one gap, so three views and two gaps remain. It is
    // still an arranged subview, as the count of 4 below shows.
    b->setHidden(true);
    stack->setFrameSize(NSMakeSize(wa + 170 + wc + 2 * 6 + 100, 30)); // 100 to spare
    // The buttons keep their intrinsic widths, and the field takes all 100 spare points: 170 + 100
    // = 270.
    EXPECT_EQ(field->frame().size.width, 270); // the room left over goes to the field
    EXPECT_EQ(c->frame().origin.x, wa + 6 + 270 + 6);
    EXPECT_EQ(a->frame().size.height, kPushButtonHeight);
    // Centred vertically, with the offset rounded down to a whole point.
    EXPECT_EQ(a->frame().origin.y, std::floor((30 - kPushButtonHeight) / 2));
    EXPECT_EQ(stack->arrangedSubviews().size(), 4u);
    auto seg = NSSegmentedControl::segmentedControlWithLabels(
        {"AB", "CDE"}, NSSegmentSwitchTrackingSelectOne, nullptr, nullptr);
    EXPECT_EQ(seg->intrinsicContentSize().width, lineSizeOfText("AB", seg->font()).width +
                                                     lineSizeOfText("CDE", seg->font()).width + 40);
}

TEST_F(PickerControlTest, OpenPanelIsAnsweredByTheTestHook) {
    auto panel = NSOpenPanel::openPanel();
    EXPECT_TRUE(panel->canChooseFiles());
    EXPECT_FALSE(panel->canChooseDirectories());
    EXPECT_FALSE(panel->allowsMultipleSelection());
    EXPECT_FALSE(panel->treatsFilePackagesAsDirectories());
    // The counter belongs to the class and may already include runs from elsewhere, so the test
    // compares against this starting value.
    std::size_t runs = NSOpenPanel::runCount();
    EXPECT_EQ(panel->runModal(), NSModalResponseCancel); // nobody answers
    std::string seenTitle;
    // The responder is kept by the class and refers to a local variable, so it has to be replaced
    // or cleared before this function returns.
    NSOpenPanel::setTestResponder([&](const NSOpenPanel& p) -> std::optional<std::string> {
        seenTitle = p.title();
        return std::string("/");
    });
    panel->setTitle("Pick");
    EXPECT_EQ(panel->runModal(), NSModalResponseOK);
    EXPECT_EQ(panel->chosenPath(), "/");
    EXPECT_EQ(seenTitle, "Pick");
    // An answer naming an item that does not exist counts as a cancel, and it also clears the path
    // "/" left by the previous run.
    NSOpenPanel::setTestResponder(
        [](const NSOpenPanel&) -> std::optional<std::string> { return "/no/such/item"; });
    EXPECT_EQ(panel->runModal(), NSModalResponseCancel);
    EXPECT_EQ(panel->chosenPath(), "");
    NSOpenPanel::setTestResponder({});
    // Cancelled runs count too: no responder, an existing path and a missing path make three.
    EXPECT_EQ(NSOpenPanel::runCount(), runs + 3);
}

TEST_F(PickerControlTest, ReturnReachesTheButtonWithThatKeyEquivalent) {
    gCalls = {};
    auto helper = newInstance(helperClass());
    auto root = NSView::create(NSMakeRect(0, 0, 300, 200));
    // Wired to a different action, so a key press that reached the wrong button would be logged as
    // "double".
    auto other = NSButton::buttonWithTitle("Rescan", helper.get(), "onDouble:");
    auto load = NSButton::buttonWithTitle("Load Plug-In", helper.get(), "onAction:");
    load->setKeyEquivalent("\r");
    root->addSubview(other.get());
    root->addSubview(load.get());
    EXPECT_TRUE(performKeyEquivalent(root.get(), "\r"));
    EXPECT_EQ(gCalls.actions, (std::vector<std::string>{"action"}));
    // A disabled button does not take its key. The search finds no other match and returns false,
    // which tells the caller that the key was not handled.
    load->setEnabled(false);
    EXPECT_FALSE(performKeyEquivalent(root.get(), "\r"));
    EXPECT_FALSE(performKeyEquivalent(root.get(), "x"));
    EXPECT_EQ(gCalls.actions.size(), 1u);
}

TEST_F(PickerControlTest, ViewsKeepTheirLayerLookAndAppearance) {
    auto view = NSView::create(NSMakeRect(0, 0, 10, 10));
    view->setWantsLayer(true);
    view->setLayerCornerRadius(8);
    view->setLayerBorderWidth(1);
    view->setLayerBorderColor(NSColor::colorWithSRGBRed(0.22, 0.245, 0.29, 1).get());
    view->setLayerMasksToBounds(true);
    view->setAppearanceName(NSAppearanceNameDarkAqua);
    EXPECT_EQ(view->layerCornerRadius(), 8);
    EXPECT_EQ(view->layerBorderWidth(), 1);
    // The colour keeps the component values it was made from, so they can be compared exactly.
    EXPECT_EQ(view->layerBorderColor()->green(), 0.245);
    EXPECT_TRUE(view->layerMasksToBounds());
    EXPECT_EQ(view->appearanceName(), "NSAppearanceNameDarkAqua");
}

} // namespace
