// The whole scan report of the back end, decoded: the inventory and what the scan could not
// see (folders it could not read, the problem with config.json).
#pragma once

#include "manager/model/bridge_paths_info.h"
#include "manager/model/custom_dir_entry.h"
#include "manager/model/intel_plugin_item.h"
#include "manager/model/rack_status_info.h"

#include <QList>
#include <QString>

namespace kelvarine {

// A folder the scan could not list, and why.
struct UnreadableFolder {
    QString path;
    QString reason;
    bool operator==(const UnreadableFolder&) const = default;
};

struct ScanInventoryResponse {
    QList<IntelPluginItem> plugins;
    RackStatusInfo rackStatus;
    qint64 vaultCount = 0;
    QList<CustomDirEntry> customDirs;
    BridgePathsInfo paths;
    // Optional in the report (absent: nothing missed). The folders named (a first part of
    // them) and how many there were; why the custom folders of config.json were skipped
    // ("" when they were not).
    QList<UnreadableFolder> unreadableFolders;
    qint64 unreadableFolderCount = 0;
    QString configProblem;

    bool isIncomplete() const { return unreadableFolderCount > 0 || !configProblem.isEmpty(); }
};

} // namespace kelvarine
