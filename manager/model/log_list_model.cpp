/*
 * Keeps the log lines newest first and serves them to views by role. A new line goes in at row 0,
 * and then the oldest lines are cut from the end until both the line limit and the character limit
 * hold. A running total of the message lengths makes the character check cheap, so each change to
 * the entries must also update that total.
 */
#include "manager/model/log_list_model.h"

#include "manager/model/shown_text.h"

#include <algorithm>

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
    case ShownMessageRole: {
        // Only this role shortens the text; MessageRole still gives the whole message.
        const ShownText shown = shownText(entry.message, kMaxShownLogCharacters);
        return shown.cut ? shown.text + QStringLiteral(" (%1 more characters)").arg(shown.hidden)
                         : shown.text;
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> LogListModel::roleNames() const {
    return {{IdRole, "entryId"},
            {TimestampRole, "timestamp"},
            {MessageRole, "message"},
            {IsErrorRole, "isError"},
            {ShownMessageRole, "shownMessage"}};
}

void LogListModel::prepend(ActivityLogEntry entry) {
    const int before = count();
    // Counted before the entry is moved into the list, because the moved-from message no longer
    // has a reliable size.
    characters_ += entry.message.size();
    beginInsertRows({}, 0, 0);
    entries_.prepend(std::move(entry));
    endInsertRows();
    // First limit, by lines: with 200 entries stored, the new one makes 201 and kept becomes 200.
    qsizetype kept = std::min<qsizetype>(count(), kMaxLogEntries);
    qsizetype keptCharacters = characters_;
    // Takes the characters of the lines past the line limit off the total, so that the next loop
    // judges only what would stay.
    for (qsizetype i = count() - 1; i >= kept; --i) {
        keptCharacters -= entries_.at(i).message.size();
    }
    // Second limit, by characters: gives up the oldest remaining line each time. Stopping at 1
    // protects row 0, the new line, even if it exceeds the limit alone.
    while (kept > 1 && keptCharacters > kMaxLogCharacters) {
        --kept;
        keptCharacters -= entries_.at(kept).message.size();
    }
    if (kept < count()) {
        beginRemoveRows({}, static_cast<int>(kept), count() - 1);
        entries_.resize(kept);
        endRemoveRows();
        characters_ = keptCharacters;
    }
    // In a full log one line in and one line out leaves the count at 200, so no signal is sent.
    if (count() != before) {
        emit countChanged();
    }
}

void LogListModel::clear() {
    if (entries_.isEmpty()) {
        return;
    }
    beginResetModel();
    entries_.clear();
    characters_ = 0;
    endResetModel();
    emit countChanged();
}

} // namespace kelvarine
