/*
 * Serves the stored folder entries to views by role, and replaces them only as a whole list.
 */
#include "manager/model/custom_dir_list_model.h"

namespace kelvarine {

int CustomDirListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : count();
}

QVariant CustomDirListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) {
        return {};
    }
    const CustomDirEntry& entry = entries_[index.row()];
    switch (role) {
    case IdRole:
        return entry.id();
    case Qt::DisplayRole:
    case PathRole:
        return entry.path;
    case FormatRole:
        return entry.format;
    case DisplayFormatRole:
        return entry.displayFormat();
    default:
        return {};
    }
}

QHash<int, QByteArray> CustomDirListModel::roleNames() const {
    return {{IdRole, "entryId"},
            {PathRole, "path"},
            {FormatRole, "format"},
            {DisplayFormatRole, "displayFormat"}};
}

void CustomDirListModel::assign(const QList<CustomDirEntry>& entries) {
    // The same entries in the same order cause no reset, so views keep their scroll position and
    // current row.
    if (entries == entries_) {
        return;
    }
    // Compared before the assignment, after which both sizes would be equal. Replacing one folder
    // by another resets the model but sends no countChanged.
    const bool countChanges = entries.size() != entries_.size();
    beginResetModel();
    entries_ = entries;
    endResetModel();
    if (countChanges) {
        emit countChanged();
    }
}

} // namespace kelvarine
