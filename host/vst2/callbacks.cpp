// The host callback (audioMaster) of the VST 2 hosting session: the host's identity and
// answers, the plug-in's notifications turned into events, MIDI output and window sizes.
#include "core/message_records.h"
#include "core/messages.h"
#include "host/vst2/session.h"
#include "host/vst2/identity.h"

#include <cstring>

namespace kelvarine {
namespace {

// Event payloads are built in a buffer of the calling thread (the audio thread included), so
// sending an event allocates nothing after the thread's first one.
std::vector<uint8_t>& eventBuffer() {
    thread_local std::vector<uint8_t> buffer = [] {
        std::vector<uint8_t> b;
        b.reserve(32);
        return b;
    }();
    buffer.clear();
    return buffer;
}

void putLE(std::vector<uint8_t>& out, const void* value, std::size_t size) {
    const std::size_t at = out.size();
    out.resize(at + size);
    std::memcpy(out.data() + at, value, size); // little-endian host
}

void sendI32Event(const Vst2HostState* x, uint32_t eventId, int32_t value) {
    std::vector<uint8_t>& payload = eventBuffer();
    putLE(payload, &value, sizeof value);
    x->sendEvent(eventId, payload);
}

void sendIndexValueEvent(const Vst2HostState* x, uint32_t eventId, int32_t index, double value) {
    std::vector<uint8_t>& payload = eventBuffer();
    putLE(payload, &index, sizeof index);
    putLE(payload, &value, sizeof value);
    x->sendEvent(eventId, payload);
}

// audioMasterSizeWindow: the window work runs on the main thread, then the event goes out.
void queueSizeWindow(Vst2HostState* x, int32_t width, int32_t height) {
    dispatch::async([x, alive = x->alive, width, height] {
        if (!alive->load() || x->stopping.load()) {
            return;
        }
        x->window.resizeContent(width, height);
        x->sendEvent(EVT_VIEW_RESIZED, encodeRecord(ViewResizedEvent{width, height}));
    });
}

} // namespace

void Vst2HostState::sendEvent(uint32_t eventId, const std::vector<uint8_t>& payload) const {
    if (ctrl != nullptr) {
        ctrl->sendEvent(eventId, payload);
    }
}

VstIntPtr Vst2HostState::audioMasterCb(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                       void* ptr, float opt) {
    if (const std::optional<VstIntPtr> identity = hostIdentityAnswer(opcode, ptr)) {
        return *identity;
    }
    Vst2HostState* x = gActiveHostState.load(std::memory_order_acquire);
    switch (opcode) {
    case audioMasterAutomate:
        if (x != nullptr) {
            sendIndexValueEvent(x, EVT_PERFORM_EDIT, index, static_cast<double>(opt));
        }
        return 1;
    case audioMasterCurrentId:
        return x != nullptr ? x->shellId : 0;
    case audioMasterWantMidi:
        return 1;
    case audioMasterGetTime:
        return x != nullptr ? reinterpret_cast<VstIntPtr>(&x->timeInfo) : 0;
    case audioMasterProcessEvents:
        if (x != nullptr && x->shm != nullptr && ptr != nullptr) {
            x->midiOutput.append(static_cast<const VstEvents*>(ptr));
        }
        return 1;
    case audioMasterIOChanged:
        if (x != nullptr) {
            const AEffect* e = x->effect;
            sendI32Event(x, EVT_IO_CHANGED, e != nullptr ? e->initialDelay : 0);
        }
        return 1;
    case audioMasterSizeWindow:
        if (x != nullptr) {
            queueSizeWindow(x, index, static_cast<int32_t>(value));
        }
        return 1;
    case audioMasterGetSampleRate:
        return x != nullptr ? static_cast<VstIntPtr>(x->sampleRate.load()) : 44100;
    case audioMasterGetBlockSize:
        return x != nullptr ? x->blockSize.load() : 512;
    case audioMasterGetCurrentProcessLevel:
        return kVstProcessLevelRealtime;
    case audioMasterGetAutomationState:
        return kVstAutomationOff;
    case audioMasterCanDo:
        return hostCanDo(static_cast<const char*>(ptr)) ? 1 : 0;
    case audioMasterUpdateDisplay:
        if (x != nullptr) {
            x->sendEvent(EVT_UPDATE_DISPLAY, eventBuffer());
        }
        return 1;
    case audioMasterBeginEdit:
        if (x != nullptr) {
            sendI32Event(x, EVT_BEGIN_EDIT, index);
        }
        return 1;
    case audioMasterEndEdit:
        if (x != nullptr) {
            sendI32Event(x, EVT_END_EDIT, index);
        }
        return 1;
    default:
        return 0;
    }
}

} // namespace kelvarine
