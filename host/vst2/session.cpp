// The VST 2 hosting session ("--host ... vst2"): loads the plug-in, starts the audio thread
// and the control channel, runs the main loop, and tears everything down at shutdown.
#include "host/vst2/session.h"
#include "host/common/launch_setup.h"
#include "host/vst2/loader.h"
#include "platform/appkit/appkit.h"
#include "platform/corefoundation/cf_ref.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace kelvarine {
namespace {

// Loads the bundle and makes the plug-in; the failure text, or empty on success (then
// bundle and effect are set and the plug-in is open).
std::string loadPlugin(Vst2Session& session, const std::string& targetPath) {
    cf::CFRef<CFBundleRef> bundle;
    std::optional<std::string> loaderError;
    switch (loadVst2Bundle(targetPath, bundle, loaderError)) {
    case Vst2BundleLoad::NoUrl:
        return "Invalid bundle URL";
    case Vst2BundleLoad::NoBundle:
        return "CFBundleCreate failed";
    case Vst2BundleLoad::NotLoaded:
        return loaderError.value_or("CFBundleLoadExecutable failed");
    case Vst2BundleLoad::Loaded:
        break;
    }
    VstPluginMainProc entry = findVst2Entry(bundle.get());
    if (entry == nullptr) {
        CFBundleUnloadExecutable(bundle.get());
        return "Neither VSTPluginMain nor main_macho exported";
    }
    // Set before the entry runs: a shell plug-in asks for the current id from inside it.
    Vst2Session::gActiveSession.store(&session);
    AEffect* effect = entry(&Vst2Session::audioMasterCb);
    if (effect == nullptr || effect->magic != kEffectMagic) {
        CFBundleUnloadExecutable(bundle.get());
        return "Invalid AEffect returned by plugin";
    }
    session.bundle = bundle.release();
    session.effect = effect;
    session.dispatch(effOpen);
    session.refreshLatency();
    return {};
}

} // namespace

int32_t parseShellId(const std::string& classId) {
    if (classId.empty()) {
        return 0;
    }
    const long long value = std::strtoll(classId.c_str(), nullptr, 0);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(value)));
}

VstIntPtr Vst2Session::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                float opt) const {
    AEffect* e = effect;
    if (e == nullptr || e->dispatcher == nullptr) {
        return 0;
    }
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

Vst2Session::~Vst2Session() {
    endAudioThread();
    if (idleTimer) {
        idleTimer->invalidate();
        idleTimer.reset();
    }
    window.destroy();
    if (effect != nullptr && effect->dispatcher != nullptr) {
        dispatch(effClose);
    }
    effect = nullptr;
    // The plug-in is closed: a thread it left behind finds no session from here on.
    Vst2Session* self = this;
    gActiveSession.compare_exchange_strong(self, nullptr);
    if (bundle != nullptr) {
        CFBundleUnloadExecutable(bundle);
        CFRelease(bundle);
        bundle = nullptr;
    }
}

void Vst2Session::releasePlugin() {
    std::lock_guard<SessionStateMutex> lock(stateMutex);
    if (effect != nullptr) {
        if (active.load()) {
            dispatch(effMainsChanged, 0, 0);
        }
        dispatch(effStopProcess);
    }
}

int runVst2Host(ControlChannel& control, AudioSyncChannel& audio, ShmAudioRegion& region,
                const std::string& targetPath, const std::string& classId,
                const std::string& pluginName) {
    // One session per process, value-initialised; on the heap for its fixed audio buffers.
    auto session = std::make_unique<Vst2Session>(control, audio, region, pluginName);
    session->shellId = parseShellId(classId);
    // The plug-in asks for the rate and block size when it is created: the DAW's, as the launch
    // gave them, until its set-up.
    session->sampleRate.store(launchAudioSetup().sampleRate);
    session->blockSize.store(launchAudioSetup().maxBlockSize);

    std::string failure;
    {
        cocoa::AutoreleaseScope pool;
        failure = loadPlugin(*session, targetPath);
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "KelvarineHost: Failed to load VST2 %s: %s\n", targetPath.c_str(),
                     failure.c_str());
        return 2;
    }

    session->run();
    return 0;
}

} // namespace kelvarine
