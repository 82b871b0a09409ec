#include "manager/model/log_list_model.h"

namespace kelvarine {

int LogListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant LogListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) {
        return {};
    }
    const ActivityLogEntry& entry = entries_[index.row()];
    switch (role) {
    case IdRole:
        return entry.id.toString(QUuid::WithoutBraces);
    case TimestampRole:
        return entry.timestamp;
    case Qt::DisplayRole:
    case MessageRole:
        return entry.message;
    case IsErrorRole:
        return entry.isError;
    default:
        return {};
    }
}

QHash<int, QByteArray> LogListModel::roleNames() const {
    return {{IdRole, "entryId"},
            {TimestampRole, "timestamp"},
            {MessageRole, "message"},
            {IsErrorRole, "isError"}};
}

void LogListModel::prepend(ActivityLogEntry entry) {
    beginInsertRows({}, 0, 0);
    entries_.prepend(std::move(entry));
    endInsertRows();
    if (count() > kMaxLogEntries) {
        beginRemoveRows({}, kMaxLogEntries, count() - 1);
        entries_.resize(kMaxLogEntries);
        endRemoveRows();
    } else {
        emit countChanged();
    }
}

void LogListModel::clear() {
    if (entries_.isEmpty()) {
        return;
    }
    beginResetModel();
    entries_.clear();
    endResetModel();
    emit countChanged();
}

} // namespace kelvarine
