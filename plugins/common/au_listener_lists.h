// The property listeners and render notifications the DAW registers with an Audio Unit, for
// the Audio Unit wrapper and the Audio Unit rack: each list has a fixed cap, and no lock is
// held while the DAW's procedures run (one may add or remove registrations, itself included).
#pragma once

#include "platform/audiounit/audio_unit.h"
#include "platform/audiounit/audio_unit_properties.h"

#include <array>
#include <cstddef>
#include <mutex>
#include <vector>

namespace kelvarine {

struct AuPropertyListenerEntry {
    AudioUnitPropertyID propertyId;
    AudioUnitPropertyListenerProc proc;
    void* userData;
};

struct AuRenderNotifyEntry {
    AURenderCallback proc;
    void* userData;
};

class AuListenerLists {
public:
    // The most entries each list keeps; beyond it an add answers kAudio_ParamError.
    static constexpr size_t kMaxEntries = 1024;

    AuListenerLists();
    AuListenerLists(const AuListenerLists&) = delete;
    AuListenerLists& operator=(const AuListenerLists&) = delete;

    // Any thread.
    OSStatus addPropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                 void* userData);
    OSStatus removePropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                    bool matchUserData, void* userData);
    OSStatus addRenderNotify(AURenderCallback proc, void* userData);
    OSStatus removeRenderNotify(AURenderCallback proc, void* userData);

    // Main thread: every listener of the property, called with the unit.
    void notifyProperty(AudioComponentInstance unit, AudioUnitPropertyID id, AudioUnitScope scope,
                        AudioUnitElement element);
    // The audio thread (one render at a time): every render notification, each with its own
    // copy of the flags. Nothing allocated.
    void callRenderNotifies(AudioUnitRenderActionFlags flags, const AudioTimeStamp* time,
                            UInt32 bus, UInt32 frames, AudioBufferList* data);

private:
    std::mutex mutex_; // the property listeners
    std::vector<AuPropertyListenerEntry> propertyListeners_;
    // The render notifications have their own lock, held for bounded work that allocates nothing:
    // the audio thread never waits behind a property notification collecting its listeners.
    std::mutex notifyMutex_;
    std::vector<AuRenderNotifyEntry> renderNotifies_;
    // The audio thread's copy of the render notifications (fixed room).
    std::array<AuRenderNotifyEntry, kMaxEntries> notifyCopy_{};
};

} // namespace kelvarine
