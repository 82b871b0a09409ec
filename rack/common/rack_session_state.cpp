// RackSession's state: the plug-in's kept state handed to it and read back in its format's
// requests, the parameter values its host reports, and the saved-state envelope.
#include "rack/common/rack_session.h"

#include "rack/common/intel_plugin_discovery.h"
#include "rack/common/rack_envelope.h"
#include "rack/common/rack_hosted_format.h"

namespace kelvarine {

bool RackSession::applyInnerStateLocked(const std::vector<uint8_t>& bytes) {
    if (bytes.empty() || !host_.isConnected() || format_ == nullptr) {
        return false;
    }
    return format_->applyState(*this, bytes);
}

std::vector<uint8_t> RackSession::queryInnerStateLocked() {
    if (host_.isConnected() && format_ != nullptr) {
        format_->queryState(*this, innerState_);
    }
    return innerState_;
}

void RackSession::refreshParamValuesLocked() {
    hostedParamValues_.clear();
    if (!host_.isConnected()) {
        return;
    }
    auto answer = send(GetParamValuesRequest{});
    if (answer.ok() && answer.complete) {
        hostedParamValues_ = std::move(answer.reply.values);
    }
}

std::vector<ParamIdValue> RackSession::hostedParamValues() const {
    std::lock_guard lock(stateMtx_);
    return hostedParamValues_;
}

bool RackSession::innerStateFits(const std::string& format,
                                 const std::vector<uint8_t>& innerState) {
    if (innerState.empty()) {
        return true;
    }
    // A format no rack hosts hands its state to no host.
    const RackHostedFormat* hosted = rackHostedFormat(format);
    return hosted == nullptr || hosted->stateRequestBytes(innerState) <= kMaxFramePayload;
}

bool RackSession::envelopeStateFits(const std::vector<uint8_t>& envelope) {
    RackEnvelope e;
    return !decodeRackEnvelope(envelope, e) || !e.loaded || innerStateFits(e.format, e.innerState);
}

std::vector<uint8_t> RackSession::saveEnvelope() {
    RackEnvelope e;
    e.isInstrument = isInstrument_;
    {
        std::lock_guard lock(stateMtx_);
        if (loaded_.load() && !hostedPath_.empty()) {
            e.innerState = queryInnerStateLocked();
            e.loaded = true;
            e.format = hostedFormat_;
            e.targetPath = hostedPath_;
            e.classId = hostedClassId_;
            e.pluginName = hostedName_;
        }
    }
    return encodeRackEnvelope(e);
}

bool RackSession::loadEnvelope(const std::vector<uint8_t>& bytes) {
    RackEnvelope e;
    if (!decodeRackEnvelope(bytes, e)) {
        return false;
    }
    if (!e.loaded) {
        unloadTarget();
        return true;
    }
    // Checked before anything is stopped or started: a known format, and a bundle that
    // discovery itself would list.
    if (bundleExtensionForFormat(e.format).empty()) {
        return false;
    }
    const std::string path = resolveTargetPathFallback(e.format, e.targetPath);
    if (path.empty() || !discoveryAcceptsBundle(path, e.format)) {
        return false;
    }
    return loadTarget(e.format, path, e.classId, e.pluginName, e.innerState);
}

} // namespace kelvarine
