// BridgeVst3SplitController: what a DAW gets when it creates the manifest's "Component
// Controller Class" itself. It starts no host; connected to the component's connection point
// it finds the BridgeVst3Plugin through kBridgeSiblingIID and forwards every edit-controller
// call to it. Main thread.
#pragma once

#include "core/ref_count.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace kelvarine {

// The component's private face for its split controller (kBridgeSplitLinkIID): the component
// handler the DAW gave the split controller. It belongs to that controller, so it outlives a
// terminate and initialize of the component; the component calls it only while initialised.
class IBridgeSplitLink : public Steinberg::FUnknown {
public:
    // Null: the split controller has none any more (disconnected, terminated or gone).
    virtual void PLUGIN_API
    setSplitComponentHandler(Steinberg::Vst::IComponentHandler* handler) = 0;
};

class BridgeVst3SplitController final : public Steinberg::Vst::IEditController,
                                        public Steinberg::Vst::IConnectionPoint {
public:
    // Reference count 1.
    BridgeVst3SplitController() = default;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API terminate() override;
    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;
    Steinberg::int32 PLUGIN_API getParameterCount() override;
    Steinberg::tresult PLUGIN_API getParameterInfo(Steinberg::int32 paramIndex,
                                                   Steinberg::Vst::ParameterInfo& info) override;
    Steinberg::tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID id,
                                                        Steinberg::Vst::ParamValue valueNormalized,
                                                        Steinberg::Vst::String128 string) override;
    Steinberg::tresult PLUGIN_API
    getParamValueByString(Steinberg::Vst::ParamID id, Steinberg::Vst::TChar* string,
                          Steinberg::Vst::ParamValue& valueNormalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API normalizedParamToPlain(
        Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue valueNormalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API plainParamToNormalized(
        Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue plainValue) override;
    Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID id,
                                                     Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult PLUGIN_API
    setComponentHandler(Steinberg::Vst::IComponentHandler* handler) override;
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

private:
    ~BridgeVst3SplitController();
    // The sibling's edit-controller face, resolved when first needed; null while unlinked.
    Steinberg::Vst::IEditController* target();
    // Hands the component the handler over its split-link face (null: none), or drops the link.
    void shareHandler(Steinberg::Vst::IComponentHandler* handler);
    void dropLink();

    RefCount refs_;
    Steinberg::FUnknown* sibling_ = nullptr;                        // a reference is held
    Steinberg::Vst::IEditController* siblingController_ = nullptr;  // a reference is held
    Steinberg::Vst::IComponentHandler* componentHandler_ = nullptr; // not held
    IBridgeSplitLink* link_ = nullptr;                              // a reference is held
};

} // namespace kelvarine
