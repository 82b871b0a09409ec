// The custom scan folders of the last scan as a list model. Main thread only.
#pragma once

#include "manager/model/custom_dir_entry.h"

#include <QAbstractListModel>
#include <QList>

namespace kelvarine {

// Rows stand in the order of the assigned list, and an entry is never edited in place: new
// contents come in through assign.
class CustomDirListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // Custom roles start above Qt::UserRole so that they can't collide with Qt's own, such as
    // Qt::DisplayRole.
    enum Role { IdRole = Qt::UserRole + 1, PathRole, FormatRole, DisplayFormatRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(entries_.size()); }
    // The reference shows the model's own list, so its contents change with the next effective
    // assign.
    const QList<CustomDirEntry>& entries() const { return entries_; }
    void assign(const QList<CustomDirEntry>& entries);

signals:
    void countChanged();

private:
    QList<CustomDirEntry> entries_;
};

} // namespace kelvarine
