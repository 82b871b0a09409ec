// RackSession's loading and host link: a target loaded into a fresh host through its format,
// unloaded, found again by name and restarted with its kept state; the host's end.
#include "rack/common/rack_session.h"

#include "core/bridge_manifest.h"
#include "core/messages.h"
#include "platform/foundation/files.h"
#include "rack/common/custom_scan_dirs.h"
#include "rack/common/plugin_folders.h"
#include "rack/common/rack_hosted_format.h"

namespace kelvarine {
namespace {

// The slot's hosts: the rack's time-outs, shutdown and reaping; every host event reaches it.
const PluginHostKind kRackHostKind{kRackShmPrefix, &gRackShmCounter,    0,
                                   UINT32_MAX,     RequestSender::Rack, kRackShutdownTimeoutMs,
                                   ReapStyle::Rack};

// A candidate of the fallback search: it exists and is not one of our own bundles.
bool usableBundle(const std::string& path) {
    return !path.empty() && pathExists(path) && !holdsBridgeManifest(path);
}

} // namespace

RackSession::RackSession(bool isInstrument, std::string bundlePath)
    : PluginSession(kRackHostKind, BridgeManifest{}, std::move(bundlePath)),
      isInstrument_(isInstrument) {}

RackSession::~RackSession() {
    alive_->store(false);
    std::lock_guard state(stateMtx_);
    std::lock_guard audio(blockMutex_);
    shutdownHostLocked();
}

void RackSession::setCallbacks(ChangedCallback onChanged, RemoteResizeCallback onRemoteResize,
                               TargetChangedCallback onTargetChanged) {
    std::lock_guard lock(stateMtx_);
    onChanged_ = std::move(onChanged);
    onRemoteResize_ = std::move(onRemoteResize);
    onTargetChanged_ = std::move(onTargetChanged);
}

void RackSession::setHostGoneCallback(std::function<void()> onHostGone) {
    std::lock_guard lock(stateMtx_);
    onHostGone_ = std::move(onHostGone);
}

std::string RackSession::hostedFormat() const {
    std::lock_guard lock(stateMtx_);
    return hostedFormat_;
}

std::string RackSession::hostedPath() const {
    std::lock_guard lock(stateMtx_);
    return hostedPath_;
}

std::string RackSession::hostedClassId() const {
    std::lock_guard lock(stateMtx_);
    return hostedClassId_;
}

std::string RackSession::hostedName() const {
    std::lock_guard lock(stateMtx_);
    return hostedName_;
}

pid_t RackSession::hostPid() const {
    std::lock_guard lock(stateMtx_);
    return host_.pid();
}

void RackSession::shutdownHostLocked() {
    audioReady_ = false;
    stopHostProcess();
}

void RackSession::showHostLost(const char*) {
    markCrashed();
    std::function<void()> gone;
    {
        std::lock_guard lock(stateMtx_);
        gone = onHostGone_;
    }
    if (gone) {
        gone();
    }
}

void RackSession::markCrashed() {
    crashed_ = true;
    audioReady_ = false;
}

bool RackSession::loadTarget(const std::string& format, const std::string& targetPath,
                             const std::string& classId, const std::string& pluginName,
                             const std::vector<uint8_t>& innerState, std::string* error) {
    // A state no host could read would end the host that got it (and every restart would give
    // it again): refused before anything is stopped, started or kept.
    if (!innerStateFits(format, innerState)) {
        if (error) {
            *error = kStateTooLargeText;
        }
        return false;
    }
    TargetChangedCallback changed;
    {
        std::lock_guard state(stateMtx_);
        std::lock_guard audio(blockMutex_);
        shutdownHostLocked();
        const std::string path = resolveTargetPathFallback(format, targetPath);
        if (path.empty()) {
            if (error) {
                *error = "Intel plugin not found on disk: " + targetPath;
            }
            return false;
        }
        // A format no rack hosts fails as a plug-in that cannot be set up, with no host started.
        const RackHostedFormat* hosted = rackHostedFormat(format);
        if (hosted == nullptr) {
            if (error) {
                *error = hostLaunchFailureText(HostLaunchFailure::Init);
            }
            return false;
        }
        manifest_ = BridgeManifest{};
        loadBridgeManifest(bundlePath_, manifest_); // a missing file keeps the defaults
        // The plug-in hears the DAW's rate and block size from its creation on.
        const HostedTarget target{format, path, classId,
                                  pluginName.empty() ? "Bridged Plug-In" : pluginName,
                                  checkedStartSetup(sampleRate_.load(), blockSize_.load())};

        // What a failed load must give back untouched.
        const std::string oldFormat = hostedFormat_;
        const RackHostedFormat* oldHosted = format_;
        const int32_t oldInputs = numInputs_, oldOutputs = numOutputs_;
        const int32_t oldLatency = latencySamples_;
        const double oldTail = tailSeconds_;

        const RackLaunch launched = hosted->launch(*this, target, error);
        if (launched == RackLaunch::Failed) {
            return false;
        }
        crashed_ = false;
        if (launched == RackLaunch::SetUpFailed) {
            shutdownHostLocked();
            hostedFormat_ = oldFormat;
            format_ = oldHosted;
            numInputs_ = oldInputs;
            numOutputs_ = oldOutputs;
            latencySamples_ = oldLatency;
            tailSeconds_ = oldTail;
            if (error) {
                *error = hostLaunchFailureText(HostLaunchFailure::Init);
            }
            return false;
        }
        hostedFormat_ = format;
        format_ = hosted;
        hostedPath_ = path;
        hostedClassId_ = classId;
        hostedName_ = target.pluginName;
        if (innerState.empty()) {
            innerState_.clear();
            queryInnerStateLocked();
        } else {
            applyInnerStateLocked(innerState);
            innerState_ = innerState;
        }
        // What the plug-in holds now, restored state included, before the load returns.
        refreshParamValuesLocked();
        loaded_ = true;
        audioReady_ = true;
        changed = onTargetChanged_;
    }
    if (changed) {
        changed();
    }
    return true;
}

void RackSession::unloadTarget() {
    TargetChangedCallback changed;
    {
        std::lock_guard state(stateMtx_);
        std::lock_guard audio(blockMutex_);
        shutdownHostLocked();
        hostedFormat_.clear();
        format_ = nullptr;
        hostedPath_.clear();
        hostedClassId_.clear();
        hostedName_.clear();
        innerState_.clear();
        hostedParamValues_.clear();
        loaded_ = false;
        audioReady_ = false;
        crashed_ = false;
        latencySamples_ = 0;
        tailSeconds_ = 0;
        changed = onTargetChanged_;
    }
    if (changed) {
        changed();
    }
}

std::string RackSession::resolveTargetPathFallback(const std::string& format,
                                                   const std::string& targetPath) const {
    if (usableBundle(targetPath)) {
        return targetPath;
    }
    const std::string name = lastPathComponent(targetPath);
    if (name.empty()) {
        return {};
    }
    std::vector<std::string> candidates;
    if (const RackHostedFormat* hosted = rackHostedFormat(format)) {
        candidates = hosted->standardPlaces(name);
    }
    for (const CustomDirConfigEntry& dir : loadCustomScanDirs()) {
        if (dir.format == "all" || dir.format == format) {
            candidates.push_back(joinPath(dir.path, name));
        }
    }
    for (const std::string& c : candidates) {
        if (usableBundle(c)) {
            return c;
        }
    }
    return {};
}

bool RackSession::restartCrashedTarget() {
    std::string format, path, classId, name;
    std::vector<uint8_t> state;
    {
        std::lock_guard lock(stateMtx_);
        if (hostedPath_.empty()) {
            return false;
        }
        format = hostedFormat_;
        path = hostedPath_;
        classId = hostedClassId_;
        name = hostedName_;
        state = innerState_;
    }
    return loadTarget(format, path, classId, name, state);
}

} // namespace kelvarine
