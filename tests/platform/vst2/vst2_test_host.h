// A minimal in-process VST 2 host for the tests of this folder: loads an image through the
// entry lookup, answers the host callback and records what the plug-in asked for.
#pragma once

#include "platform/vst2/aeffect.h"
#include "platform/vst2/entry.h"

#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvarine::test::vst2 {

struct HostCall {
    VstInt32 opcode = 0;
    VstInt32 index = 0;
    VstIntPtr value = 0;
    float opt = 0;
    std::thread::id thread;
};

// One host per test; the callback finds it through a process-wide pointer (the entry point
// calls back before the record exists, so the record cannot carry it).
class TestHost {
public:
    TestHost() { gCurrent = this; }
    ~TestHost() {
        if (gCurrent == this) {
            gCurrent = nullptr;
        }
    }
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    static VstIntPtr callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                              void* ptr, float opt) {
        TestHost* host = gCurrent;
        return host != nullptr ? host->answer(effect, opcode, index, value, ptr, opt) : 0;
    }

    // Answers.
    VstIntPtr currentId = 0;
    double sampleRate = 48000.0;
    VstInt32 blockSize = 256;
    bool supplyTime = true;
    VstTimeInfo timeInfo{};

    std::vector<HostCall> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    std::vector<HostCall> callsOf(VstInt32 opcode) {
        std::vector<HostCall> out;
        for (const HostCall& c : calls()) {
            if (c.opcode == opcode) {
                out.push_back(c);
            }
        }
        return out;
    }
    // MIDI events the plug-in sent, one list per audioMasterProcessEvents call.
    std::vector<std::vector<VstMidiEvent>> midiOut() {
        std::lock_guard<std::mutex> lock(mutex_);
        return midiOut_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
        midiOut_.clear();
    }

private:
    VstIntPtr answer(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                     float opt) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(HostCall{opcode, index, value, opt, std::this_thread::get_id()});
        switch (opcode) {
        case audioMasterVersion:
            return kVstVersion;
        case audioMasterCurrentId:
            return currentId;
        case audioMasterGetTime:
            return supplyTime ? reinterpret_cast<VstIntPtr>(&timeInfo) : 0;
        case audioMasterProcessEvents: {
            std::vector<VstMidiEvent> list;
            const VstEvents* events = static_cast<const VstEvents*>(ptr);
            for (VstInt32 i = 0; events != nullptr && i < events->numEvents; ++i) {
                const VstEvent* ev = events->events[i];
                if (ev != nullptr && ev->type == kVstMidiType) {
                    VstMidiEvent m;
                    std::memcpy(&m, ev, sizeof(m));
                    list.push_back(m);
                }
            }
            midiOut_.push_back(std::move(list));
            return 1;
        }
        case audioMasterGetSampleRate:
            return static_cast<VstIntPtr>(sampleRate);
        case audioMasterGetBlockSize:
            return blockSize;
        case audioMasterGetCurrentProcessLevel:
            return kVstProcessLevelUser;
        case audioMasterGetVendorString:
        case audioMasterGetProductString:
            if (ptr != nullptr) {
                std::strcpy(static_cast<char*>(ptr),
                            opcode == audioMasterGetVendorString ? "Kelvarine Tests" : "Vst2Test");
            }
            return 1;
        case audioMasterGetVendorVersion:
            return 1;
        case audioMasterGetLanguage:
            return kVstLangEnglish;
        case audioMasterWantMidi:
        case audioMasterAutomate:
        case audioMasterBeginEdit:
        case audioMasterEndEdit:
        case audioMasterIOChanged:
        case audioMasterSizeWindow:
        case audioMasterUpdateDisplay:
            return 1;
        default:
            (void)index;
            (void)value;
            (void)opt;
            return 0;
        }
    }

    static inline TestHost* gCurrent = nullptr;
    std::mutex mutex_;
    std::vector<HostCall> calls_;
    std::vector<std::vector<VstMidiEvent>> midiOut_;
};

// dlopen as the host does it (RTLD_NOW | RTLD_LOCAL); plug-ins are never unloaded.
inline void* openImage(const std::string& path) {
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

inline VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                          void* ptr = nullptr, float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

// A string opcode into a zeroed 256-byte buffer (hosts give more room than the interface
// promises to need).
inline std::string dispatchText(AEffect* e, VstInt32 opcode, VstInt32 index = 0) {
    char buf[256] = {};
    dispatch(e, opcode, index, 0, buf);
    return std::string(buf, strnlen(buf, sizeof(buf)));
}

inline VstMidiEvent midiEvent(VstInt32 delta, unsigned char s, unsigned char d1, unsigned char d2) {
    VstMidiEvent m{};
    m.type = kVstMidiType;
    m.byteSize = sizeof(VstMidiEvent);
    m.deltaFrames = delta;
    m.midiData[0] = static_cast<char>(s);
    m.midiData[1] = static_cast<char>(d1);
    m.midiData[2] = static_cast<char>(d2);
    return m;
}

// Hands events to the plug-in with effProcessEvents.
inline VstIntPtr sendEvents(AEffect* e, std::vector<VstMidiEvent>& events) {
    std::vector<unsigned char> storage(sizeof(VstEvents) + events.size() * sizeof(VstEvent*));
    VstEvents* list = reinterpret_cast<VstEvents*>(storage.data());
    list->numEvents = static_cast<VstInt32>(events.size());
    list->reserved = 0;
    VstEvent** slots = list->events; // the array runs on past its two declared slots
    for (size_t i = 0; i < events.size(); ++i) {
        slots[i] = reinterpret_cast<VstEvent*>(&events[i]);
    }
    return dispatch(e, effProcessEvents, 0, 0, list);
}

// Planar buffers for processReplacing and processDoubleReplacing.
template <typename T> struct Buffers {
    Buffers(int channels, int frames)
        : data(static_cast<size_t>(channels), std::vector<T>(static_cast<size_t>(frames))),
          ptrs(static_cast<size_t>(channels)) {
        for (size_t c = 0; c < data.size(); ++c) {
            ptrs[c] = data[c].data();
        }
    }
    T** get() { return ptrs.empty() ? nullptr : ptrs.data(); }
    std::vector<std::vector<T>> data;
    std::vector<T*> ptrs;
};

} // namespace kelvarine::test::vst2
