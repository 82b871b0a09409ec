// The Audio Unit wrapper image's process-wide state: its bundle path and manifest, read by the
// factory at most once successfully per process.
#pragma once

#include "core/bridge_manifest.h"

namespace kelvarine {

// A copy of the manifest the factory loaded (empty before), for the view factory's name.
BridgeManifest wrapperAuManifest();

} // namespace kelvarine
