/*
 * Drives one VST 3 plug-in instance through a host's call sequence and keeps the audio buffers it
 * processes. The order is create, initialize, setup, setActive, setProcessing, then process for
 * each block; the destructor undoes it in reverse. setup stores the ProcessSetup that buffer
 * layout and process both read later, so it has to come before the first block. State travels as
 * byte vectors through memory streams, and the editor hangs off the controller, so it needs a
 * successful controller creation first.
 */
#include "tests/daw/vst3_daw_plugin.h"

#include "host/vst3/hosting/connection_proxy.h"
#include "public.sdk/source/common/memorystream.h"

#include <algorithm>
#include <cstring>

namespace kelvarine::daw {

using namespace Steinberg;

std::shared_ptr<vst3::Module> loadVst3Bundle(const std::string& bundlePath,
                                             std::string& errorText) {
    return vst3::Module::load(bundlePath, errorText);
}

// ---- buffers ----

void Vst3DawBuses::layOut(const std::vector<int32_t>& channelCounts, int32_t maxFrames) {
    // Rebuilds everything from scratch, so pointers taken from an earlier layout are stale
    // afterwards. Counts {2, 1} with 512 frames give two buses and three channels of 512 samples
    // in each sample size.
    const size_t buses = channelCounts.size();
    samples32.assign(buses, {});
    samples64.assign(buses, {});
    pointers32.assign(buses, {});
    pointers64.assign(buses, {});
    buffers.assign(buses, Vst::AudioBusBuffers{});
    for (size_t b = 0; b < buses; ++b) {
        const int32_t channels = std::max<int32_t>(0, channelCounts[b]);
        // A negative channel count becomes an empty bus, and a maxFrames of 0 or less still
        // allocates one sample, so data() below points at real storage.
        samples32[b].assign(channels, std::vector<float>(std::max(1, maxFrames), 0.0f));
        samples64[b].assign(channels, std::vector<double>(std::max(1, maxFrames), 0.0));
        for (int32_t c = 0; c < channels; ++c) {
            // These pointers stay valid only while the sample vectors keep their size; nothing may
            // resize a channel without laying out again.
            pointers32[b].push_back(samples32[b][c].data());
            pointers64[b].push_back(samples64[b][c].data());
        }
        buffers[b].numChannels = channels;
    }
    // The bus structs need some channel pointers from the start; process selects again for the
    // sample size in use.
    select(Vst::kSample32);
}

// channelBuffers32 and channelBuffers64 share a union in AudioBusBuffers, so setting one replaces
// the other and a bus offers one sample size at a time. A bus without channels gets null. The
// samples themselves are not converted or copied.
void Vst3DawBuses::select(int32_t symbolicSampleSize) {
    for (size_t b = 0; b < buffers.size(); ++b) {
        if (symbolicSampleSize == Vst::kSample64) {
            buffers[b].channelBuffers64 = pointers64[b].empty() ? nullptr : pointers64[b].data();
        } else {
            buffers[b].channelBuffers32 = pointers32[b].empty() ? nullptr : pointers32[b].data();
        }
    }
}

void Vst3DawBuses::fill(double value) {
    for (size_t b = 0; b < buffers.size(); ++b) {
        for (auto& ch : samples32[b]) {
            std::fill(ch.begin(), ch.end(), static_cast<float>(value));
        }
        for (auto& ch : samples64[b]) {
            std::fill(ch.begin(), ch.end(), value);
        }
        // A set flag would tell the plug-in that the channel is silent, letting it ignore the
        // value just written.
        buffers[b].silenceFlags = 0;
    }
}

// ---- instance ----

Vst3DawInstance::Vst3DawInstance(std::shared_ptr<vst3::Module> module, vst3::ClassId cid)
    : module_(std::move(module)), cid_(cid) {
    // A DAW reads the latency again when the plug-in says it changed.
    handler_.setRestartListener([this](int32_t flags) {
        // flags is a bit mask that can carry several changes at once, so the bit is tested rather
        // than compared. For example, 12 (kLatencyChanged 8 plus kParamValuesChanged 4) still
        // triggers the read. processor_ is null until the component has been initialised.
        if ((flags & Vst::kLatencyChanged) != 0 && processor_) {
            latency_ = processor_->getLatencySamples();
        }
    });
}

std::unique_ptr<Vst3DawInstance> Vst3DawInstance::create(std::shared_ptr<vst3::Module> module,
                                                         const vst3::ClassId& cid,
                                                         std::string& errorText) {
    if (!module) {
        errorText = "no module";
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot reach it. If the factory fails below,
    // the destructor runs on this half-built instance and relies on its null and flag checks.
    std::unique_ptr<Vst3DawInstance> instance(new Vst3DawInstance(module, cid));
    instance->component_ = module->factory().createInstance<Vst::IComponent>(cid);
    if (!instance->component_) {
        errorText = "the factory created no component";
        return nullptr;
    }
    return instance;
}

Vst3DawInstance::~Vst3DawInstance() {
    // The view goes first because it came from the controller, and processing stops before
    // deactivation, the reverse of how they were started.
    closeEditor();
    if (processing_) {
        setProcessing(false);
    }
    if (active_) {
        setActive(false);
    }
    // Does nothing more if the caller already terminated, since the flags and connection points
    // are cleared there. The interfaces are released afterwards, while module_, declared first and
    // so destroyed last, still keeps the plug-in's code loaded.
    terminate();
    controller_ = nullptr;
    processor_ = nullptr;
    component_ = nullptr;
}

tresult Vst3DawInstance::initialize(bool useProxies) {
    return initializeBoth(false, useProxies);
}

tresult Vst3DawInstance::initializeWithSeparateController(bool useProxies) {
    return initializeBoth(true, useProxies);
}

// The return value covers the component alone: a controller that fails leaves it unchanged and
// shows up in controllerInitResult. When the component fails, no processor or controller is looked
// up and controllerInitResult stays kNotInitialized.
tresult Vst3DawInstance::initializeBoth(bool forceSeparate, bool useProxies) {
    const tresult result = component_->initialize(&hostApp_);
    componentInitialized_ = true;
    if (result != kResultOk) {
        return result;
    }
    // Queries the same object for its processing interface; the result is null if it has none,
    // which setup, setProcessing and process answer with kNoInterface.
    processor_ = FUnknownPtr<Vst::IAudioProcessor>(component_);
    initializeController(forceSeparate, useProxies);
    return result;
}

// controllerInit_ tells the outcomes apart: kResultFalse when the component names no controller
// class, kNoInterface when the factory cannot create it, otherwise the controller's own initialize
// result, or kResultOk for a combined object.
tresult Vst3DawInstance::initializeController(bool forceSeparate, bool useProxies) {
    // Skipping the query leaves controller_ null, which sends a forced separate controller down
    // the same path as a component that has no edit interface.
    if (!forceSeparate) {
        controller_ = FUnknownPtr<Vst::IEditController>(component_);
    }
    if (controller_) {
        // A combined object was already initialised as the component, so it gets no second
        // initialize, no connection to itself, and later no second terminate.
        separate_ = false;
        controllerInit_ = kResultOk;
    } else {
        TUID cid = {0};
        if (component_->getControllerClassId(cid) != kResultOk) {
            controllerInit_ = kResultFalse;
            return controllerInit_;
        }
        vst3::ClassId id;
        // A TUID is 16 raw bytes, copied unchanged into the module's own id type.
        std::memcpy(id.data(), cid, 16);
        controller_ = module_->factory().createInstance<Vst::IEditController>(id);
        if (!controller_) {
            controllerInit_ = kNoInterface;
            return controllerInit_;
        }
        separate_ = true;
        controllerInit_ = controller_->initialize(&hostApp_);
        controllerInitialized_ = true;
        componentPoint_ = FUnknownPtr<Vst::IConnectionPoint>(component_);
        controllerPoint_ = FUnknownPtr<Vst::IConnectionPoint>(controller_);
        // Connecting needs both sides; if either lacks IConnectionPoint the two objects stay
        // unconnected and setup carries on.
        if (componentPoint_ && controllerPoint_) {
            if (useProxies) {
                auto componentProxy = vst3::ConnectionProxy::create(componentPoint_);
                auto controllerProxy = vst3::ConnectionProxy::create(controllerPoint_);
                componentProxy->connect(controllerPoint_);
                controllerProxy->connect(componentPoint_);
                // Kept so that terminate can disconnect through the same proxies. Both are set
                // together, which is why terminate tests only the first.
                componentProxy_ = componentProxy;
                controllerProxy_ = controllerProxy;
            } else {
                componentPoint_->connect(controllerPoint_);
                controllerPoint_->connect(componentPoint_);
            }
        }
    }
    // Reached only with a controller, separate or combined; the early returns above cover the
    // cases without one.
    controller_->setComponentHandler(&handler_);
    return controllerInit_;
}

void Vst3DawInstance::terminate() {
    // The connection is undone by the route that made it: through the proxies if they exist,
    // otherwise directly. Both sides are still alive and not yet terminated here.
    if (componentProxy_) {
        static_cast<vst3::ConnectionProxy*>(componentProxy_.get())->disconnect();
        static_cast<vst3::ConnectionProxy*>(controllerProxy_.get())->disconnect();
        componentProxy_ = nullptr;
        controllerProxy_ = nullptr;
    } else if (componentPoint_ && controllerPoint_) {
        componentPoint_->disconnect(controllerPoint_);
        controllerPoint_->disconnect(componentPoint_);
    }
    componentPoint_ = nullptr;
    controllerPoint_ = nullptr;
    // separate_ keeps a combined object from being terminated twice, once here and once as the
    // component below.
    if (controller_ && separate_ && controllerInitialized_) {
        controller_->setComponentHandler(nullptr);
        controller_->terminate();
        controllerInitialized_ = false;
    }
    if (component_ && componentInitialized_) {
        component_->terminate();
        componentInitialized_ = false;
    }
}

// ---- processing ----

tresult Vst3DawInstance::setup(double sampleRate, int32_t maxFrames, int32_t symbolicSampleSize,
                               int32_t processMode) {
    // Stored before the plug-in answers, so the buffers and later blocks follow the requested
    // values even when setupProcessing returns an error.
    setup_ = Vst::ProcessSetup{processMode, symbolicSampleSize, maxFrames, sampleRate};
    const tresult result = processor_ ? processor_->setupProcessing(setup_) : kNoInterface;
    layOutBuffers();
    return result;
}

void Vst3DawInstance::layOutBuffers() {
    auto counts = [this](Vst::BusDirection dir) {
        std::vector<int32_t> out;
        // Needs a live component. Bus counts are read afresh on each call, so a changed
        // arrangement shows up only after laying out again, which also zeroes the samples.
        const int32 n = component_->getBusCount(Vst::kAudio, dir);
        for (int32 b = 0; b < n; ++b) {
            Vst::BusInfo info{};
            component_->getBusInfo(Vst::kAudio, dir, b, info);
            out.push_back(info.channelCount);
        }
        return out;
    };
    inputs.layOut(counts(Vst::kInput), setup_.maxSamplesPerBlock);
    outputs.layOut(counts(Vst::kOutput), setup_.maxSamplesPerBlock);
}

tresult Vst3DawInstance::setActive(bool on) {
    active_ = on;
    const tresult result = component_->setActive(on);
    if (on && processor_) {
        // Read after the component was switched on, so the value reflects the active
        // configuration. Deactivating keeps the last value.
        latency_ = processor_->getLatencySamples();
    }
    return result;
}

tresult Vst3DawInstance::setProcessing(bool on) {
    processing_ = on;
    return processor_ ? processor_->setProcessing(on) : kNoInterface;
}

tresult Vst3DawInstance::activateBus(Vst::MediaType type, Vst::BusDirection dir, int32_t index,
                                     bool on) {
    return component_->activateBus(type, dir, index, on);
}

tresult Vst3DawInstance::process(int32_t frames, int32_t processMode) {
    if (!processor_) {
        return kNoInterface;
    }
    // Selecting again on each block also restores the channel pointers if they were switched in
    // between.
    inputs.select(setup_.symbolicSampleSize);
    outputs.select(setup_.symbolicSampleSize);
    outputEvents.clear();
    outputChanges.clear();
    // The default of -1 means the set-up's mode. The test is for negative values because kRealtime
    // is 0 and must count as a real choice.
    data_.processMode = processMode >= 0 ? processMode : setup_.processMode;
    data_.symbolicSampleSize = setup_.symbolicSampleSize;
    // Passed on unclamped: frames must not exceed the maxFrames given to setup, which is all the
    // buffers hold.
    data_.numSamples = frames;
    data_.numInputs = inputs.busCount();
    data_.numOutputs = outputs.busCount();
    data_.inputs = inputs.buffers.empty() ? nullptr : inputs.buffers.data();
    data_.outputs = outputs.buffers.empty() ? nullptr : outputs.buffers.data();
    data_.inputEvents = &inputEvents;
    data_.outputEvents = &outputEvents;
    data_.inputParameterChanges = &inputChanges;
    data_.outputParameterChanges = &outputChanges;
    data_.processContext = withContext ? &context : nullptr;
    return processor_->process(data_);
}

void Vst3DawInstance::handOutputChangesToController() {
    if (!controller_) {
        return;
    }
    for (int32 q = 0; q < outputChanges.getParameterCount(); ++q) {
        Vst::IParamValueQueue* queue = outputChanges.getParameterData(q);
        int32 offset = 0;
        Vst::ParamValue value = 0;
        if (queue != nullptr && queue->getPointCount() > 0 &&
            queue->getPoint(queue->getPointCount() - 1, offset, value) == kResultOk) {
            controller_->setParamNormalized(queue->getParameterId(), value);
        }
    }
}

// ---- state ----

namespace {

std::vector<uint8_t> streamBytes(MemoryStream& stream) {
    // Copies the whole stream by its size, independent of the cursor, so no seek is needed after
    // getState has written.
    const auto* data = reinterpret_cast<const uint8_t*>(stream.getData());
    return std::vector<uint8_t>(data, data + stream.getSize());
}

} // namespace

std::vector<uint8_t> Vst3DawInstance::componentState(tresult* result) {
    IPtr<MemoryStream> stream = owned(new MemoryStream());
    const tresult r = component_->getState(stream);
    if (result) {
        *result = r;
    }
    // The bytes come back even when getState failed, so a caller that cares has to look at result.
    return streamBytes(*stream);
}

std::vector<uint8_t> Vst3DawInstance::controllerState(tresult* result) {
    IPtr<MemoryStream> stream = owned(new MemoryStream());
    const tresult r = controller_ ? controller_->getState(stream) : kNoInterface;
    if (result) {
        *result = r;
    }
    return streamBytes(*stream);
}

tresult Vst3DawInstance::setComponentState(const std::vector<uint8_t>& bytes) {
    IPtr<MemoryStream> stream = owned(new MemoryStream());
    int32 written = 0;
    stream->write(const_cast<uint8_t*>(bytes.data()), static_cast<int32>(bytes.size()), &written);
    // Writing leaves the cursor at the end; without rewinding, the plug-in would read from there
    // and find no data.
    stream->seek(0, IBStream::kIBSeekSet, nullptr);
    return component_->setState(stream);
}

tresult Vst3DawInstance::setControllerState(const std::vector<uint8_t>& bytes) {
    if (!controller_) {
        return kNoInterface;
    }
    IPtr<MemoryStream> stream = owned(new MemoryStream());
    int32 written = 0;
    stream->write(const_cast<uint8_t*>(bytes.data()), static_cast<int32>(bytes.size()), &written);
    stream->seek(0, IBStream::kIBSeekSet, nullptr);
    return controller_->setState(stream);
}

tresult Vst3DawInstance::setControllerComponentState(const std::vector<uint8_t>& bytes) {
    if (!controller_) {
        return kNoInterface;
    }
    IPtr<MemoryStream> stream = owned(new MemoryStream());
    int32 written = 0;
    stream->write(const_cast<uint8_t*>(bytes.data()), static_cast<int32>(bytes.size()), &written);
    stream->seek(0, IBStream::kIBSeekSet, nullptr);
    return controller_->setComponentState(stream);
}

void Vst3DawInstance::restoreProject(const std::vector<uint8_t>& component,
                                     const std::vector<uint8_t>& controller) {
    // The component's state goes out first, then the controller hears of it, and its own state
    // comes last so that it is applied on top. The individual result codes are dropped.
    setComponentState(component);
    if (controller_) {
        setControllerComponentState(component);
        setControllerState(controller);
    }
}

// ---- editor ----

tresult Vst3DawInstance::openEditor(void* parentView) {
    if (!controller_) {
        return kResultFalse;
    }
    // An existing view is reused, so a repeated call does not create a second one.
    if (!view_) {
        IPlugView* view = controller_->createView(Vst::ViewType::kEditor);
        if (view == nullptr) {
            return kResultFalse;
        }
        // createView hands over a reference that the caller owns; owned adopts it without adding
        // another, which would leak the view.
        view_ = owned(view);
    }
    frame_.setParentView(parentView);
    // Set before attached, so the plug-in can already reach the frame while it builds its window.
    view_->setFrame(&frame_);
    if (view_->isPlatformTypeSupported(kPlatformTypeNSView) != kResultTrue) {
        return kResultFalse;
    }
    return view_->attached(parentView, kPlatformTypeNSView);
}

tresult Vst3DawInstance::openEditor(DawWindow& window) {
    // Installed before attaching so that a resize requested during attached is followed too. The
    // window is captured by reference and must outlive any resize request.
    frame_.setResizeHandler(
        [&window](int32_t width, int32_t height) { window.resizeEditorArea(width, height); });
    return openEditor(window.parentView());
}

void Vst3DawInstance::closeEditor() {
    if (!view_) {
        return;
    }
    // The plug-in leaves the parent window while its frame is still set; only then are the frame
    // and the reference dropped.
    view_->removed();
    view_->setFrame(nullptr);
    view_ = nullptr;
}

} // namespace kelvarine::daw
