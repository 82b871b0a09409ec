// The modal folder chooser that adding a custom folder shows, behind an interface so the
// application shows a real dialog and tests answer it.
#pragma once

#include "manager/model/task.h"

#include <QString>

#include <optional>

namespace kelvarine {

struct FolderChooserOptions {
    QString title;
    QString confirmLabel;
    bool canChooseFiles = false;
    bool canChooseDirectories = true;
    bool allowsMultipleSelection = false;
    bool canCreateDirectories = false;
};

class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    // The chosen folder's path, or none when the user cancelled. Main thread.
    virtual Task<std::optional<QString>> chooseFolder(FolderChooserOptions options) = 0;
};

} // namespace kelvarine
