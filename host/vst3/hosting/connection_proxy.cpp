/*
 * Relays messages in one direction between two connection points. The source is connected to the
 * proxy instead of the real destination, so what it sends arrives in notify and is handed on from
 * there. The destination is never told of the proxy, so the opposite direction needs a proxy of
 * its own. References to both ends are held while connected.
 */
#include "host/vst3/hosting/connection_proxy.h"

using namespace Steinberg;
using Steinberg::Vst::IConnectionPoint;

namespace kelvarine::vst3 {

IPtr<ConnectionProxy> ConnectionProxy::create(IConnectionPoint* source) {
    // The object owns itself through its reference count; owned() adopts the first one.
    return owned(new ConnectionProxy(source));
}

ConnectionProxy::ConnectionProxy(IConnectionPoint* source) : source_(source) {}

// Drops the references but does not disconnect, so disconnect() has to come first while the source
// is connected.
ConnectionProxy::~ConnectionProxy() = default;

tresult PLUGIN_API ConnectionProxy::connect(IConnectionPoint* other) {
    if (other == nullptr) {
        return kInvalidArgument;
    }
    if (destination_ || !source_) {
        return kResultFalse;
    }
    // Stored before the source is connected, so that a message the source sends from inside
    // connect already finds its destination; a refusal below undoes it.
    destination_ = other;
    const tresult result = source_->connect(this);
    if (result != kResultTrue) {
        destination_ = nullptr;
    }
    return result;
}

tresult PLUGIN_API ConnectionProxy::disconnect(IConnectionPoint* other) {
    if (other == nullptr) {
        return kInvalidArgument;
    }
    if (other != destination_.get()) {
        return kResultFalse;
    }
    // The source's answer is ignored: the destination is forgotten either way, and a second call
    // then returns kResultFalse.
    if (source_) {
        source_->disconnect(this);
    }
    destination_ = nullptr;
    return kResultTrue;
}

bool ConnectionProxy::disconnect() {
    if (!destination_) {
        return false;
    }
    return disconnect(destination_.get()) == kResultTrue;
}

tresult PLUGIN_API ConnectionProxy::notify(Vst::IMessage* message) {
    // Keep the destination alive across the call even if it disconnects meanwhile.
    IPtr<IConnectionPoint> destination = destination_;
    if (!destination) {
        return kResultFalse;
    }
    return destination->notify(message);
}

tresult PLUGIN_API ConnectionProxy::queryInterface(const TUID iid, void** obj) {
    if (obj == nullptr) {
        return kInvalidArgument;
    }
    QUERY_INTERFACE(iid, obj, FUnknown::iid, IConnectionPoint)
    QUERY_INTERFACE(iid, obj, IConnectionPoint::iid, IConnectionPoint)
    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API ConnectionProxy::addRef() {
    return refs_.add();
}

uint32 PLUGIN_API ConnectionProxy::release() {
    const uint32 left = refs_.drop();
    if (left == 0) {
        delete this;
    }
    return left;
}

} // namespace kelvarine::vst3
