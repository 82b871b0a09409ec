// The folder chooser as the views show it: a request signal that the window answers with
// its folder dialog (or a test answers directly). One request at a time. Main thread only.
#pragma once

#include "manager/model/folder_chooser.h"

#include <QObject>
#include <QUrl>

namespace kelvarine {

class QmlFolderChooser : public QObject, public FolderChooser {
    Q_OBJECT
    Q_PROPERTY(bool pending READ pending NOTIFY pendingChanged)
    Q_PROPERTY(QString title READ title NOTIFY pendingChanged)
    Q_PROPERTY(QString confirmLabel READ confirmLabel NOTIFY pendingChanged)

public:
    using QObject::QObject;

    Task<std::optional<QString>> chooseFolder(FolderChooserOptions options) override;

    bool pending() const { return pending_.has_value(); }
    QString title() const { return options_.title; }
    QString confirmLabel() const { return options_.confirmLabel; }

    // The user chose a folder (a local file URL or a path).
    Q_INVOKABLE void choose(const QUrl& folder);
    Q_INVOKABLE void choosePath(const QString& path);
    // The user cancelled.
    Q_INVOKABLE void cancel();

signals:
    // The window shows its modal folder dialog with these texts.
    void requested(const QString& title, const QString& confirmLabel);
    void pendingChanged();

private:
    void answer(std::optional<QString> folder);

    FolderChooserOptions options_;
    std::optional<Deferred<std::optional<QString>>> pending_;
};

} // namespace kelvarine
