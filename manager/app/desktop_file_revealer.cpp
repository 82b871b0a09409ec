/*
 * Asks the session bus's file manager to select the item and falls back to opening the parent
 * folder. An empty error string from showItem means success and ends reveal early; otherwise the
 * text is kept in case the fallback fails too. Both functions are coroutines, so the caller's
 * thread keeps running while the bus call is pending.
 */
#include "manager/app/desktop_file_revealer.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace kelvarine {
namespace {

// The file manager's answer to ShowItems: empty when it took the request, else the error.
// Asynchronous, so the window never waits on the file manager.
Task<QString> showItem(QDBusConnection bus, QString file) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
    Deferred<QString> answer;
    // The call gives up after 5000 ms, and the timeout arrives through finished like any other
    // error.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp, [watcher, answer] {
        const QDBusError error = watcher->error();
        // An error without a message yields its name, because an empty string would read as
        // success.
        answer.resolve(!watcher->isError()         ? QString()
                       : error.message().isEmpty() ? error.name()
                                                   : error.message());
        // Deferred deletion, since the watcher is still emitting finished here.
        watcher->deleteLater();
    });
    co_return co_await answer;
}

} // namespace

Task<std::optional<QString>> DesktopFileRevealer::reveal(const QString& path) {
    // Taken before the first co_await, so nothing after the suspension reads the caller's path
    // reference.
    const QFileInfo info(path);
    QDBusConnection bus = QDBusConnection::sessionBus();
    QString why;
    if (bus.isConnected()) {
        const QString error = co_await showItem(bus, info.absoluteFilePath());
        if (error.isEmpty()) {
            co_return std::nullopt;
        }
        why = QStringLiteral("no file manager answered (") + error + u')';
    } else {
        why = QStringLiteral("no session bus to reach a file manager");
    }
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath()))) {
        co_return std::nullopt;
    }
    co_return why + QStringLiteral(", and no program opens folders here");
}

} // namespace kelvarine
