// BridgeRackVst2Plugin's set-up (main thread): the sample rate and block size handed to the rack
// session, its processing switched on and off, its bypass, and the tail it reports.
#include "rack/vst2/bridge_rack_vst2_plugin.h"

#include "plugins/common/host_numbers.h"

#include <algorithm>
#include <cstdint>

namespace kelvarine {

VstIntPtr BridgeRackVst2Plugin::setSampleRate(float rate) {
    sampleRate_ = rate > 0 ? double(rate) : 44100.0;
    session_.setSampleRateAndBlockSize(sampleRate_, blockSize_, false);
    return 0;
}

VstIntPtr BridgeRackVst2Plugin::setBlockSize(VstIntPtr frames) {
    if (frames >= 1) {
        blockSize_ = int32_t(std::min<VstIntPtr>(frames, INT32_MAX));
    }
    session_.setSampleRateAndBlockSize(sampleRate_, blockSize_, false);
    return 0;
}

// effMainsChanged, effStartProcess and effStopProcess alike.
VstIntPtr BridgeRackVst2Plugin::setProcessing(bool on) {
    session_.setActiveProcessing(on);
    return 0;
}

VstIntPtr BridgeRackVst2Plugin::setBypass(bool on) {
    session_.setBypassed(on);
    return 1;
}

VstIntPtr BridgeRackVst2Plugin::tailSamples() const {
    return samplesWithin(session_.tailSeconds(), sampleRate_.load());
}

} // namespace kelvarine
