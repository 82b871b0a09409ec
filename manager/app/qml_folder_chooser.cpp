/*
 * Turns a QML dialog into something a coroutine can await: chooseFolder() parks a Deferred in
 * pending_ and signals the window, and choose(), choosePath() or cancel() resolves it through
 * answer(). An empty or invalid choice counts as a cancel.
 */
#include "manager/app/qml_folder_chooser.h"

namespace kelvarine {

Task<std::optional<QString>> QmlFolderChooser::chooseFolder(FolderChooserOptions options) {
    if (pending_) {
        co_return std::nullopt; // the chooser is modal: a second request chooses nothing
    }
    options_ = std::move(options);
    Deferred<std::optional<QString>> answer;
    pending_ = answer;
    emit pendingChanged();
    emit requested(options_.title, options_.confirmLabel);
    co_return co_await answer;
}

void QmlFolderChooser::choose(const QUrl& folder) {
    if (!folder.isValid() || folder.isEmpty()) {
        answer(std::nullopt);
    } else {
        answer(folder.isLocalFile() ? folder.toLocalFile() : folder.toString());
    }
}

void QmlFolderChooser::choosePath(const QString& path) {
    answer(path.isEmpty() ? std::nullopt : std::optional<QString>(path));
}

void QmlFolderChooser::cancel() {
    answer(std::nullopt);
}

void QmlFolderChooser::answer(std::optional<QString> folder) {
    if (!pending_) {
        return;
    }
    // pending_ is emptied before resolving, so code that resumes on the answer can already ask for
    // another folder.
    auto deferred = std::move(*pending_);
    pending_.reset();
    emit pendingChanged();
    deferred.resolve(std::move(folder));
}

} // namespace kelvarine
