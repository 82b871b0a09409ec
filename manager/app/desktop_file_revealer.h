// Shows a file or folder in the desktop's file manager with the item selected (the file
// manager's ShowItems call on the session bus), or opens its folder when no file manager
// answers. Main thread only.
#pragma once

#include "manager/model/file_revealer.h"

namespace kelvarine {

class DesktopFileRevealer : public FileRevealer {
public:
    void reveal(const QString& path) override;
};

} // namespace kelvarine
