// The Audio Unit rack image's factory, BridgeRackAUFactory, named by the bundle's component
// entries: an instance for the description, with the bundle's path.
#include "rack/au/bridge_rack_au_instance.h"

#include "core/host_launch.h"

#include <memory>

namespace kelvarine {

namespace {

const char gRackAuTag = 0;

} // namespace

extern "C" AudioComponentPlugInInterface*
BridgeRackAUFactory(const AudioComponentDescription* desc) {
    pinCurrentBundleForObjC(&gRackAuTag);
    auto instance = std::make_unique<BridgeRackAUInstance>(desc, bundlePathForSymbol(&gRackAuTag));
    return instance.release()->componentInterface(); // the host owns it now; Close ends it
}

} // namespace kelvarine
