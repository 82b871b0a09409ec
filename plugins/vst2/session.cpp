// BridgeVst2Plugin's life and host link: the record and the identity the DAW reads from it, the
// lazy start and the stop of the host, host events, a lost host and the restart.
#include "plugins/vst2/bridge_plugin.h"

#include "core/messages.h"
#include "plugins/common/host_numbers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace kelvarine {

namespace {

// A field of the record written only when its value changes: after the first start the DAW
// holds the record and may read it on any thread while blocks run (a restart brings the same
// values back).
void update(VstInt32& field, VstInt32 value) {
    if (field != value) {
        field = value;
    }
}

// The wrapper's hosts: the host events of the VST 2 range reach the instance.
const PluginHostKind kVst2HostKind{kVst2ShmPrefix, &gVst2ShmCounter, EVT_BEGIN_EDIT,
                                   EVT_IO_CHANGED};

} // namespace

BridgeVst2Plugin::BridgeVst2Plugin(BridgeManifest manifest, std::string bundlePath,
                                   audioMasterCallback audioMaster)
    : Vst2Effect(audioMaster),
      PluginSession(kVst2HostKind, std::move(manifest), std::move(bundlePath)) {
    effect_.numPrograms = std::max(1, manifest_.numPrograms);
    effect_.numParams = std::max(0, manifest_.numParams);
    effect_.numInputs = std::max(0, manifest_.numInputs);
    effect_.numOutputs = std::max(0, manifest_.numOutputs);
    blockInputs_.store(effect_.numInputs);
    blockOutputs_.store(effect_.numOutputs);
    effect_.flags = manifest_.flags;
    effect_.initialDelay = clampedLatencySamples(manifest_.initialDelay);
    effect_.uniqueID = manifest_.uniqueId;
    effect_.version = manifest_.vst2Version;
    offerDoubleReplacing((manifest_.flags & effFlagsCanDoubleReplacing) != 0);
    paramValues_.assign(std::min(effect_.numParams, kMaxParamListEntries), 0.0f);
    paramSetSinceState_.assign(paramValues_.size(), false);
    pendingParams_.reset(paramValues_.size());
}

BridgeVst2Plugin::~BridgeVst2Plugin() {
    alive_->store(false);
    std::lock_guard<std::mutex> lock(blockMutex_);
    shutdownHost();
}

// ---- identity ----

VstIntPtr BridgeVst2Plugin::category() const {
    return hostCategory_ != 0 ? hostCategory_ : manifest_.category;
}

VstIntPtr BridgeVst2Plugin::canDo(const char* text) const {
    if (text == nullptr) {
        return 0;
    }
    if (std::strcmp(text, "receiveVstEvents") == 0 ||
        std::strcmp(text, "receiveVstMidiEvent") == 0) {
        return (effect_.flags & effFlagsIsSynth) != 0 ? 1 : 0;
    }
    return std::strcmp(text, "receiveVstTimeInfo") == 0 ? 1 : 0;
}

VstIntPtr BridgeVst2Plugin::midiInputChannels() const {
    return (effect_.flags & effFlagsIsSynth) != 0 ? 16 : 0;
}

VstIntPtr BridgeVst2Plugin::copyIdentityText(const std::string& text, void* ptr, size_t room) {
    copyVst2Text(text, ptr, room);
    return 1; // a null buffer too
}

// ---- host link ----

bool BridgeVst2Plugin::ensureHostStarted() {
    if (launched_.load()) {
        return host_.isConnected();
    }
    std::lock_guard<std::mutex> lock(blockMutex_);
    // Another thread's start may have ended while this one waited.
    if (launched_.load()) {
        return host_.isConnected();
    }
    return startHost();
}

