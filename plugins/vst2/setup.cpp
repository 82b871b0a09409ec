// BridgeVst2Plugin's set-up (main thread): the sample rate, block size and precision, switching
// the plug-in on and processing, each kept for a restart and sent to a running host.
#include "plugins/vst2/bridge_plugin.h"

#include "core/host_launch.h"
#include "core/messages.h"

#include <algorithm>
#include <cstdint>

namespace kelvarine {

void BridgeVst2Plugin::sendSetup() {
    if (!host_.isConnected()) {
        return;
    }
    ask(Vst2SetupProcessingRequest{{0, processPrecision_, blockSize_, sampleRate_}});
}

HostStartSetup BridgeVst2Plugin::startSetup() {
    // Asked before the host starts: the plug-in hears the DAW's numbers from its creation on.
    // What the DAW set itself stays; an answer out of range leaves the number as it was.
    const HostStartSetup daw =
        checkedStartSetup(sampleRateSet_ ? sampleRate_ : double(callHost(audioMasterGetSampleRate)),
                          blockSizeSet_ ? blockSize_ : int64_t(callHost(audioMasterGetBlockSize)));
    if (daw.sampleRate > 0) {
        sampleRate_ = daw.sampleRate;
    }
    if (daw.maxBlockSize > 0 && !blockSizeSet_) {
        blockSize_ = daw.maxBlockSize;
    }
    return checkedStartSetup(sampleRate_, blockSize_);
}

VstIntPtr BridgeVst2Plugin::setSampleRate(float rate) {
    sampleRate_ = rate > 0 ? double(rate) : 44100.0;
    sampleRateSet_ = true;
    if (launched_) {
        sendSetup();
    }
    return 0;
}

VstIntPtr BridgeVst2Plugin::setBlockSize(VstIntPtr frames) {
    blockSize_ = frames > 0 ? int32_t(std::min<VstIntPtr>(frames, INT32_MAX)) : 512;
    blockSizeSet_ = true;
    if (launched_) {
        sendSetup();
    }
    return 0;
}

VstIntPtr BridgeVst2Plugin::setProcessPrecision(VstIntPtr precision) {
    processPrecision_ = int32_t(precision);
    if (launched_) {
        sendSetup();
    }
    return 0;
}

// effMainsChanged starts the host: the set-up goes first, then REQ_SET_ACTIVE.
VstIntPtr BridgeVst2Plugin::setMains(bool on) {
    active_ = on;
    if (ensureHostStarted()) {
        sendSetup();
        ask(SetActiveRequest{active_});
    }
    return 0;
}

VstIntPtr BridgeVst2Plugin::setProcessing(bool on) {
    processing_ = on;
    if (host_.isConnected()) {
        ask(SetProcessingRequest{processing_});
    }
    return 0;
}

} // namespace kelvarine
