// What the views ask of the file system: the user's home folder (a path, or the URL that the
// folder dialog opens at) and whether a path exists (asked anew each time a row is built).
// QML singleton "FileSystem" of Kelvarine.Support.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QUrl>

namespace kelvarine {

class FileSystemInfo : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    Q_INVOKABLE QString homeDirectory() const { return QDir::homePath(); }
    Q_INVOKABLE QUrl homeUrl() const { return QUrl::fromLocalFile(QDir::homePath()); }
    Q_INVOKABLE bool exists(const QString& path) const {
        return !path.isEmpty() && QFileInfo::exists(path);
    }
};

} // namespace kelvarine
