// Shows one existing file or folder selected in the file manager, behind an interface so
// tests observe it.
#pragma once

#include "manager/model/task.h"

#include <QString>

#include <optional>

namespace kelvarine {

class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    // path exists. Ends when the file manager (or whatever stood in for it) took the request,
    // with none, or when nothing did, with the reason. Main thread.
    virtual Task<std::optional<QString>> reveal(const QString& path) = 0;
};

} // namespace kelvarine
