// A connection point that stands between a component and its separate edit controller:
// messages from the source are passed on to the connected destination.
#pragma once

#include "core/ref_count.h"

#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace kelvarine::vst3 {

class ConnectionProxy final : public Steinberg::Vst::IConnectionPoint {
public:
    // A proxy for the source connection point (reference-counted, starts at one).
    static Steinberg::IPtr<ConnectionProxy> create(Steinberg::Vst::IConnectionPoint* source);

    // IConnectionPoint: connect(destination) remembers the destination and connects the
    // source to this proxy; disconnect(destination) undoes it (only for the same
    // destination); notify passes the message to the destination.
    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

    // Disconnects from the current destination, if any.
    bool disconnect();
    bool isConnected() const { return destination_ != nullptr; }

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

private:
    explicit ConnectionProxy(Steinberg::Vst::IConnectionPoint* source);
    ~ConnectionProxy();

    RefCount refs_;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> source_;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> destination_;
};

} // namespace kelvarine::vst3
