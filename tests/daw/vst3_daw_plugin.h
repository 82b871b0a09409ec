// The stand-in DAW's VST 3 instance: creates a class of a loaded module the way a DAW does
// (component, initialize with the host context, the edit controller from the same object or
// from its own class, both connection points connected to each other, the component handler),
// sets processing up and runs blocks over buffers of its own (handing their output parameter
// changes to the controller and following the plug-in's latency as a DAW does), moves state
// through memory streams, and opens the editor in a parent view.
#pragma once

#include "host/vst3/hosting/event_list.h"
#include "host/vst3/hosting/module.h"
#include "host/vst3/hosting/parameter_changes.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "tests/daw/daw_window.h"
#include "tests/daw/vst3_daw_host.h"

#include <memory>
#include <string>
#include <vector>

namespace kelvarine::daw {

// Loads a VST 3 bundle by path as a DAW on Linux does: NAME.vst3/Contents/x86_64-linux/NAME.so,
// ModuleEntry, GetPluginFactory. Null (with errorText) on failure.
std::shared_ptr<vst3::Module> loadVst3Bundle(const std::string& bundlePath, std::string& errorText);

// The audio buffers of one direction: per bus its channels, in both sample sizes.
struct Vst3DawBuses {
    std::vector<std::vector<std::vector<float>>> samples32;  // [bus][channel][frame]
    std::vector<std::vector<std::vector<double>>> samples64; // [bus][channel][frame]
    std::vector<std::vector<Steinberg::Vst::Sample32*>> pointers32;
    std::vector<std::vector<Steinberg::Vst::Sample64*>> pointers64;
    std::vector<Steinberg::Vst::AudioBusBuffers> buffers;

    // One bus per entry of channelCounts, maxFrames samples per channel, all zero.
    void layOut(const std::vector<int32_t>& channelCounts, int32_t maxFrames);
    int32_t busCount() const { return static_cast<int32_t>(buffers.size()); }
    int32_t channelCount(int32_t bus) const { return buffers[bus].numChannels; }
    float* channel32(int32_t bus, int32_t c) { return samples32[bus][c].data(); }
    double* channel64(int32_t bus, int32_t c) { return samples64[bus][c].data(); }
    // Points the bus buffers at the storage of the given sample size.
    void select(int32_t symbolicSampleSize);
    // Fills every channel with value (both sizes) and clears the silence flags.
    void fill(double value);
};

class Vst3DawInstance {
public:
    // Creates the class (asking for IComponent) from the module's factory. Null (with
    // errorText) when the factory creates nothing. Nothing is initialised yet.
    static std::unique_ptr<Vst3DawInstance>
    create(std::shared_ptr<vst3::Module> module, const vst3::ClassId& cid, std::string& errorText);
    // Ends the instance as a DAW does: editor closed, processing and activity off, the two
    // connection points disconnected, controller and component terminated and released.
    ~Vst3DawInstance();
    Vst3DawInstance(const Vst3DawInstance&) = delete;
    Vst3DawInstance& operator=(const Vst3DawInstance&) = delete;

    // initialize(host context) on the component; then the controller: the component itself
    // when it answers IEditController, else the class named by getControllerClassId created
    // from the factory and initialised; both connection points connected to each other
    // (directly, as many DAWs do, unless useProxies); the component handler set. Returns the
    // component's initialize result.
    Steinberg::tresult initialize(bool useProxies = false);
    // The same steps with a separate controller that the DAW creates itself even when the
    // component answers IEditController (some DAWs always do).
    Steinberg::tresult initializeWithSeparateController(bool useProxies = false);
    // The controller's initialize result (kResultOk when the component is its own
    // controller; kNotInitialized before initialize).
    Steinberg::tresult controllerInitResult() const { return controllerInit_; }
    bool separateController() const { return separate_; }
    // terminate on both (the controller first when separate); the connections go first.
    void terminate();

    Steinberg::Vst::IComponent* component() const { return component_.get(); }
    Steinberg::Vst::IAudioProcessor* processor() const { return processor_.get(); }
    Steinberg::Vst::IEditController* controller() const { return controller_.get(); }
    Vst3DawComponentHandler& handler() { return handler_; }
    Vst3DawHostApp& hostApp() { return hostApp_; }
    const vst3::Module& module() const { return *module_; }

