// Shows one existing file or folder selected in the file manager, behind an interface so
// tests observe it.
#pragma once

#include <QString>

namespace kelvarine {

class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    // path exists. Main thread.
    virtual void reveal(const QString& path) = 0;
};

} // namespace kelvarine