// With blockMutex_ held.
bool BridgeVst2Plugin::startHost() {
    launched_ = true;
    HostedTarget target = manifestTarget("vst2", std::to_string(manifest_.uniqueId));
    target.startSetup = startSetup();
    HostAnswerTo<Vst2InitRequest> init;
    if (!launchHostProcess<Vst2InitRequest>(target, kHostExitedText, init)) {
        return false;
    }
    // Missing fields read as 0. A short answer fails this call; the host stays, and later
    // calls see it connected.
    applyInitReply(init.reply);
    return init.complete;
}

void BridgeVst2Plugin::applyInitReply(const Vst2InitReply& reply) {
    update(effect_.numPrograms, reply.numPrograms);
    update(effect_.numParams, reply.numParams);
    update(effect_.numInputs, reply.numInputs);
    update(effect_.numOutputs, reply.numOutputs);
    blockInputs_.store(reply.numInputs);
    blockOutputs_.store(reply.numOutputs);
    // The 64-bit entry was decided from the manifest: never announce one that is not there.
    update(effect_.flags, effect_.processDoubleReplacing == nullptr
                              ? reply.flags & ~effFlagsCanDoubleReplacing
                              : reply.flags);
    update(effect_.initialDelay, clampedLatencySamples(reply.initialDelay));
    update(effect_.uniqueID, reply.uniqueId);
    update(effect_.version, reply.version);
    hostCategory_ = reply.category;

    std::lock_guard<std::mutex> lock(paramMutex_);
    // Sized by the peer's count, within the bound of a parameter list.
    const size_t count = size_t(std::clamp(reply.numParams, 0, kMaxParamListEntries));
    paramValues_.assign(count, 0.0f);
    paramSetSinceState_.assign(count, false);
    paramNames_.assign(count, std::string());
    paramAutomatable_.assign(count, false);
    for (size_t i = 0; i < count && i < reply.params.size(); ++i) {
        paramNames_[i] = reply.params[i].name;
        paramValues_[i] = heldParamValue(reply.params[i].value, 0.0f);
        paramAutomatable_[i] = reply.params[i].automatable;
    }
    // Changes still waiting for a block are the DAW's newest values: kept for the parameters
    // that remain, and shown as their values.
    pendingParams_.reindex(count, [count](uint32_t index) -> std::optional<size_t> {
        return index < count ? std::optional<size_t>(index) : std::nullopt;
    });
    for (const BridgeParamChange& c : pendingParams_.waiting()) {
        paramValues_[c.paramId] = static_cast<float>(c.value);
        paramSetSinceState_[c.paramId] = true;
    }
}

// Main thread.
void BridgeVst2Plugin::shutdownHost() {
    dock_.detach();
    stopHostProcess();
}

void BridgeVst2Plugin::onHostEvent(uint32_t id, const std::vector<uint8_t>& payload) {
    // An event whose payload runs short is dropped (EVT_IO_CHANGED still reaches the DAW).
    switch (id) {
    case EVT_BEGIN_EDIT: {
        BeginEditEvent e;
        if (decodeRecord(payload, e)) {
            callHost(audioMasterBeginEdit, VstInt32(e.paramId));
        }
        return;
    }
    case EVT_END_EDIT: {
        EndEditEvent e;
        if (decodeRecord(payload, e)) {
            callHost(audioMasterEndEdit, VstInt32(e.paramId));
        }
        return;
    }
    case EVT_PERFORM_EDIT: {
        PerformEditEvent e;
        if (!decodeRecord(payload, e)) {
            return;
        }
        // An edit to a value that is not a number is no edit.
        if (std::isnan(e.value)) {
            return;
        }
        const auto index = VstInt32(e.paramId);
        const float value = heldParamValue(e.value, 0.0f);
        {
            std::lock_guard<std::mutex> lock(paramMutex_);
            if (index >= 0 && size_t(index) < paramValues_.size()) {
                paramValues_[size_t(index)] = value;
                paramSetSinceState_[size_t(index)] = true;
            }
        }
        callHost(audioMasterAutomate, index, 0, nullptr, value);
        return;
    }
    case EVT_VIEW_RESIZED: {
        ViewResizedEvent e;
        if (!decodeRecord(payload, e) || e.width <= 0 || e.height <= 0) {
            return;
        }
        editorRect_ =
            ERect{0, 0, VstInt16(std::min(e.height, 32767)), VstInt16(std::min(e.width, 32767))};
        callHost(audioMasterSizeWindow, e.width, e.height);
        dock_.resize(e.width, e.height);
        return;
    }
    case EVT_UPDATE_DISPLAY:
        // The plug-in tells its host that what it shows changed (a program it loaded itself):
        // the DAW reads the values again, so they come in first.
        pullParamValues();
        callHost(audioMasterUpdateDisplay);
        return;
    case EVT_IO_CHANGED: {
        IoChangedEvent e;
        if (decodeRecord(payload, e)) {
            update(effect_.initialDelay, clampedLatencySamples(e.initialDelay));
        }
        callHost(audioMasterIOChanged);
        return;
    }
    default:
        return; // EVT_RESTART_COMPONENT and EVT_EDITOR_CLOSED mean nothing to a VST 2 DAW
    }
}

