// The whole scan report of the back end, decoded.
#pragma once

#include "manager/model/bridge_paths_info.h"
#include "manager/model/custom_dir_entry.h"
#include "manager/model/intel_plugin_item.h"
#include "manager/model/rack_status_info.h"

#include <QList>

namespace kelvarine {

struct ScanInventoryResponse {
    QList<IntelPluginItem> plugins;
    RackStatusInfo rackStatus;
    qint64 vaultCount = 0;
    QList<CustomDirEntry> customDirs;
    BridgePathsInfo paths;
};

} // namespace kelvarine
