// BridgePluginFactory: the wrapper image's one class factory. It publishes the manifest's
// "Audio Module Class" and "Component Controller Class" entries (in manifest order, other
// categories invisible) and creates BridgeVst3Plugin and BridgeVst3SplitController instances.
#pragma once

#include "core/ref_count.h"
#include "pluginterfaces/base/ipluginbase.h"

namespace kelvarine {

class BridgePluginFactory final : public Steinberg::IPluginFactory3 {
public:
    // The image's factory, with one reference added for the caller. Never deleted.
    static BridgePluginFactory* shared();

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    Steinberg::tresult PLUGIN_API getFactoryInfo(Steinberg::PFactoryInfo* info) override;
    Steinberg::int32 PLUGIN_API countClasses() override;
    Steinberg::tresult PLUGIN_API getClassInfo(Steinberg::int32 index,
                                               Steinberg::PClassInfo* info) override;
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::FIDString cid, Steinberg::FIDString iid,
                                                 void** obj) override;
    Steinberg::tresult PLUGIN_API getClassInfo2(Steinberg::int32 index,
                                                Steinberg::PClassInfo2* info) override;
    Steinberg::tresult PLUGIN_API getClassInfoUnicode(Steinberg::int32 index,
                                                      Steinberg::PClassInfoW* info) override;
    Steinberg::tresult PLUGIN_API setHostContext(Steinberg::FUnknown* context) override;

private:
    BridgePluginFactory() = default;
    RefCount refs_;
};

} // namespace kelvarine
