// Creates one plug-in instance of a class: the component, its edit controller (the component
// itself, or the separate controller class it names), both initialised with the host context
// and connected through connection proxies; terminates them in reverse order on destruction.
#pragma once

#include <memory>
#include <string>

#include "host/vst3/hosting/connection_proxy.h"
#include "host/vst3/hosting/module.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

namespace kelvarine::vst3 {

class PlugProvider {
public:
    // Keeps the module loaded for as long as the provider lives.
    PlugProvider(std::shared_ptr<Module> module, ClassInfo classInfo);
    // A factory that is not a loaded module's (its owner keeps the code loaded).
    PlugProvider(PluginFactory factory, ClassInfo classInfo);
    // Disconnects the proxies, terminates the separate controller, then the component.
    ~PlugProvider();
    PlugProvider(const PlugProvider&) = delete;
    PlugProvider& operator=(const PlugProvider&) = delete;

    // Creates and initialises the plug-in with the context installed in PluginContextFactory.
    // False when the component cannot be created or its initialize fails (errorText says
    // which). A controller that cannot be created or initialised is left out: the plug-in
    // then runs without one and errorText notes it. A separate controller receives the
    // component's state (setComponentState) after the connection.
    bool initialize();
    const std::string& errorText() const { return errorText_; }

    // New references; null before initialize or when absent.
    Steinberg::IPtr<Steinberg::Vst::IComponent> getComponent() const { return component_; }
    Steinberg::IPtr<Steinberg::Vst::IEditController> getController() const { return controller_; }

    const ClassInfo& classInfo() const { return classInfo_; }
    const std::shared_ptr<Module>& module() const { return module_; }
    // True when the component is its own edit controller.
    bool isSingleComponent() const { return singleComponent_; }
    // True while component and separate controller are connected through the proxies.
    bool isConnected() const;

private:
    void connectComponents();
    void disconnectComponents();
    void synchroniseControllerState();
    void terminate();

    std::shared_ptr<Module> module_;
    PluginFactory factory_;
    ClassInfo classInfo_;
    Steinberg::IPtr<Steinberg::Vst::IComponent> component_;
    Steinberg::IPtr<Steinberg::Vst::IEditController> controller_;
    Steinberg::IPtr<ConnectionProxy> componentProxy_;  // forwards from the component
    Steinberg::IPtr<ConnectionProxy> controllerProxy_; // forwards from the controller
    bool singleComponent_ = false;
    bool controllerInitialised_ = false;
    bool componentInitialised_ = false;
    std::string errorText_;
};

} // namespace kelvarine::vst3
