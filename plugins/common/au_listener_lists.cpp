// AuListenerLists: the DAW's property listeners and render notifications of one Audio Unit.
#include "plugins/common/au_listener_lists.h"

#include "platform/audiounit/core_audio_types.h"

#include <algorithm>

namespace kelvarine {

// Keeps two capped registration lists, each under its own mutex, and calls the registered
// procedures with no lock held. A notification copies the entries under the lock, releases it and
// then walks the copy, so a change made by a procedure shows from the next notification on. Adds
// don't look for duplicates: a pair registered twice is called twice, and one matching removal
// erases both.
AuListenerLists::AuListenerLists() {
    // Room for every entry up front: an add never allocates while the audio thread may wait.
    propertyListeners_.reserve(kMaxEntries);
    renderNotifies_.reserve(kMaxEntries);
}

OSStatus AuListenerLists::addPropertyListener(AudioUnitPropertyID id,
                                              AudioUnitPropertyListenerProc proc, void* userData) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The cap equals the reserved capacity, so the push below never reallocates; with 1024 entries
    // held, the next add is refused.
    if (propertyListeners_.size() >= kMaxEntries) {
        return kAudio_ParamError;
    }
    propertyListeners_.push_back({id, proc, userData});
    return 0;
}

OSStatus AuListenerLists::removePropertyListener(AudioUnitPropertyID id,
                                                 AudioUnitPropertyListenerProc proc,
                                                 bool matchUserData, void* userData) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without matchUserData, every entry with this id and procedure goes, whatever its user data.
    // Finding no match still returns 0.
    std::erase_if(propertyListeners_, [&](const AuPropertyListenerEntry& e) {
        return e.propertyId == id && e.proc == proc && (!matchUserData || e.userData == userData);
    });
    return 0;
}

OSStatus AuListenerLists::addRenderNotify(AURenderCallback proc, void* userData) {
    std::lock_guard<std::mutex> lock(notifyMutex_);
    if (renderNotifies_.size() >= kMaxEntries) {
        return kAudio_ParamError;
    }
    renderNotifies_.push_back({proc, userData});
    return 0;
}

OSStatus AuListenerLists::removeRenderNotify(AURenderCallback proc, void* userData) {
    std::lock_guard<std::mutex> lock(notifyMutex_);
    std::erase_if(renderNotifies_, [&](const AuRenderNotifyEntry& e) {
        return e.proc == proc && e.userData == userData;
    });
    return 0;
}

void AuListenerLists::notifyProperty(AudioComponentInstance unit, AudioUnitPropertyID id,
                                     AudioUnitScope scope, AudioUnitElement element) {
    // A copy local to the call lets a listener trigger another notification without disturbing
    // this loop.
    std::vector<AuPropertyListenerEntry> matching;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const AuPropertyListenerEntry& e : propertyListeners_) {
            if (e.propertyId == id) {
                matching.push_back(e);
            }
        }
    }
    for (const AuPropertyListenerEntry& e : matching) {
        e.proc(e.userData, unit, id, scope, element);
    }
}

void AuListenerLists::callRenderNotifies(AudioUnitRenderActionFlags flags,
                                         const AudioTimeStamp* time, UInt32 bus, UInt32 frames,
                                         AudioBufferList* data) {
    size_t n = 0;
    {
        std::lock_guard<std::mutex> lock(notifyMutex_);
        // Bounds the copy by the fixed array as well as by the list; both hold kMaxEntries, so no
        // entry is left out.
        n = std::min(renderNotifies_.size(), notifyCopy_.size());
        std::copy_n(renderNotifies_.begin(), n, notifyCopy_.begin());
    }
    // The copy is read here after the lock is released, so two overlapping calls would overwrite
    // each other's entries; this is why renders must come one at a time.
    for (size_t i = 0; i < n; ++i) {
        // What a procedure writes to its flags reaches neither the next procedure nor the caller,
        // whereas the audio buffers are shared by all of them.
        AudioUnitRenderActionFlags f = flags;
        notifyCopy_[i].proc(notifyCopy_[i].userData, &f, time, bus, frames, data);
    }
}

} // namespace kelvarine
