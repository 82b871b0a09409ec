/*
 * Brings up a component with its edit controller and takes them down again. initialize creates the
 * component, then either uses it as its own controller or makes a separate one, links the two and
 * passes the component's state across. The initialised flags and singleComponent_ record how far
 * that went, and terminate uses them to undo just those steps.
 */
#include "host/vst3/hosting/plugin_provider.h"

#include <cstring>

#include "host/vst3/hosting/plugin_context.h"
#include "public.sdk/source/common/memorystream.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace kelvarine::vst3 {

PlugProvider::PlugProvider(std::shared_ptr<Module> module, ClassInfo classInfo)
    : module_(std::move(module)), classInfo_(std::move(classInfo)) {
    // Tests the member, since the parameter has already been moved from.
    if (module_) {
        factory_ = module_->factory();
    }
}

PlugProvider::PlugProvider(PluginFactory factory, ClassInfo classInfo)
    : factory_(std::move(factory)), classInfo_(std::move(classInfo)) {}

PlugProvider::~PlugProvider() {
    terminate();
}

bool PlugProvider::initialize() {
    errorText_.clear();
    if (component_) {
        return true;
    }
    if (!factory_) {
        errorText_ = "No plug-in factory";
        return false;
    }
    const PluginFactory& factory = factory_;
    FUnknown* context = PluginContextFactory::instance().getPluginContext();

    // Held in a local until its initialize succeeds: a component that fails is released without a
    // terminate call, because component_ is still null.
    IPtr<IComponent> component = factory.createInstance<IComponent>(classInfo_.cid);
    if (!component) {
        errorText_ = "The factory could not create the component of " + classInfo_.name;
        return false;
    }
    const tresult initResult = component->initialize(context);
    if (initResult != kResultOk) {
        errorText_ = "The component of " + classInfo_.name + " failed to initialize (result " +
                     std::to_string(initResult) + ")";
        return false;
    }
    component_ = component;
    componentInitialised_ = true;

    // A component that also answers for IEditController is already initialised, so it gets no
    // second initialize, no connection and no state transfer.
    FUnknownPtr<IEditController> ownController(component_);
    if (ownController) {
        controller_ = ownController;
        singleComponent_ = true;
        return true;
    }

    TUID controllerCid = {};
    if (component_->getControllerClassId(controllerCid) != kResultTrue) {
        return true; // a component without an edit controller
    }
    ClassId cid{};
    std::memcpy(cid.data(), controllerCid, cid.size());
    IPtr<IEditController> controller = factory.createInstance<IEditController>(cid);
    if (!controller) {
        errorText_ = "The factory could not create the edit controller of " + classInfo_.name;
        return true;
    }
    if (controller->initialize(context) != kResultOk) {
        errorText_ = "The edit controller of " + classInfo_.name + " failed to initialize";
        return true;
    }
    // Set before the two calls below, because both work on controller_.
    controller_ = controller;
    controllerInitialised_ = true;
    connectComponents();
    synchroniseControllerState();
    return true;
}

// There is one proxy per direction. A proxy that fails to connect is dropped alone, so isConnected
// is then false while the other may remain connected.
void PlugProvider::connectComponents() {
    FUnknownPtr<IConnectionPoint> componentPoint(component_);
    FUnknownPtr<IConnectionPoint> controllerPoint(controller_);
    if (!componentPoint || !controllerPoint) {
        return;
    }
    componentProxy_ = ConnectionProxy::create(componentPoint);
    controllerProxy_ = ConnectionProxy::create(controllerPoint);
    if (componentProxy_->connect(controllerPoint) != kResultTrue) {
        componentProxy_ = nullptr;
    }
    if (controllerProxy_->connect(componentPoint) != kResultTrue) {
        controllerProxy_ = nullptr;
    }
}

void PlugProvider::disconnectComponents() {
    if (controllerProxy_) {
        controllerProxy_->disconnect();
        controllerProxy_ = nullptr;
    }
    if (componentProxy_) {
        componentProxy_->disconnect();
        componentProxy_ = nullptr;
    }
}

void PlugProvider::synchroniseControllerState() {
    MemoryStream stream;
    if (component_->getState(&stream) != kResultOk) {
        return;
    }
    int64 position = 0;
    // Writing the state leaves the stream position behind the data; without the rewind the
    // controller would start reading at the end.
    stream.seek(0, IBStream::kIBSeekSet, &position);
    controller_->setComponentState(&stream);
}

bool PlugProvider::isConnected() const {
    return componentProxy_ && controllerProxy_ && componentProxy_->isConnected() &&
           controllerProxy_->isConnected();
}

void PlugProvider::terminate() {
    // The proxies go first, while both ends are still initialised.
    disconnectComponents();
    // For a single component controller_ is the same plug-in object, so it is terminated once,
    // through component_.
    if (controller_ && !singleComponent_ && controllerInitialised_) {
        controller_->terminate();
    }
    controller_ = nullptr;
    if (component_ && componentInitialised_) {
        component_->terminate();
    }
    component_ = nullptr;
    controllerInitialised_ = componentInitialised_ = false;
    singleComponent_ = false;
}

} // namespace kelvarine::vst3
