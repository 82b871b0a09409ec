// BridgeVst2Plugin's state: the chunk moved between the DAW and the host (any thread but the
// audio thread), kept by the session for a restart and for saves while the host is lost, and
// the programs and their names (main thread).
#include "plugins/vst2/bridge_plugin.h"

#include "core/messages.h"

#include <optional>
#include <utility>

namespace kelvarine {

namespace {

// The program name buffer the DAW is promised, terminating zero included.
constexpr size_t kProgramNameRoom = kVstMaxProgNameLen; // 24

} // namespace

// ---- the chunk ----

VstIntPtr BridgeVst2Plugin::getChunk(bool preset, void* ptr) {
    if (ptr == nullptr) {
        return 0;
    }
    // The first save starts the host; a save while it is lost answers the kept chunk of the
    // kind asked for, so that a project saved then keeps the plug-in's state. A plug-in
    // without chunks answers its program values: the DAW gets no chunk.
    ensureHostStarted();
    SavedState saved = saveState(kChunkSlot, preset, Vst2GetStateRequest{preset},
                                 [](Vst2StateReply reply) -> std::optional<std::vector<uint8_t>> {
                                     if (!reply.isChunk) {
                                         return std::nullopt;
                                     }
                                     return std::move(reply.chunk);
                                 });
    if (saved.bytes.empty()) {
        *static_cast<void**>(ptr) = nullptr;
        return 0;
    }
    // The DAW's buffer until the next call.
    chunkOut_ = std::move(saved.bytes);
    *static_cast<void**>(ptr) = chunkOut_.data();
    return VstIntPtr(chunkOut_.size());
}

VstIntPtr BridgeVst2Plugin::setChunk(bool preset, const void* data, VstIntPtr size) {
    // The first load starts the host; a load while it is lost is kept for the restart.
    ensureHostStarted();
    const size_t byteCount = size > 0 && data != nullptr ? size_t(size) : 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    Vst2SetStateRequest request{preset, true, std::vector<uint8_t>(bytes, bytes + byteCount)};
    // A chunk the host could not read is refused here: nothing sent, nothing kept for a
    // restart.
    if (!fitsInFrame(request)) {
        return 0;
    }
    if (!keepLoadedState(kChunkSlot, request.data, request.preset)) {
        return 0;
    }
    const auto answer = send(request);
    if (!answer.ok()) {
        return 0;
    }
    refreshParamValues();
    return answer.complete ? VstIntPtr(answer.reply.result) : 1;
}

// ---- programs ----

VstIntPtr BridgeVst2Plugin::setProgram(VstIntPtr program) {
    // Kept for a restart, also while the host is lost (as a chunk loaded then is).
    keepProgramChange(int32_t(program));
    if (host_.isConnected()) {
        ask(Vst2SetProgramRequest{{int32_t(program)}});
        if (!settingProgram_) {
            refreshParamValues();
        }
    }
    return 0;
}

void BridgeVst2Plugin::keepProgramChange(int32_t program) {
    std::vector<ParamIdValue> before;
    std::lock_guard<std::mutex> lock(paramMutex_);
    for (size_t i = 0; i < paramValues_.size(); ++i) {
        if (paramSetSinceState_[i]) {
            before.push_back({uint32_t(i), double(paramValues_[i])});
            paramSetSinceState_[i] = false;
        }
    }
    if (before.empty() && !programSteps_.empty()) {
        programSteps_.back().program = program;
        return;
    }
    if (programSteps_.size() >= kMaxProgramSteps) {
        programSteps_.erase(programSteps_.begin());
    }
    programSteps_.push_back({std::move(before), program});
}

VstIntPtr BridgeVst2Plugin::beginSetProgram() {
    settingProgram_ = true;
    return 0;
}

// What the DAW loaded between the two (a program, its parameters) is in the plug-in.
VstIntPtr BridgeVst2Plugin::endSetProgram() {
    settingProgram_ = false;
    refreshParamValues();
    return 0;
}

VstIntPtr BridgeVst2Plugin::getProgram() {
    if (!host_.isConnected()) {
        return 0;
    }
    const auto answer = send(Vst2GetProgramRequest{});
    return answer.ok() && answer.complete ? answer.reply.program : 0;
}

VstIntPtr BridgeVst2Plugin::setProgramName(const void* name) {
    if (name != nullptr && host_.isConnected()) {
        ask(Vst2SetProgramNameRequest{static_cast<const char*>(name)});
    }
    return 0;
}

VstIntPtr BridgeVst2Plugin::getProgramName(VstInt32 index, void* ptr) {
    if (ptr == nullptr || !host_.isConnected()) {
        return 0;
    }
    return copyAnswerText(send(Vst2GetProgramNameRequest{index}), ptr, kProgramNameRoom);
}

} // namespace kelvarine
