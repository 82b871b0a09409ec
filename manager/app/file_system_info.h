// What the views ask of the file system: the user's home folder (a path, or the URL that the
// folder dialog opens at), whether a path exists (asked anew each time a row is built), and
// the folder dialog's conversions between local file URLs and paths, and why a folder cannot
// be listed.
// QML singleton "FileSystem" of Kelvarine.Support.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QUrl>

#include <cerrno>
#include <dirent.h>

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
    Q_INVOKABLE QString pathOf(const QUrl& url) const { return url.toLocalFile(); }
    Q_INVOKABLE QUrl urlOf(const QString& path) const { return QUrl::fromLocalFile(path); }
    // Why this folder's entries cannot be listed (the system's reason), "" when they can.
    Q_INVOKABLE QString folderProblem(const QString& path) const {
        if (path.isEmpty()) {
            return {};
        }
        DIR* dir = ::opendir(QFile::encodeName(path).constData());
        if (!dir) {
            return qt_error_string(errno);
        }
        ::closedir(dir);
        return {};
    }
};

} // namespace kelvarine
