// The activity log as a list model: newest first, at most kMaxLogEntries lines and
// kMaxLogCharacters characters, in memory only. Main thread only.
#pragma once

#include "manager/model/activity_log_entry.h"

#include <QAbstractListModel>
#include <QList>

namespace kelvarine {

inline constexpr int kMaxLogEntries = 200;
// The lines together hold at most this many characters; the newest line is always kept
// whole (a back end's output is itself capped by the runner).
inline constexpr qsizetype kMaxLogCharacters = 128 * 1024 * 1024;
// The drawer shows at most this many characters of a line.
inline constexpr qsizetype kMaxShownLogCharacters = 2000;

class LogListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // ShownMessageRole: the message trimmed at both ends and cut after
    // kMaxShownLogCharacters, with the number of characters left out.
    enum Role {
        IdRole = Qt::UserRole + 1,
        TimestampRole,
        MessageRole,
        IsErrorRole,
        ShownMessageRole
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(entries_.size()); }
    const QList<ActivityLogEntry>& entries() const { return entries_; }

    // Inserts the entry at the front and drops the oldest beyond kMaxLogEntries, and beyond
    // kMaxLogCharacters (but never the new one).
    void prepend(ActivityLogEntry entry);
    void clear();

signals:
    void countChanged();

private:
    QList<ActivityLogEntry> entries_;
    qsizetype characters_ = 0;
};

} // namespace kelvarine