    // ---- processing (main thread) ----
    // setupProcessing, then the DAW's buffers laid out from the component's audio buses
    // (their current channel counts).
    Steinberg::tresult setup(double sampleRate, int32_t maxFrames,
                             int32_t symbolicSampleSize = Steinberg::Vst::kSample32,
                             int32_t processMode = Steinberg::Vst::kRealtime);
    // Lays the buffers out again (after bus arrangements changed).
    void layOutBuffers();
    Steinberg::tresult setActive(bool on);
    Steinberg::tresult setProcessing(bool on);
    // activateBus on the component.
    Steinberg::tresult activateBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                   int32_t index, bool on);

    // ---- one block (audio thread) ----
    Vst3DawBuses inputs;
    Vst3DawBuses outputs;
    vst3::EventList inputEvents;
    vst3::EventList outputEvents;
    vst3::ParameterChanges inputChanges{64, 256};
    vst3::ParameterChanges outputChanges{64, 256};
    Steinberg::Vst::ProcessContext context{};
    bool withContext = false;
    // process() over the DAW's buffers with frames samples, the set-up's sample size and
    // process mode (a different mode for this block when given). The output lists are
    // cleared first; the input lists are passed as they are.
    Steinberg::tresult process(int32_t frames, int32_t processMode = -1);
    // Hands the last block's output parameter changes to the edit controller as a DAW does
    // on its main thread: the last point of each queue through setParamNormalized.
    void handOutputChangesToController();
    // The latency the DAW works with: read from the processor when the DAW activates it and
    // when the plug-in restarts with kLatencyChanged (main thread).
    uint32_t latency() const { return latency_; }
    // The ProcessData of the last block (to pass changed counts in a test).
    Steinberg::Vst::ProcessData& processData() { return data_; }
    int32_t symbolicSampleSize() const { return setup_.symbolicSampleSize; }

    // ---- state (main thread) ----
    // getState of the component or the controller into a memory stream; the result code in
    // result (when given).
    std::vector<uint8_t> componentState(Steinberg::tresult* result = nullptr);
    std::vector<uint8_t> controllerState(Steinberg::tresult* result = nullptr);
    Steinberg::tresult setComponentState(const std::vector<uint8_t>& bytes);
    Steinberg::tresult setControllerState(const std::vector<uint8_t>& bytes);
    // The component state handed to the controller (setComponentState).
    Steinberg::tresult setControllerComponentState(const std::vector<uint8_t>& bytes);
    // The DAW's usual restore of a project: the component state to the component and to the
    // controller (setComponentState), then the controller state.
    void restoreProject(const std::vector<uint8_t>& component,
                        const std::vector<uint8_t>& controller);

    // ---- editor (main thread) ----
    // createView("editor"), the plug frame, attached(parent, "NSView"). Returns attached's
    // result (kResultFalse without a view).
    Steinberg::tresult openEditor(void* parentView);
    // The same in the DAW's plug-in window, which follows the editor's resize requests.
    Steinberg::tresult openEditor(DawWindow& window);
    // removed() and release.
    void closeEditor();
    Steinberg::IPlugView* view() const { return view_.get(); }
    Vst3DawPlugFrame& plugFrame() { return frame_; }

private:
    Vst3DawInstance(std::shared_ptr<vst3::Module> module, vst3::ClassId cid);
    Steinberg::tresult initializeBoth(bool forceSeparate, bool useProxies);
    Steinberg::tresult initializeController(bool forceSeparate, bool useProxies);

    std::shared_ptr<vst3::Module> module_;
    vst3::ClassId cid_{};
    Vst3DawHostApp hostApp_;
    Vst3DawComponentHandler handler_;
    Vst3DawPlugFrame frame_;
    Steinberg::IPtr<Steinberg::Vst::IComponent> component_;
    Steinberg::IPtr<Steinberg::Vst::IAudioProcessor> processor_;
    Steinberg::IPtr<Steinberg::Vst::IEditController> controller_;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> componentPoint_;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> controllerPoint_;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> componentProxy_;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> controllerProxy_;
    Steinberg::IPtr<Steinberg::IPlugView> view_;
    bool separate_ = false;
    bool componentInitialized_ = false;
    bool controllerInitialized_ = false;
    bool active_ = false;
    bool processing_ = false;
    Steinberg::tresult controllerInit_ = Steinberg::kNotInitialized;
    uint32_t latency_ = 0;
    Steinberg::Vst::ProcessSetup setup_{Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, 0,
                                        0.0};
    Steinberg::Vst::ProcessData data_{};
};

} // namespace kelvarine::daw
