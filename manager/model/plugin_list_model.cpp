/*
 * Holds plug-in rows for views and turns a new list into the smallest practical set of row
 * changes. A sync first checks whether the ids that stay keep their relative order; if so, it
 * removes the vanished rows, then inserts new runs and refreshes changed rows from top to bottom,
 * otherwise it resets the model. The selection is not stored here: it is asked from a callback on
 * each read, so its owner has to report changes through selectionChanged.
 */
#include "manager/model/plugin_list_model.h"

#include <QHash>

namespace kelvarine {

PluginListModel::PluginListModel(SelectionTest isSelected, QObject* parent)
    : QAbstractListModel(parent), isSelected_(std::move(isSelected)) {}

int PluginListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant PluginListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) {
        return {};
    }
    const IntelPluginItem& item = items_[index.row()];
    switch (role) {
    case IdRole:
        return item.id;
    case Qt::DisplayRole:
    case NameRole:
        return item.name;
    case VendorRole:
        return item.vendor;
    case VersionRole:
        return item.version;
    case FormatRole:
        return item.format;
    case DisplayFormatRole:
        return item.displayFormat();
    case StatusRole:
        return pluginStatusKey(item.status);
    case OriginalPathRole:
        return item.originalPath;
    case BundlePathRole:
        return item.bundlePath;
    case WrapperPathRole:
        return item.wrapperPath;
    case VaultPathRole:
        return item.vaultPath;
    case ShownPathRole:
        return item.shownPath();
    case HasVst2CounterpartRole:
        return item.hasVst2Counterpart;
    case IsActionableRole:
        return item.isActionable();
    case IsSelectedRole:
        // A model built with an empty callback reports each row as unselected instead of calling
        // it.
        return isSelected_ && isSelected_(item.id);
    default:
        return {};
    }
}

QHash<int, QByteArray> PluginListModel::roleNames() const {
    return {{IdRole, "itemId"},
            {NameRole, "name"},
            {VendorRole, "vendor"},
            {VersionRole, "version"},
            {FormatRole, "format"},
            {DisplayFormatRole, "displayFormat"},
            {StatusRole, "status"},
            {OriginalPathRole, "originalPath"},
            {BundlePathRole, "bundlePath"},
            {WrapperPathRole, "wrapperPath"},
            {VaultPathRole, "vaultPath"},
            {ShownPathRole, "shownPath"},
            {HasVst2CounterpartRole, "hasVst2Counterpart"},
            {IsActionableRole, "isActionable"},
            {IsSelectedRole, "isSelected"}};
}

// Removes the rows whose id is not in keep, one contiguous run at a time. Going from the bottom up
// leaves the indexes of the rows still to be checked unchanged. With rows A B C D and keep {A, D},
// D stays, then the run from row 2 back to row 1 goes in one removal, and the walk continues at
// row 0.
void PluginListModel::removeRows(const QSet<QString>& keep) {
    for (int row = count() - 1; row >= 0;) {
        if (keep.contains(items_[row].id)) {
            --row;
            continue;
        }
        int first = row;
        while (first > 0 && !keep.contains(items_[first - 1].id)) {
            --first;
        }
        beginRemoveRows({}, first, row);
        items_.remove(first, row - first + 1);
        endRemoveRows();
        row = first - 1;
    }
}

// The caller's list decides contents and order; countChanged comes last, once the rows are final,
// and only if the number of rows differs.
void PluginListModel::sync(const QList<IntelPluginItem>& items) {
    const int oldCount = count();
    QSet<QString> newIds;
    newIds.reserve(items.size());
    for (const auto& item : items) {
        newIds.insert(item.id);
    }
    // A set drops duplicates, so a smaller size means a repeated id. Rows could then not be
    // matched by id, and the reset path is taken.
    bool uniqueIds = newIds.size() == items.size();

    // The kept items must come in the same order in both lists, and ids must be unique.
    QSet<QString> oldIds;
    oldIds.reserve(items_.size());
    for (const auto& item : items_) {
        oldIds.insert(item.id);
    }
    uniqueIds = uniqueIds && oldIds.size() == items_.size();
    bool sameOrder = uniqueIds;
    if (sameOrder) {
        // Walks both lists together, skipping new ids in one and vanished ids in the other; the
        // remaining ids must agree pairwise. Old A B C with new A X C passes, since B and X are
        // skipped. Old A B C with new C A fails at once, because C meets A.
        qsizetype j = 0;
        for (const auto& item : items) {
            if (!oldIds.contains(item.id)) {
                continue;
            }
            while (j < items_.size() && !newIds.contains(items_[j].id)) {
                ++j;
            }
            if (j >= items_.size() || items_[j].id != item.id) {
                sameOrder = false;
                break;
            }
            ++j;
        }
    }
    if (!sameOrder) {
        beginResetModel();
        items_ = items;
        endResetModel();
        if (count() != oldCount) {
            emit countChanged();
        }
        return;
    }

    // Removal comes first: what is left is then a subsequence of the new list, which the loop
    // below relies on.
    removeRows(newIds);
    // Insert the new items in runs and refresh the kept ones whose fields changed.
    for (int row = 0; row < items.size();) {
        // Rows above this one already equal the new list. A matching id is therefore a kept item;
        // a different id, or the end of the model, means that the new list has an item to insert
        // here.
        if (row < count() && items_[row].id == items[row].id) {
            if (!(items_[row] == items[row])) {
                items_[row] = items[row];
                emit dataChanged(index(row), index(row));
            }
            ++row;
            continue;
        }
        // The item at row is known to be new, so only its successors are tested. With A C in the
        // model and A X Y C wanted, the run at row 1 extends to last = 2 and both go in as one
        // insertion before C.
        int last = row;
        while (last + 1 < items.size() && !oldIds.contains(items[last + 1].id)) {
            ++last;
        }
        beginInsertRows({}, row, last);
        for (int k = row; k <= last; ++k) {
            items_.insert(k, items[k]);
        }
        endInsertRows();
        row = last + 1;
    }
    // One plug-in replaced by another changes rows but not the count, so this stays silent.
    if (count() != oldCount) {
        emit countChanged();
    }
}

// Call this after the selection has changed, since views answer by reading IsSelectedRole again.
// Ids without a row here, such as filtered-out ones, are skipped.
void PluginListModel::selectionChanged(const QSet<QString>& ids) {
    if (ids.isEmpty()) {
        return;
    }
    for (int row = 0; row < count(); ++row) {
        if (ids.contains(items_[row].id)) {
            emit dataChanged(index(row), index(row), {IsSelectedRole});
        }
    }
}

} // namespace kelvarine
