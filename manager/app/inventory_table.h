// The inventory as a plain-text table, printed when the manager runs without a display.
#pragma once

#include "manager/model/bridge_controller.h"

#include <QString>

namespace kelvarine {

// One line per plug-in (status, format, name, vendor, version, path) in report order,
// followed by the host runtime's and the racks' install state and the custom folders.
QString inventoryTable(const BridgeController& controller);

} // namespace kelvarine
