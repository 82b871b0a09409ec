// The VST 3 hosting session ("--host ... vst3"): loads the plug-in, starts the audio thread and
// the control channel, runs the main loop, and tears everything down at shutdown.
#include "host/vst3/session.h"
#include "core/class_id.h"
#include "core/messages.h"
#include "host/vst3/hosting/plugin_context.h"
#include "platform/appkit/appkit.h"
#include "platform/dispatch/main_queue.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace kelvarine {

Vst3Session::Vst3Session(ControlChannel& control, AudioSyncChannel& audio, ShmAudioRegion& region,
                         std::string pluginName)
    : HostSession(control, audio, region, std::move(pluginName)) {}

// The audio thread ends first because releasePlugin() drops the processor and the bus data. The
// handler and frame go after it, once the controller and view have been told to let go of them.
Vst3Session::~Vst3Session() {
    endAudioThread();
    releasePlugin();
    window.destroy();
    componentHandler = nullptr;
    plugFrame = nullptr;
    if (hostApp) {
        // Only our own context is taken out of the process-wide slot.
        vst3::PluginContextFactory& contexts = vst3::PluginContextFactory::instance();
        if (contexts.getPluginContext() == hostApp.get()) {
            contexts.setPluginContext(nullptr);
        }
    }
}

// Each failing stage has its own status: 2 for the module, 3 for the class, 4 for initialisation.
// What was made up to then stays in the members for the destructor to clear.
int Vst3Session::load(const std::string& targetPath, const std::string& classId) {
    std::string error;
    module = vst3::Module::load(targetPath, error);
    if (!module) {
        std::fprintf(stderr, "KelvarineHost: Failed to load VST3 %s: %s\n", targetPath.c_str(),
                     error.c_str());
        return 2;
    }
    const vst3::PluginFactory& factory = module->factory();
    hostApp = std::make_unique<BridgeHostApp>();
    // The slot does not own its context: the one installed before is simply replaced.
    vst3::PluginContextFactory::instance().setPluginContext(hostApp.get());

    // A given id names the class; there is no fallback to the first audio class.
    std::optional<vst3::ClassInfo> chosen;
    vst3::ClassId cid{};
    if (parseHex16(classId, cid.data())) {
        chosen = factory.findClass(cid);
    } else {
        chosen = factory.firstClassOfCategory(kVst3AudioClassCategory);
    }
    if (!chosen) {
        std::fprintf(stderr, "KelvarineHost: Class %s not found in %s\n", classId.c_str(),
                     targetPath.c_str());
        return 3;
    }

    provider = std::make_unique<vst3::PlugProvider>(module, *chosen);
    if (!provider->initialize()) {
        std::fprintf(stderr, "KelvarineHost: PlugProvider::initialize failed for %s\n",
                     chosen->name.c_str());
        return 4;
    }
    component = provider->getComponent();
    controller = provider->getController();
    // A component without IAudioProcessor leaves processor null, and load() still succeeds.
    if (component) {
        FUnknownPtr<IAudioProcessor> asProcessor(component);
        processor = asProcessor.getInterface();
    }
    componentHandler = BridgeComponentHandler::create(control);
    // Set before the controller receives the handler, so a callback made from
    // setComponentHandler() already finds it.
    componentHandler->setLatencySource(processor.get());
    if (controller) {
        controller->setComponentHandler(componentHandler);
    }
    refreshBusChannelCounts();
    return 0;
}

// Rebuilds both lists from the component, one entry per bus: outputs of 2 and 1 channels give {2,
// 1} and a count of 2. A bus whose information fails is entered as 0, which keeps list index and
// bus index equal.
void Vst3Session::refreshBusChannelCounts() {
    inputBusChannels.clear();
    outputBusChannels.clear();
    audioInputBusCount = 0;
    audioOutputBusCount = 0;
    if (!component) {
        return;
    }
    const auto read = [this](BusDirection direction, std::vector<int32_t>& counts) {
        const int32 buses = std::max(component->getBusCount(kAudio, direction), 0);
        for (int32 b = 0; b < buses; ++b) {
            BusInfo info{};
            int32 channels = 0;
            if (component->getBusInfo(kAudio, direction, b, info) == kResultOk) {
                channels = std::max(info.channelCount, 0);
            }
            counts.push_back(channels);
        }
        return buses;
    };
    audioInputBusCount = read(kInput, inputBusChannels);
    audioOutputBusCount = read(kOutput, outputBusChannels);
}

