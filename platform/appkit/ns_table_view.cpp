// Table views and their columns.
#include "platform/appkit/ns_table_view.h"

#include "platform/foundation/cocoa_autorelease.h"

#include <algorithm>

namespace kelvarine::cocoa {

// Keeps the columns, row count and selection of a table, while the row contents stay with a data
// source and a delegate. reloadData fetches the row count, and selection, clicks and cell requests
// are checked against that stored count. Selection changes pass through setSelected, which posts
// the notification that setDelegate has subscribed the delegate to. Columns point back to their
// table without owning it, so removal and destruction clear that pointer.
Class NSTableColumn::classObject() {
    static const Class cls =
        ClassBuilder(NSObject::classObject(), "NSTableColumn").cxxClass<NSTableColumn>().build();
    return cls;
}

Class NSTableView::classObject() {
    static const Class cls =
        ClassBuilder(NSControl::classObject(), "NSTableView").cxxClass<NSTableView>().build();
    return cls;
}

namespace {
// Builds both classes during static initialization, before either make function asks for them.
const bool gRegisteredAtLoad = (NSTableColumn::classObject(), NSTableView::classObject(), true);
}

Ref<NSTableColumn> NSTableColumn::make(const std::string& identifier) {
    (void)gRegisteredAtLoad;
    auto column = newInstance<NSTableColumn>(classObject());
    column->identifier_ = identifier;
    return column;
}

// std::clamp needs the minimum to be no greater than the maximum, a rule that setMinWidth and
// setMaxWidth keep.
void NSTableColumn::setWidth(CGFloat width) {
    width_ = std::clamp(width, minWidth_, maxWidth_);
}

void NSTableColumn::setMinWidth(CGFloat width) {
    minWidth_ = width;
    // The maximum gives way to a larger minimum. With a maximum of 150 and a width of 100, a new
    // minimum of 200 raises both to 200.
    if (maxWidth_ < minWidth_) {
        maxWidth_ = minWidth_;
    }
    setWidth(width_);
}

void NSTableColumn::setMaxWidth(CGFloat width) {
    // Here the minimum wins: asking for a maximum of 5 with a minimum of 10 stores 10.
    maxWidth_ = std::max(width, minWidth_);
    setWidth(width_);
}

NSTableView::NSTableView() = default;

// The delegate is unsubscribed while this table still exists, and columns that others hold on to
// lose their pointer to it.
NSTableView::~NSTableView() {
    StrongId delegate = delegate_.lock();
    observeSelection(delegate.get(), false);
    for (auto& c : columns_) {
        c->table_ = nullptr;
    }
}

Ref<NSTableView> NSTableView::make(NSRect frame) {
    (void)gRegisteredAtLoad;
    return allocInit<NSTableView>(classObject(), "initWithFrame:", frame);
}

void NSTableView::addTableColumn(NSTableColumn* column) {
    // A column that already belongs to a table, this one or another, is ignored; it has to be
    // removed there first.
    if (!column || column->table_) {
        return;
    }
    column->table_ = this;
    columns_.push_back(Ref<NSTableColumn>::retain(column));
}

void NSTableView::removeTableColumn(NSTableColumn* column) {
    auto it = std::find(columns_.begin(), columns_.end(), column);
    if (it == columns_.end()) {
        return;
    }
    (*it)->table_ = nullptr;
    // The back pointer is cleared before this erase, which may drop the last reference to the
    // column. Later columns move down one index, which changes what viewAtColumn returns for them.
    columns_.erase(it);
}

// With duplicate identifiers the first column in table order wins. The returned pointer is not
// retained.
NSTableColumn* NSTableView::tableColumnWithIdentifier(const std::string& identifier) const {
    for (const auto& c : columns_) {
        if (c->identifier() == identifier) {
            return c.get();
        }
    }
    return nullptr;
}

id NSTableView::dataSource() const {
    return dataSource_.lock().get();
}

void NSTableView::setDataSource(id dataSource) {
    dataSource_ = WeakRef<objc_object>(dataSource);
}

id NSTableView::delegate() const {
    return delegate_.lock().get();
}

void NSTableView::observeSelection(id delegate, bool on) {
    if (!delegate) {
        return;
    }
    NSNotificationCenter* center = NSNotificationCenter::defaultCenter();
    if (on) {
        if (respondsToSelector(delegate, "tableViewSelectionDidChange:")) {
            // Passing this table as the object limits the delegate to notifications from this
            // table.
            center->addObserver(delegate, "tableViewSelectionDidChange:",
                                NSTableViewSelectionDidChangeNotification, this);
        }
    } else {
        center->removeObserver(delegate, NSTableViewSelectionDidChangeNotification, this);
    }
}

void NSTableView::setDelegate(id delegate) {
    StrongId old = delegate_.lock();
    // Setting the same delegate again stops here, so it is not registered as an observer twice.
    if (old.get() == delegate) {
        return;
    }
    observeSelection(old.get(), false);
    delegate_ = WeakRef<objc_object>(delegate);
    observeSelection(delegate, true);
}

void NSTableView::reloadData() {
    ++reloads_;
    StrongId source = dataSource_.lock();
    NSInteger rows = 0;
    if (source && respondsToSelector(source.get(), "numberOfRowsInTableView:")) {
        rows = msgSend<NSInteger>(source.get(), "numberOfRowsInTableView:", static_cast<id>(this));
    }
    // A missing data source, a missing method or a negative answer all count as no rows.
    rows_ = std::max<NSInteger>(rows, 0);
    // The height follows the rows: 10 rows of height 17 with spacing 2 make 190 points. The width
    // is kept.
    setFrameSize(
        NSMakeSize(frame().size.width, CGFloat(rows_) * (rowHeight_ + intercellSpacing_.height)));
    // This clears the selection even when empty selection is not allowed. An unselected table
    // holds -1, which is never at or above the row count, so it posts nothing.
    if (selected_ >= rows_) {
        setSelected(-1);
    }
}

void NSTableView::setSelected(NSInteger row) {
    if (row == selected_) {
        return;
    }
    // The row is stored before posting, so an observer that asks for selectedRow gets the new one.
    selected_ = row;
    NSNotificationCenter::defaultCenter()->postNotificationName(
        NSTableViewSelectionDidChangeNotification, this);
}

void NSTableView::selectRow(NSInteger row) {
    if (row < 0 || row >= rows_) {
        return;
    }
    setSelected(row);
}

void NSTableView::deselectAll() {
    if (allowsEmptySelection_) {
        setSelected(-1);
    }
}

Ref<NSView> NSTableView::viewAtColumn(NSInteger column, NSInteger row) {
    if (column < 0 || column >= NSInteger(columns_.size()) || row < 0 || row >= rows_) {
        return {};
    }
    StrongId delegate = delegate_.lock();
    if (!delegate || !respondsToSelector(delegate.get(), "tableView:viewForTableColumn:row:")) {
        return {};
    }
    // The delegate's view is autoreleased. The returned reference is taken before this scope ends,
    // so the view outlives the pool. Nothing is cached, and each call asks the delegate again.
    AutoreleaseScope pool;
    id view =
        msgSend<id>(delegate.get(), "tableView:viewForTableColumn:row:", static_cast<id>(this),
                    static_cast<id>(columns_[size_t(column)].get()), row);
    return Ref<NSView>::retain(dynamic_cast<NSView*>(view));
}

void NSTableView::clickRow(NSInteger row) {
    if (!isEnabled() || isHiddenOrHasHiddenAncestor() || row < 0 || row >= rows_) {
        return;
    }
    // Set before the selection changes, so both the selection observers and the action's target
    // can read clickedRow. Clicking the selected row again still sends the action, but posts no
    // notification.
    clicked_ = row;
    setSelected(row);
    sendAction();
    clicked_ = -1;
}

void NSTableView::doubleClickRow(NSInteger row) {
    if (!isEnabled() || isHiddenOrHasHiddenAncestor() || row < 0 || row >= rows_) {
        return;
    }
    clicked_ = row;
    setSelected(row);
    // A double click sends the ordinary action first and then the double action, both with the
    // same clicked row.
    sendAction();
    if (doubleAction_) {
        // The target is read after the first action has run and is held while the double action is
        // sent. Without a target, the double action is not sent.
        StrongId target = StrongId::retain(this->target());
        if (target) {
            msgSend<BOOL>(this, "sendAction:to:", doubleAction_, target.get());
        }
    }
    clicked_ = -1;
}

} // namespace kelvarine::cocoa
