// The launch parameters of the DAW-facing plug-ins, filled in one place.
#include "plugins/common/plugin_session.h"

namespace kelvarine {

// The kind settles how the host process is named and ended, the target what it hosts. Path and
// plug-in name are taken from target, not from the manifest, which is passed on whole, so the two
// may differ.
HostLaunchParams pluginLaunchParams(const PluginHostKind& kind, const BridgeManifest& manifest,
                                    const std::string& bundlePath, const HostedTarget& target) {
    HostLaunchParams params;
    params.manifest = manifest;
    params.bundlePath = bundlePath;
    params.shmPrefix = kind.shmPrefix;
    params.shmCounter = kind.shmCounter;
    params.format = target.format;
    params.targetPath = target.targetPath;
    params.classId = target.classId;
    params.pluginName = target.pluginName;
    params.startSetup = target.startSetup;
    params.shutdownTimeoutMs = kind.shutdownTimeoutMs;
    params.reapStyle = kind.reapStyle;
    return params;
}

} // namespace kelvarine
