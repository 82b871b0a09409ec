// NSTableView and NSTableColumn: a view-based table that asks its data source for the row
// count and its delegate for each cell's view, keeps one selected row, posts the
// selection-change notification (which its delegate observes) and sends its action on a click
// and its double action on a double click.
#pragma once

#include "platform/appkit/ns_color.h"
#include "platform/appkit/ns_control.h"

#include <string>
#include <vector>

namespace kelvarine::cocoa {

inline constexpr const char* NSTableViewSelectionDidChangeNotification =
    "NSTableViewSelectionDidChangeNotification";

class NSTableView;

class NSTableColumn : public NSObject {
public:
    static Class classObject();
    // [[NSTableColumn alloc] initWithIdentifier:]
    static Ref<NSTableColumn> make(const std::string& identifier);

    const std::string& identifier() const { return identifier_; }
    void setIdentifier(const std::string& identifier) { identifier_ = identifier; }
    const std::string& title() const { return title_; }
    void setTitle(const std::string& title) { title_ = title; }
    CGFloat width() const { return width_; }
    // Kept within the minimum and maximum width.
    void setWidth(CGFloat width);
    CGFloat minWidth() const { return minWidth_; }
    void setMinWidth(CGFloat width);
    CGFloat maxWidth() const { return maxWidth_; }
    void setMaxWidth(CGFloat width);
    NSTableView* tableView() const { return table_; }

private:
    friend class NSTableView;
    std::string identifier_;
    std::string title_;
    CGFloat width_ = 100;
    CGFloat minWidth_ = 10;
    CGFloat maxWidth_ = 3.40282347e+38;
    NSTableView* table_ = nullptr; // the table holds the column
};

// Data source method asked: numberOfRowsInTableView: (q@:@). Delegate methods asked:
// tableView:viewForTableColumn:row: (@@:@@q, an autoreleased view or nil) and, as an observer
// of the selection-change notification of this table, tableViewSelectionDidChange: (v@:@).
// Data source and delegate are held weakly.
class NSTableView : public NSControl {
public:
    static Class classObject();
    static Ref<NSTableView> make(NSRect frame);

    void addTableColumn(NSTableColumn* column);
    void removeTableColumn(NSTableColumn* column);
    const std::vector<Ref<NSTableColumn>>& tableColumns() const { return columns_; }
    NSTableColumn* tableColumnWithIdentifier(const std::string& identifier) const;

    id dataSource() const;
    void setDataSource(id dataSource);
    id delegate() const;
    void setDelegate(id delegate);

    CGFloat rowHeight() const { return rowHeight_; }
    void setRowHeight(CGFloat height) { rowHeight_ = height; }
    NSSize intercellSpacing() const { return intercellSpacing_; }
    void setIntercellSpacing(NSSize spacing) { intercellSpacing_ = spacing; }
    NSColor* backgroundColor() const { return background_.get(); }
    void setBackgroundColor(NSColor* color) { background_ = Ref<NSColor>::retain(color); }
    bool usesAlternatingRowBackgroundColors() const { return alternating_; }
    void setUsesAlternatingRowBackgroundColors(bool on) { alternating_ = on; }
    bool allowsEmptySelection() const { return allowsEmptySelection_; }
    void setAllowsEmptySelection(bool on) { allowsEmptySelection_ = on; }
    SEL doubleAction() const { return doubleAction_; }
    void setDoubleAction(const char* action) {
        doubleAction_ = action ? sel_registerName(action) : nullptr;
    }

    // Rows as the data source answered at the last reloadData.
    NSInteger numberOfRows() const { return rows_; }
    // Asks the data source again; a selected row beyond the new count is deselected.
    void reloadData();
    NSInteger selectedRow() const { return selected_; }
    // selectRowIndexes:byExtendingSelection: with one row (one selection at a time); an index
    // outside the rows changes nothing. Posts the notification when the selection changes.
    void selectRow(NSInteger row);
    void deselectAll();
    // The row of the last click (-1 outside a click).
    NSInteger clickedRow() const { return clicked_; }
    // The cell's view as the delegate makes it (null for a row or column out of range).
    Ref<NSView> viewAtColumn(NSInteger column, NSInteger row);

    // Test-facing: a person clicks or double-clicks a row (nothing while hidden or disabled):
    // the row is selected, then the action (click) or double action is sent to the target.
    void clickRow(NSInteger row);
    void doubleClickRow(NSInteger row);
    std::size_t reloadCount() const { return reloads_; }

    NSTableView();
    ~NSTableView() override;

private:
    void setSelected(NSInteger row);
    void observeSelection(id delegate, bool on);
    std::vector<Ref<NSTableColumn>> columns_;
    WeakRef<objc_object> dataSource_;
    WeakRef<objc_object> delegate_;
    CGFloat rowHeight_ = 17;
    NSSize intercellSpacing_ = NSMakeSize(3, 2);
    Ref<NSColor> background_ = NSColor::named("controlBackgroundColor");
    bool alternating_ = false;
    bool allowsEmptySelection_ = true;
    SEL doubleAction_ = nullptr;
    NSInteger rows_ = 0;
    NSInteger selected_ = -1;
    NSInteger clicked_ = -1;
    std::size_t reloads_ = 0;
};

} // namespace kelvarine::cocoa
