// The sidebar's rows: the seven sections in order with title, symbol and badge count.
// Main thread only.
#pragma once

#include "manager/model/sidebar_section.h"

#include <QAbstractListModel>

#include <array>

namespace kelvarine {

class SectionListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { KeyRole = Qt::UserRole + 1, TitleRole, SymbolRole, CountRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Sets the badge counts, in section order; rows whose count changed are refreshed.
    void setCounts(const std::array<qint64, kAllSidebarSections.size()>& counts);
    qint64 countOf(SidebarSection section) const { return counts_[static_cast<int>(section)]; }

    // For keyboard moves in the sidebar: the key of a row ("" outside the list) and the row
    // of a key (-1 for none).
    Q_INVOKABLE QString keyAt(int row) const;
    Q_INVOKABLE int rowOfKey(const QString& key) const;

private:
    std::array<qint64, kAllSidebarSections.size()> counts_{};
};

} // namespace kelvarine
