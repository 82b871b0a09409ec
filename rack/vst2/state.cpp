// BridgeRackVst2Plugin's state (main thread): the rack envelope (the hosted plug-in and its
// state) handed to the DAW as the plug-in's chunk and restored from one, and the name of its
// one program.
#include "rack/vst2/bridge_rack_vst2_plugin.h"

#include "platform/dispatch/main_queue.h"

#include <cstdint>
#include <vector>

namespace kelvarine {
namespace {

constexpr char kDefaultProgramName[] = "Default";

} // namespace

VstIntPtr BridgeRackVst2Plugin::getChunk(void** data) {
    if (!data) {
        return 0;
    }
    chunk_ = session_.saveEnvelope();
    *data = chunk_.empty() ? nullptr : chunk_.data();
    return VstIntPtr(chunk_.size());
}

VstIntPtr BridgeRackVst2Plugin::setChunk(const void* data, VstIntPtr size) {
    if (!data || size < 1) {
        return 0;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    const std::vector<uint8_t> copy(bytes, bytes + size);
    if (!session_.loadEnvelope(copy)) {
        return 0;
    }
    // The restored plug-in's program and values are new: the DAW reads them again.
    callHost(audioMasterUpdateDisplay, 0, 0);
    if (view_->isOpen() && editorOpen_) {
        dispatch::async([this, alive = alive_] {
            if (alive->load() && editorOpen_) {
                view_->refreshForExternalStateChange();
            }
        });
    }
    return 1;
}

VstIntPtr BridgeRackVst2Plugin::getProgramName(void* ptr) const {
    return copyVst2Text(session_.isLoaded() ? session_.hostedName() : kDefaultProgramName, ptr,
                        kVstMaxProgNameLen);
}

} // namespace kelvarine
