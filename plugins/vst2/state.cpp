// BridgeVst2Plugin's state (main thread): the chunk moved between the DAW and the host, with
// the last one set kept for a restart, and the programs and their names.
#include "plugins/vst2/bridge_plugin.h"

#include "core/messages.h"

#include <utility>

namespace kelvarine {

namespace {

// The program name buffer the DAW is promised, terminating zero included.
constexpr size_t kProgramNameRoom = kVstMaxProgNameLen; // 24

} // namespace

// ---- the chunk ----

VstIntPtr BridgeVst2Plugin::getChunk(bool preset, void* ptr) {
    if (ptr == nullptr || !ensureHostStarted()) {
        return 0;
    }
    auto answer = send(Vst2GetStateRequest{preset});
    if (!answer.ok() || !answer.complete) {
        return 0;
    }
    // A plug-in without chunks answers its program values: the DAW gets no chunk.
    chunkOut_ = answer.reply.isChunk ? std::move(answer.reply.chunk) : std::vector<uint8_t>{};
    *static_cast<void**>(ptr) = chunkOut_.empty() ? nullptr : chunkOut_.data();
    return VstIntPtr(chunkOut_.size());
}

VstIntPtr BridgeVst2Plugin::setChunk(bool preset, const void* data, VstIntPtr size) {
    if (!ensureHostStarted()) {
        return 0;
    }
    const size_t byteCount = size > 0 && data != nullptr ? size_t(size) : 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    Vst2SetStateRequest request{preset, true, std::vector<uint8_t>(bytes, bytes + byteCount)};
    // A chunk the host could not read is refused here: nothing sent, nothing kept for a
    // restart.
    if (!fitsInFrame(request)) {
        return 0;
    }
    chunkIsPreset_ = request.preset;
    chunkIsChunk_ = true;
    chunkIn_ = request.data;
    haveChunk_ = true;
    const auto answer = send(request);
    if (!answer.ok()) {
        return 0;
    }
    refreshParamValues();
    return answer.complete ? VstIntPtr(answer.reply.result) : 1;
}

// ---- programs ----

VstIntPtr BridgeVst2Plugin::setProgram(VstIntPtr program) {
    if (host_.isConnected()) {
        ask(Vst2SetProgramRequest{{int32_t(program)}});
        if (!settingProgram_) {
            refreshParamValues();
        }
    }
    return 0;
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