void Vst3Session::prepareProcessData() {
    processDataPrepared =
        component && prepareAudioPools() && processData.prepare(*component, sampleSize);
    // Also drops a layout from an earlier call when the component is missing or the pools fail
    // before processData.prepare() runs.
    if (!processDataPrepared) {
        processData.unprepare();
    }
}

// Pools made before a failed allocation stay, and a later call carries on from them. The relay
// timer starts last, when the relay has its storage.
bool Vst3Session::prepareAudioPools() {
    try {
        if (!scratch) {
            scratch = std::make_unique<Vst3Scratch>();
        }
        inputEvents.setCapacity(kMaxEvents);
        outputEvents.setCapacity(kMaxEvents);
        const int32_t queues = parameterQueueCount();
        inputParamChanges.setCapacity(queues, vst3::kParameterPointCapacity);
        outputParamChanges.setCapacity(queues, vst3::kParameterPointCapacity);
        if (!outputRelay.prepare()) {
            return false;
        }
        startOutputRelay();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void Vst3Session::startOutputRelay() {
    if (outputRelayTimer) {
        return;
    }
    // The callback holds its own copy of alive and tests it before touching the session through
    // this.
    outputRelayTimer = dispatch::Timer::scheduled(kVst3OutputChangesInterval, true,
                                                  [this, isAlive = alive](dispatch::Timer&) {
                                                      if (isAlive->load()) {
                                                          handOutputChangesToController();
                                                      }
                                                  });
}

// Runs from the timer and before a request is answered. Without a controller nothing is taken, so
// noted values stay pending.
void Vst3Session::handOutputChangesToController() {
    if (!controller) {
        return;
    }
    outputRelay.take(
        [this](uint32_t id, double value) { controller->setParamNormalized(id, value); });
}

int32_t Vst3Session::parameterQueueCount() const {
    if (!controller) {
        return vst3::kParameterQueueCapacity;
    }
    // A negative count becomes 0 and a huge one the capacity before the headroom is added, and the
    // sum is capped again. With a capacity of 100 and a headroom of 8, for instance, 20 parameters
    // give 28 queues and 97 give 100.
    const int64_t reported =
        std::clamp<int64_t>(controller->getParameterCount(), 0, vst3::kParameterQueueCapacity);
    return static_cast<int32_t>(
        std::min<int64_t>(reported + kVst3ParameterQueueHeadroom, vst3::kParameterQueueCapacity));
}

void Vst3Session::releaseView() {
    if (!view) {
        return;
    }
    // removed() is called for an attached view only; clearing the frame afterwards takes away the
    // view's way to ask for a resize.
    if (viewAttached) {
        view->removed();
        viewAttached = false;
    }
    view->setFrame(nullptr);
    view = nullptr;
}

void Vst3Session::closeEditor() {
    // The view has to leave before the window it sits in is destroyed.
    releaseView();
    window.destroy();
}

// Undoes the set-up in reverse: processing stops before the component is deactivated, and both
// happen before the references go. A second call finds null pointers and cleared flags, so it has
// no plug-in object left to release.
void Vst3Session::releasePlugin() {
    closeEditor();
    std::lock_guard<SessionStateMutex> lock(stateMutex);
    if (processor && processing.load()) {
        processor->setProcessing(false);
    }
    processing.store(false);
    if (component && active.load()) {
        component->setActive(false);
    }
    active.store(false);
    processData.unprepare();
    processDataPrepared = false;
    if (outputRelayTimer) {
        outputRelayTimer->invalidate();
        outputRelayTimer = nullptr;
    }
    if (componentHandler) {
        // The handler got a bare pointer in load(), so it is cleared before the processor
        // reference is dropped.
        componentHandler->setLatencySource(nullptr);
    }
    processor = nullptr;
    if (controller) {
        controller->setComponentHandler(nullptr);
    }
    controller = nullptr;
    component = nullptr;
    // Goes last, after the session's references to the objects it handed out.
    provider.reset();
}

int runVst3Host(ControlChannel& control, AudioSyncChannel& audio, ShmAudioRegion& region,
                const std::string& targetPath, const std::string& classId,
                const std::string& pluginName) {
    // One session per process, value-initialised; on the heap for its fixed pools.
    auto session = std::make_unique<Vst3Session>(control, audio, region, pluginName);
    int status = 0;
    {
        // The pool covers load() alone, so objects autoreleased there are freed before run()
        // instead of being held for the whole session.
        cocoa::AutoreleaseScope pool;
        status = session->load(targetPath, classId);
    }
    if (status != 0) {
        return status;
    }
    session->run();
    return 0;
}

} // namespace kelvarine
