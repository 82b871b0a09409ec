// BridgeRackVst2Plugin's life and identity (main thread): the record of its role, the rack
// session and view, their end at effClose, what the DAW reads of the plug-in, and the session's
// notice of a new hosted plug-in.
#include "rack/vst2/bridge_rack_vst2_plugin.h"

#include "core/host_launch.h"

#include <cstring>

namespace kelvarine {
namespace {

const char* const kCanDo[] = {"receiveVstEvents", "receiveVstMidiEvent", "receiveVstTimeInfo",
                              "bypass"};

} // namespace

BridgeRackVst2Plugin::BridgeRackVst2Plugin(RackRoleConfig role, audioMasterCallback host,
                                           std::string bundlePath)
    : Vst2Effect(host), role_(std::move(role)), session_(role_.isInstrument, bundlePath) {
    effect_.numPrograms = 1;
    effect_.numParams = 0;
    effect_.numInputs = role_.isInstrument ? 0 : 2;
    effect_.numOutputs = 2;
    effect_.flags = effFlagsHasEditor | effFlagsCanReplacing | effFlagsProgramChunks |
                    (role_.isInstrument ? effFlagsIsSynth : 0);
    effect_.initialDelay = 0;
    effect_.uniqueID = role_.uniqueId;
    effect_.version = kVersion;
    accum_[0].assign(kMaxBlockFrames, 0.f);
    accum_[1].assign(kMaxBlockFrames, 0.f);
    view_ = std::make_unique<RackUIController>(session_,
                                               [this](int32_t w, int32_t h) { viewResized(w, h); });
    session_.setCallbacks(
        {}, [this](int32_t w, int32_t h) { view_->handleRemoteResize(w, h); },
        [this] { targetChanged(); });
    // What the DAW runs at, asked before anything loads: a plug-in loaded into the rack hears
    // it from its creation on (effSetSampleRate and effSetBlockSize replace it).
    const HostStartSetup daw = checkedStartSetup(double(callHost(audioMasterGetSampleRate)),
                                                 int64_t(callHost(audioMasterGetBlockSize)));
    if (daw.sampleRate > 0) {
        sampleRate_ = daw.sampleRate;
    }
    if (daw.maxBlockSize > 0) {
        blockSize_ = daw.maxBlockSize;
    }
    session_.setSampleRateAndBlockSize(sampleRate_, blockSize_, false);
}

BridgeRackVst2Plugin::~BridgeRackVst2Plugin() {
    alive_->store(false);
    view_.reset(); // closes the view while the session still runs
}

void BridgeRackVst2Plugin::close() {
    view_->close();
    session_.unloadTarget();
    delete this;
}

VstIntPtr BridgeRackVst2Plugin::category() const {
    return role_.isInstrument ? kPlugCategSynth : kPlugCategEffect;
}

VstIntPtr BridgeRackVst2Plugin::canDo(const char* text) const {
    if (text == nullptr) {
        return 0;
    }
    for (const char* can : kCanDo) {
        if (std::strcmp(text, can) == 0) {
            return 1;
        }
    }
    return 0;
}

void BridgeRackVst2Plugin::targetChanged() {
    effect_.initialDelay = session_.latencySamples();
    callHost(audioMasterIOChanged, 0, 0);
}

} // namespace kelvarine
