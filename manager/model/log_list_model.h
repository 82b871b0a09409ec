// The activity log as a list model: newest first, at most kMaxLogEntries lines, in memory
// only. Main thread only.
#pragma once

#include "manager/model/activity_log_entry.h"

#include <QAbstractListModel>
#include <QList>

namespace kelvarine {

inline constexpr int kMaxLogEntries = 200;

class LogListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { IdRole = Qt::UserRole + 1, TimestampRole, MessageRole, IsErrorRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(entries_.size()); }
    const QList<ActivityLogEntry>& entries() const { return entries_; }

    // Inserts the entry at the front and drops the oldest beyond kMaxLogEntries.
    void prepend(ActivityLogEntry entry);
    void clear();

signals:
    void countChanged();

private:
    QList<ActivityLogEntry> entries_;
};

} // namespace kelvarine
