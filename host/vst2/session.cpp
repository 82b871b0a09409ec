// The VST 2 hosting session ("--host ... vst2"): loads the plug-in, starts the audio thread
// and the control channel, runs the main loop, and tears everything down at shutdown.
#include "host/vst2/session.h"
#include "host/common/host_sessions.h"
#include "host/common/session_support.h"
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
std::string loadPlugin(Vst2HostState& state, const std::string& targetPath) {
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
    Vst2HostState::gActiveHostState.store(&state);
    AEffect* effect = entry(&Vst2HostState::audioMasterCb);
    if (effect == nullptr || effect->magic != kEffectMagic) {
        CFBundleUnloadExecutable(bundle.get());
        return "Invalid AEffect returned by plugin";
    }
    state.bundle = bundle.release();
    state.effect = effect;
    state.dispatch(effOpen);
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

VstIntPtr Vst2HostState::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                  float opt) const {
    AEffect* e = effect;
    if (e == nullptr || e->dispatcher == nullptr) {
        return 0;
    }
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

Vst2HostState::~Vst2HostState() {
    alive->store(false);
    if (idleTimer) {
        idleTimer->invalidate();
        idleTimer.reset();
    }
    window.destroy();
    if (effect != nullptr && effect->dispatcher != nullptr) {
        dispatch(effClose);
    }
    effect = nullptr;
    // The plug-in is closed: a thread it left behind finds no state from here on.
    Vst2HostState* self = this;
    gActiveHostState.compare_exchange_strong(self, nullptr);
    if (bundle != nullptr) {
        CFBundleUnloadExecutable(bundle);
        CFRelease(bundle);
        bundle = nullptr;
    }
}

void Vst2HostState::shutdownSequence() {
    stopSessionChannels(
        stopping, ctrl, [this] { closeEditor(); }, sync, audioThread);
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (effect != nullptr) {
            if (active.load()) {
                dispatch(effMainsChanged, 0, 0);
            }
            dispatch(effStopProcess);
        }
    }
    stopHostMainLoop();
}

int runVst2Host(ControlChannel& ctrl, AudioSyncChannel& sync, ShmAudioRegion& shm,
                const std::string& targetPath, const std::string& classId,
                const std::string& pluginName) {
    // One state per process, value-initialised; on the heap for its fixed audio buffers.
    auto state = std::make_unique<Vst2HostState>();
    Vst2HostState* s = state.get();
    s->ctrl = &ctrl;
    s->sync = &sync;
    s->shm = &shm;
    s->pluginName = pluginName;
    s->shellId = parseShellId(classId);

    std::string failure;
    {
        cocoa::AutoreleaseScope pool;
        failure = loadPlugin(*s, targetPath);
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "KelvarineHost: Failed to load VST2 %s: %s\n", targetPath.c_str(),
                     failure.c_str());
        return 2;
    }

    s->audioThread = std::thread([s] { s->audioLoop(); });
    startSessionControl(ctrl, *s, LateRequests::Dropped);
    cocoa::NSApplication::sharedApplication()->run();
    endSession(s->stopping, sync, s->audioThread, ctrl);
    return 0;
}

} // namespace kelvarine
