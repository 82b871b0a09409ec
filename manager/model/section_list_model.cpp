/*
 * Answers a view's questions about a flat list whose rows are the entries of kAllSidebarSections.
 * Key, title and symbol are looked up from the row's section on each request, while the badge
 * numbers come from counts_, the one thing that changes. Row number, array position and enum value
 * have to agree, because data() reads counts_ by row and countOf() reads it by enum value.
 */
#include "manager/model/section_list_model.h"

namespace kelvarine {

int SectionListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(kAllSidebarSections.size());
}

QVariant SectionListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) {
        return {};
    }
    const SidebarSection section = kAllSidebarSections[index.row()];
    switch (role) {
    case KeyRole:
        return sidebarSectionKey(section);
    case Qt::DisplayRole:
    case TitleRole:
        return sidebarSectionTitle(section);
    case SymbolRole:
        return sidebarSectionSymbol(section);
    case CountRole:
        return counts_[index.row()];
    default:
        return {};
    }
}

QHash<int, QByteArray> SectionListModel::roleNames() const {
    return {{KeyRole, "key"}, {TitleRole, "title"}, {SymbolRole, "symbol"}, {CountRole, "count"}};
}

void SectionListModel::setCounts(const std::array<qint64, kAllSidebarSections.size()>& counts) {
    for (int row = 0; row < rowCount(); ++row) {
        // The new number is stored before the signal, so a view that calls data() in response
        // reads it; naming CountRole alone spares the other roles a refresh.
        if (counts_[row] != counts[row]) {
            counts_[row] = counts[row];
            emit dataChanged(index(row), index(row), {CountRole});
        }
    }
}

QString SectionListModel::keyAt(int row) const {
    if (row < 0 || row >= static_cast<int>(kAllSidebarSections.size())) {
        return {};
    }
    return sidebarSectionKey(kAllSidebarSections[static_cast<std::size_t>(row)]);
}

int SectionListModel::rowOfKey(const QString& key) const {
    for (std::size_t i = 0; i < kAllSidebarSections.size(); ++i) {
        if (sidebarSectionKey(kAllSidebarSections[i]) == key) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace kelvarine
