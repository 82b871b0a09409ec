// Shows a file or folder in the desktop's file manager with the item selected (the file
// manager's ShowItems call on the session bus), or opens its folder with the desktop's
// opener when no file manager answers; says why when neither took the request. Main thread.
#pragma once

#include "manager/model/file_revealer.h"

namespace kelvarine {

class DesktopFileRevealer : public FileRevealer {
public:
    Task<std::optional<QString>> reveal(const QString& path) override;
};

} // namespace kelvarine
