// The Audio Unit hosting session ("--host ... au"): opens the chosen component of the bundle,
// gives it the host's render callbacks, host callbacks and listeners, starts the audio thread
// and the control channel, runs the main loop, and tears everything down at shutdown.
#include "host/au/session.h"
#include "core/messages.h"
#include "host/au/loader.h"
#include "host/au/properties.h"
#include "host/common/launch_setup.h"
#include "platform/appkit/appkit.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/cocoa_autorelease.h"

#include <cstdio>
#include <memory>

namespace kelvarine {
namespace {

constexpr AudioUnitPropertyID kListenedProperties[] = {
    kAudioUnitProperty_Latency,
    kAudioUnitProperty_TailTime,
    kAudioUnitProperty_PresentPreset,
    kAudioUnitProperty_ParameterList,
};

// The start-up up to the control loop: reads the bundle's components, opens the chosen one,
// counts its elements, installs the input and host callbacks and the property listeners. 0 when
// the unit is open and set up, else the exit status (the message is on standard error).
int openUnit(AuSession& s, const std::string& targetPath, const std::string& classId) {
    std::vector<AuComponentEntry> entries;
    std::string error;
    if (!loadAuEntriesFromPlist(targetPath, entries, error)) {
        std::fprintf(stderr, "KelvarineHost AU: %s\n", error.c_str());
        return 2;
    }
    const AuComponentEntry chosen = chooseAuEntry(entries, classId);
    if (!instantiateAuFromBundle(targetPath, chosen, s.bundle, s.component, s.unit, error)) {
        std::fprintf(stderr, "KelvarineHost AU: %s\n", error.c_str());
        return 3;
    }
    s.inputElementCount = readAuElementCount(s.unit, kAudioUnitScope_Input);
    s.outputElementCount = readAuElementCount(s.unit, kAudioUnitScope_Output);
    s.applyLaunchSetup();
    s.installInputCallbacks(s.inputElementCount);
    const HostCallbackInfo callbacks{
        &s, &AuSession::hostGetBeatAndTempo, &AuSession::hostGetMusicalTimeLocation,
        &AuSession::hostGetTransportState, &AuSession::hostGetTransportState2};
    setAuProperty(s.unit, kAudioUnitProperty_HostCallbacks, kAudioUnitScope_Global, 0, callbacks);
    for (AudioUnitPropertyID id : kListenedProperties) {
        AudioUnitAddPropertyListener(s.unit, id, &AuSession::propListenerCb, &s);
    }
    s.refreshEventListenerParams();
    return 0;
}

} // namespace

AuSession::~AuSession() {
    endAudioThread();
    releasePlugin();
}

void AuSession::releasePlugin() {
    if (eventListener != nullptr) {
        AUListenerDispose(eventListener);
        eventListener = nullptr;
    }
    if (unit != nullptr) {
        if (initialized.load()) {
            AudioUnitUninitialize(unit);
            initialized.store(false);
        }
        AudioComponentInstanceDispose(unit);
        unit = nullptr;
    }
    if (bundle != nullptr) {
        CFRelease(bundle); // the executable stays loaded
        bundle = nullptr;
    }
}

int runAuHost(ControlChannel& control, AudioSyncChannel& audio, ShmAudioRegion& region,
              const std::string& targetPath, const std::string& classId,
              const std::string& pluginName) {
    // One session per process, value-initialised; on the heap for its fixed audio buffer.
    auto session = std::make_unique<AuSession>(control, audio, region, pluginName);
    // The rate the session answers with before the set-up: the DAW's, as the launch gave it
    // (the unit hears it when it is opened).
    session->sampleRate = launchAudioSetup().sampleRate;
    {
        cocoa::AutoreleaseScope pool;
        const int status = openUnit(*session, targetPath, classId);
        if (status != 0) {
            return status;
        }
    }
    session->run();
    return 0;
}

} // namespace kelvarine
