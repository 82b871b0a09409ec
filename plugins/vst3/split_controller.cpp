/*
 * Serves as a separate edit controller for DAWs that create component and controller apart, while
 * the real controller work stays in the component. connect() recognises the component by a private
 * interface id and keeps it as sibling_; target() then finds its edit controller, and the
 * parameter, state and view calls are forwarded there. A second private interface, link_, tells
 * the component which handler belongs to this controller. Each of the three pointers owns a
 * reference of its own. Without a component the calls give neutral answers.
 */
#include "plugins/vst3/split_controller.h"

#include "plugins/vst3/module.h"

namespace kelvarine {

using namespace Steinberg;

BridgeVst3SplitController::~BridgeVst3SplitController() {
    // The link goes first so that the component forgets this controller's handler while the link
    // is still held.
    dropLink();
    if (siblingController_ != nullptr) {
        siblingController_->release();
    }
    if (sibling_ != nullptr) {
        sibling_->release();
    }
}

tresult PLUGIN_API BridgeVst3SplitController::queryInterface(const TUID iid, void** obj) {
    if (obj == nullptr) {
        return kInvalidArgument;
    }
    // Both bases lead to FUnknown; taking it through IEditController gives the object one
    // identity.
    QUERY_INTERFACE(iid, obj, FUnknown::iid, Vst::IEditController)
    QUERY_INTERFACE(iid, obj, IPluginBase::iid, Vst::IEditController)
    QUERY_INTERFACE(iid, obj, Vst::IEditController::iid, Vst::IEditController)
    QUERY_INTERFACE(iid, obj, Vst::IConnectionPoint::iid, Vst::IConnectionPoint)
    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API BridgeVst3SplitController::addRef() {
    return refs_.add();
}

uint32 PLUGIN_API BridgeVst3SplitController::release() {
    const uint32 left = refs_.drop();
    if (left == 0) {
        delete this;
    }
    return left;
}

// Looks the controller up on first use and caches it, together with the reference queryInterface
// added. Null means no component is known or it has no such interface; a failed lookup is not
// remembered, so the next call tries again.
Vst::IEditController* BridgeVst3SplitController::target() {
    if (siblingController_ != nullptr) {
        return siblingController_;
    }
    if (sibling_ == nullptr) {
        return nullptr;
    }
    void* face = nullptr;
    if (sibling_->queryInterface(Vst::IEditController::iid, &face) != kResultOk ||
        face == nullptr) {
        return nullptr;
    }
    siblingController_ = static_cast<Vst::IEditController*>(face);
    return siblingController_;
}

// Does nothing before a link exists; connect() shares the stored handler once it has one.
void BridgeVst3SplitController::shareHandler(Vst::IComponentHandler* handler) {
    if (link_ != nullptr) {
        link_->setSplitComponentHandler(handler);
    }
}

void BridgeVst3SplitController::dropLink() {
    if (link_ == nullptr) {
        return;
    }
    // The handler is withdrawn before the release because the component can outlive this
    // controller and would otherwise still hold it.
    link_->setSplitComponentHandler(nullptr);
    link_->release();
    link_ = nullptr;
}

// terminate() withdraws the handler but leaves link_ and componentHandler_ in place, so
// initializing again without a new connect() gives the component its handler back.
tresult PLUGIN_API BridgeVst3SplitController::initialize(FUnknown* /*context*/) {
    shareHandler(componentHandler_);
    return kResultOk;
}

tresult PLUGIN_API BridgeVst3SplitController::terminate() {
    // Nothing of the DAW's handler is called while this controller is terminated.
    shareHandler(nullptr);
    if (sibling_ != nullptr) {
        sibling_->release();
        sibling_ = nullptr;
    }
    return kResultOk;
}

// A peer that is null or does not know the sibling interface, such as a DAW's own proxy, is
// accepted with kResultOk and changes nothing.
tresult PLUGIN_API BridgeVst3SplitController::connect(Vst::IConnectionPoint* other) {
    if (other == nullptr) {
        return kResultOk;
    }
    void* found = nullptr;
    if (other->queryInterface(kBridgeSiblingIID.toTUID(), &found) != kResultOk ||
        found == nullptr) {
        return kResultOk;
    }
    // The new reference is already held, so connecting the same component twice cannot free it
    // here.
    if (sibling_ != nullptr) {
        sibling_->release();
    }
    sibling_ = static_cast<FUnknown*>(found);
    // The component keeps this controller's handler across its own terminate and initialize.
    dropLink();
    void* link = nullptr;
    // Must follow dropLink(): when the same component is connected again, clearing the old link
    // afterwards would wipe out the handler just shared.
    if (sibling_->queryInterface(kBridgeSplitLinkIID.toTUID(), &link) == kResultOk &&
        link != nullptr) {
        link_ = static_cast<IBridgeSplitLink*>(link);
        shareHandler(componentHandler_);
    }
    // A handler set before the connection has not reached the component's controller yet, so it is
    // passed on now. With none stored, a controller not yet held is left for target() to find.
    if (componentHandler_ != nullptr) {
        void* face = nullptr;
        if (sibling_->queryInterface(Vst::IEditController::iid, &face) == kResultOk &&
            face != nullptr) {
            if (siblingController_ != nullptr) {
                siblingController_->release();
            }
            siblingController_ = static_cast<Vst::IEditController*>(face);
            siblingController_->setComponentHandler(componentHandler_);
        }
    }
    return kResultOk;
}

// Lets go of the component whichever peer is named. componentHandler_ stays, so a later connect()
// can hand it to the next component.
tresult PLUGIN_API BridgeVst3SplitController::disconnect(Vst::IConnectionPoint* /*other*/) {
    dropLink();
    if (siblingController_ != nullptr) {
        siblingController_->release();
        siblingController_ = nullptr;
    }
    if (sibling_ != nullptr) {
        sibling_->release();
        sibling_ = nullptr;
    }
    return kResultOk;
}

tresult PLUGIN_API BridgeVst3SplitController::notify(Vst::IMessage* /*message*/) {
    return kResultOk;
}

// Stored first, so it also works before connect(). Once connected, the handler goes out twice:
// over the link as the split controller's handler and to the component's own controller.
tresult PLUGIN_API BridgeVst3SplitController::setComponentHandler(Vst::IComponentHandler* handler) {
    componentHandler_ = handler;
    shareHandler(handler);
    if (auto* t = target()) {
        return t->setComponentHandler(handler);
    }
    return kResultOk;
}

// State calls with no component report success and leave the stream unread or unwritten.
tresult PLUGIN_API BridgeVst3SplitController::setComponentState(IBStream* state) {
    auto* t = target();
    return t ? t->setComponentState(state) : kResultOk;
}

tresult PLUGIN_API BridgeVst3SplitController::setState(IBStream* state) {
    auto* t = target();
    return t ? t->setState(state) : kResultOk;
}

tresult PLUGIN_API BridgeVst3SplitController::getState(IBStream* state) {
    auto* t = target();
    return t ? t->getState(state) : kResultOk;
}

// Zero parameters until a component is connected, so a DAW that asks earlier sees an empty list.
int32 PLUGIN_API BridgeVst3SplitController::getParameterCount() {
    auto* t = target();
    return t ? t->getParameterCount() : 0;
}

tresult PLUGIN_API BridgeVst3SplitController::getParameterInfo(int32 paramIndex,
                                                               Vst::ParameterInfo& info) {
    auto* t = target();
    return t ? t->getParameterInfo(paramIndex, info) : kResultFalse;
}

tresult PLUGIN_API BridgeVst3SplitController::getParamStringByValue(Vst::ParamID id,
                                                                    Vst::ParamValue value,
                                                                    Vst::String128 string) {
    auto* t = target();
    return t ? t->getParamStringByValue(id, value, string) : kResultFalse;
}

tresult PLUGIN_API BridgeVst3SplitController::getParamValueByString(Vst::ParamID id,
                                                                    Vst::TChar* string,
                                                                    Vst::ParamValue& value) {
    auto* t = target();
    return t ? t->getParamValueByString(id, string, value) : kResultFalse;
}

// With no component the value comes back unchanged, as if plain and normalized ranges were the
// same: 0.25 gives 0.25. plainParamToNormalized does likewise.
Vst::ParamValue PLUGIN_API
BridgeVst3SplitController::normalizedParamToPlain(Vst::ParamID id, Vst::ParamValue value) {
    auto* t = target();
    return t ? t->normalizedParamToPlain(id, value) : value;
}

Vst::ParamValue PLUGIN_API
BridgeVst3SplitController::plainParamToNormalized(Vst::ParamID id, Vst::ParamValue value) {
    auto* t = target();
    return t ? t->plainParamToNormalized(id, value) : value;
}

Vst::ParamValue PLUGIN_API BridgeVst3SplitController::getParamNormalized(Vst::ParamID id) {
    auto* t = target();
    return t ? t->getParamNormalized(id) : 0.0;
}

// Refused without a component, since no value is stored here for later.
tresult PLUGIN_API BridgeVst3SplitController::setParamNormalized(Vst::ParamID id,
                                                                 Vst::ParamValue value) {
    auto* t = target();
    return t ? t->setParamNormalized(id, value) : kResultFalse;
}

// The view comes from the component's controller; null tells the DAW there is no editor.
IPlugView* PLUGIN_API BridgeVst3SplitController::createView(FIDString name) {
    auto* t = target();
    return t ? t->createView(name) : nullptr;
}

} // namespace kelvarine
