// One line of the activity log: a new id and the current time are taken when it is made.
#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

namespace kelvarine {

struct ActivityLogEntry {
    QUuid id;
    QDateTime timestamp;
    QString message;
    bool isError = false;

    static ActivityLogEntry make(const QString& message, bool isError) {
        return {QUuid::createUuid(), QDateTime::currentDateTime(), message, isError};
    }
};

} // namespace kelvarine
