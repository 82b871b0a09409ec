// BridgeVst2Plugin's dispatcher, opcode by opcode, the parameter entries and the MIDI queue.
#include "plugins/vst2/bridge_plugin.h"

#include "core/messages.h"
#include "core/vst2_midi.h"
#include "platform/dispatch/main_queue.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace kelvarine {

namespace {

// Buffer sizes the DAW is promised, terminating zero included.
constexpr size_t kProgramNameRoom = kVstMaxProgNameLen;   // 24
constexpr size_t kCachedParamNameRoom = 32;               // cached parameter names
constexpr size_t kParamTextRoom = 64;                     // texts from the host
constexpr size_t kEffectNameRoom = kVstMaxEffectNameLen;  // 32
constexpr size_t kIdentityTextRoom = kVstMaxVendorStrLen; // 64, vendor and product

// How long no block may have started before the DAW counts as not processing.
constexpr auto kBlocksIdleAfter = std::chrono::seconds(1);

} // namespace

VstIntPtr BridgeVst2Plugin::copyAnswerText(const HostAnswer<TextReply>& answer, void* ptr,
                                           size_t room) {
    if (!answer.ok() || !answer.complete)
        return 0;
    copyVst2Text(answer.reply.text, ptr, room);
    return 1;
}

VstIntPtr BridgeVst2Plugin::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                     float opt) {
    if (opcode != effClose) {
        serviceMainQueue();
        sendParamChangesWhileIdle();
    }
    const bool connected = host_.isConnected();
    switch (opcode) {
    case effOpen:
        ensureHostStarted();
        return 0;
    case effClose:
        delete this;
        return 0;
    case effSetProgram:
        if (connected) {
            ask(Vst2SetProgramRequest{{int32_t(value)}});
            if (!settingProgram_)
                refreshParamValues();
        }
        return 0;
    case effBeginSetProgram:
        settingProgram_ = true;
        return 0;
    case effEndSetProgram:
        // What the DAW loaded between the two (a program, its parameters) is in the plug-in.
        settingProgram_ = false;
        refreshParamValues();
        return 0;
    case effGetProgram: {
        if (!connected)
            return 0;
        const auto answer = send(Vst2GetProgramRequest{});
        return answer.ok() && answer.complete ? answer.reply.program : 0;
    }
    case effSetProgramName:
        if (ptr != nullptr && connected)
            ask(Vst2SetProgramNameRequest{static_cast<const char*>(ptr)});
        return 0;
    case effGetProgramName:
    case effGetProgramNameIndexed:
        if (ptr == nullptr || !connected)
            return 0;
        return copyAnswerText(
            send(Vst2GetProgramNameRequest{opcode == effGetProgramName ? -1 : index}), ptr,
            kProgramNameRoom);
    case effGetParamLabel:
    case effGetParamDisplay:
    case effGetParamName: {
        if (ptr == nullptr)
            return 0;
        if (opcode == effGetParamName) {
            std::lock_guard<std::mutex> lock(paramMutex_);
            if (index >= 0 && size_t(index) < paramNames_.size()) {
                copyVst2Text(paramNames_[size_t(index)], ptr, kCachedParamNameRoom);
                return 1;
            }
        }
        if (!connected)
            return 0;
        const int32_t what = opcode == effGetParamLabel  ? Vst2ParamToStringRequest::kLabel
                             : opcode == effGetParamName ? Vst2ParamToStringRequest::kName
                                                         : 0;
        return copyAnswerText(send(Vst2ParamToStringRequest{what, index}), ptr, kParamTextRoom);
    }
    case effSetSampleRate:
        sampleRate_ = opt > 0 ? double(opt) : 44100.0;
        if (launched_)
            sendSetup();
        return 0;
    case effSetBlockSize:
        blockSize_ = value > 0 ? int32_t(std::min<VstIntPtr>(value, INT32_MAX)) : 512;
        if (launched_)
            sendSetup();
        return 0;
    case effMainsChanged:
        active_ = value != 0;
        if (ensureHostStarted()) {
            sendSetup();
            ask(SetActiveRequest{active_});
        }
        return 0;
    case effEditGetRect: {
        if (ptr == nullptr)
            return 0;
        if (ensureHostStarted())
            readEditorSize(send(ViewCreateRequest{}));
        *static_cast<ERect**>(ptr) = &editorRect_;
        return 1;
    }
    case effEditOpen:
        return openEditor(ptr);
    case effEditClose:
        closeEditor();
        return 0;
    case effGetChunk: {
        if (ptr == nullptr || !ensureHostStarted())
            return 0;
        auto answer = send(Vst2GetStateRequest{index != 0});
        if (!answer.ok() || !answer.complete)
            return 0;
        // A plug-in without chunks answers its program values: the DAW gets no chunk.
        chunkOut_ = answer.reply.isChunk ? std::move(answer.reply.chunk) : std::vector<uint8_t>{};
        *static_cast<void**>(ptr) = chunkOut_.empty() ? nullptr : chunkOut_.data();
        return VstIntPtr(chunkOut_.size());
    }
    case effSetChunk: {
        if (!ensureHostStarted())
            return 0;
        const size_t size = value > 0 && ptr != nullptr ? size_t(value) : 0;
        const auto* bytes = static_cast<const uint8_t*>(ptr);
        Vst2SetStateRequest request{index != 0, true, std::vector<uint8_t>(bytes, bytes + size)};
        // A chunk the host could not read is refused here: nothing sent, nothing kept for a
        // restart.
        if (!fitsInFrame(request))
            return 0;
        chunkIsPreset_ = request.preset;
        chunkIsChunk_ = true;
        chunkIn_ = request.data;
        haveChunk_ = true;
        const auto answer = send(request);
        if (!answer.ok())
            return 0;
        refreshParamValues();
        return answer.complete ? VstIntPtr(answer.reply.result) : 1;
    }
    case effProcessEvents:
        if (ptr == nullptr)
            return 0;
        queueMidi(static_cast<const VstEvents*>(ptr));
        return 1;
    case effCanBeAutomated: {
        std::lock_guard<std::mutex> lock(paramMutex_);
        if (index < 0 || size_t(index) >= paramAutomatable_.size())
            return 1;
        return paramAutomatable_[size_t(index)] ? 1 : 0;
    }
    case effString2Parameter: {
        if (ptr == nullptr || !connected)
            return 0;
        return ask(Vst2StringToParamRequest{index, static_cast<const char*>(ptr)}) ? 1 : 0;
    }
    case effGetPlugCategory:
        return hostCategory_ != 0 ? hostCategory_ : manifest_.category;
    case effGetEffectName:
        if (ptr != nullptr)
            copyVst2Text(manifest_.pluginName, ptr, kEffectNameRoom);
        return 1;
    case effGetVendorString:
        if (ptr != nullptr)
            copyVst2Text(manifest_.vendor, ptr, kIdentityTextRoom);
        return 1;
    case effGetProductString:
        if (ptr != nullptr)
            copyVst2Text(manifest_.pluginName, ptr, kIdentityTextRoom);
        return 1;
    case effGetVendorVersion:
        return manifest_.vst2Version;
    case effCanDo: {
        if (ptr == nullptr)
            return 0;
        const char* text = static_cast<const char*>(ptr);
        if (std::strcmp(text, "receiveVstEvents") == 0 ||
            std::strcmp(text, "receiveVstMidiEvent") == 0)
            return (effect_.flags & effFlagsIsSynth) != 0 ? 1 : 0;
        return std::strcmp(text, "receiveVstTimeInfo") == 0 ? 1 : 0;
    }
    case effGetTailSize:
        return tailSamples_.load();
    case effGetVstVersion:
        return kVstVersion;
    case effStartProcess:
    case effStopProcess:
        processing_ = opcode == effStartProcess;
        if (connected)
            ask(SetProcessingRequest{processing_});
        return 0;
    case effSetProcessPrecision:
        processPrecision_ = int32_t(value);
        if (launched_)
            sendSetup();
        return 0;
    case effGetNumMidiInputChannels:
        return (effect_.flags & effFlagsIsSynth) != 0 ? 16 : 0;
    default:
        return 0; // editor idle included: the host drives the hosted editor itself
    }
}