void BridgeVst2Plugin::showHostLost(const char* text) {
    // A restart detached the dock with the old host: the open editor shows the loss again.
    if (!dock_.isAttached() && editorParent_ != nullptr) {
        attachDock();
    }
    dock_.setStatusText(text, true);
}

void BridgeVst2Plugin::stopHostForRestart() {
    shutdownHost();
}

bool BridgeVst2Plugin::launchHostForRestart() {
    return startHost(); // on failure the editor area stays empty
}

bool BridgeVst2Plugin::restart() {
    if (editorParent_ == nullptr) {
        return false;
    }
    // The values the DAW sees (its view keeps them), those set after the last chunk and the
    // program changes made after it, given to the new host after the chunk.
    std::vector<float> shown;
    std::vector<ParamIdValue> kept;
    std::vector<ProgramStep> steps;
    return restartHost(
        [this, &kept, &shown, &steps] {
            std::lock_guard<std::mutex> lock(paramMutex_);
            shown = paramValues_;
            steps = programSteps_;
            for (size_t i = 0; i < paramValues_.size(); ++i) {
                if (paramSetSinceState_[i]) {
                    kept.push_back({uint32_t(i), double(paramValues_[i])});
                }
            }
        },
        [this, &kept, &shown, &steps] {
            sendSetup();
            if (active_) {
                ask(SetActiveRequest{true});
            }
            if (processing_) {
                ask(SetProcessingRequest{true});
            }
            const bool chunkReplayed = replayKeptState();
            replayProgramSteps(steps);
            // The DAW reads the values again only when its view changed.
            if (replayParamValues(kept, shown)) {
                callHost(audioMasterUpdateDisplay);
            }
            return chunkReplayed;
        });
}

bool BridgeVst2Plugin::replayKeptState() {
    const KeptState chunk = keptState(kChunkSlot);
    if (chunk.have) {
        ask(Vst2SetStateRequest{chunk.preset, true, chunk.bytes});
        pullParamValues();
    }
    return chunk.have;
}

void BridgeVst2Plugin::replayProgramSteps(const std::vector<ProgramStep>& steps) {
    // Each program change after the chunk, after the values set in the program it left (those
    // are not the cache's: it shows the last program's). A host gone ends it.
    for (const ProgramStep& step : steps) {
        for (const ParamIdValue& v : step.valuesBefore) {
            if (!host_.isConnected() ||
                !send(Vst2SetParamRequest{VstInt32(v.paramId), v.value}).answered) {
                break;
            }
        }
        if (!host_.isConnected()) {
            break;
        }
        ask(Vst2SetProgramRequest{{step.program}});
    }
    if (!steps.empty()) {
        pullParamValues();
    }
}

void BridgeVst2Plugin::reopenEditor() {
    dispatch(effEditOpen, 0, 0, editorParent_, 0);
}

} // namespace kelvarine