// ---- MIDI (any thread) ----

void BridgeVst2Plugin::queueMidi(const VstEvents* events) {
    for (VstInt32 i = 0; i < events->numEvents; ++i) {
        const VstEvent* ev = events->events[i];
        if (ev == nullptr || ev->type != kVstMidiType)
            continue;
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(ev);
        if (!midiQueue_.push([&](BridgeEvent& out) { writeBridgeMidi(out, *midi); }))
            break; // full: the rest is dropped
    }
}

// ---- parameters ----

void BridgeVst2Plugin::setParameter(VstInt32 index, float value) {
    const bool mainThread = dispatch::isMainThread();
    {
        std::lock_guard<std::mutex> lock(paramMutex_);
        if (index >= 0 && size_t(index) < paramValues_.size())
            paramValues_[size_t(index)] = value;
        // Off the main thread (the audio thread, another audio thread, a worker) a request
        // would hold the caller up for as long as the host takes: the change goes with the
        // next block instead (beyond one block's room, only the newest of each parameter).
        if (!mainThread) {
            if (index >= 0)
                pendingParams_.mark(size_t(index), uint32_t(index), 0, double(value));
            return;
        }
        // This value is newer than one still waiting for a block.
        if (index >= 0)
            pendingParams_.cancel(size_t(index));
    }
    if (host_.isConnected())
        ask(Vst2SetParamRequest{index, double(value)});
}

void BridgeVst2Plugin::sendParamChangesWhileIdle() {
    if (!dispatch::isMainThread())
        return; // the dispatcher on the audio thread (effProcessEvents) sends nothing
    {
        std::lock_guard<std::mutex> lock(paramMutex_);
        if (pendingParams_.pending() == 0)
            return;
    }
    const int64_t last = lastBlockStartNs_.load();
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (!host_.isConnected() ||
        (last != 0 && std::chrono::nanoseconds(now - last) < kBlocksIdleAfter))
        return; // blocks run: the next one carries the changes
    // Blocks that start meanwhile are silent and carry nothing, so no change of a block can
    // reach the host before an older one sent here.
    std::lock_guard<std::mutex> blocks(blockMutex_);
    std::vector<BridgeParamChange> changes;
    {
        std::lock_guard<std::mutex> lock(paramMutex_);
        changes.resize(pendingParams_.pending());
        changes.resize(size_t(pendingParams_.take(
            changes.data(), int32_t(std::min<size_t>(changes.size(), INT32_MAX)))));
    }
    // A host that leaves one unanswered is hung or gone: the rest are not sent (each would
    // wait its full time-out).
    for (const BridgeParamChange& c : changes) {
        if (!send(Vst2SetParamRequest{VstInt32(c.paramId), c.value}).answered)
            break;
    }
}

float BridgeVst2Plugin::getParameter(VstInt32 index) {
    std::lock_guard<std::mutex> lock(paramMutex_);
    return index >= 0 && size_t(index) < paramValues_.size() ? paramValues_[size_t(index)] : 0.0f;
}

} // namespace kelvarine
