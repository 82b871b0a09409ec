// BridgeRackAUInstance's editor: the rack's Cocoa view factory, compiled into the bundle under a
// fixed name (the DAW asks it for the view of a unit, and it hands out that instance's rack
// view), and the properties that lead the DAW to it. Main thread.
#include "rack/au/bridge_rack_au_instance.h"

#include "platform/appkit/ns_view.h"
#include "platform/corefoundation/cf_string.h"
#include "platform/corefoundation/core_foundation.h"
#include "plugins/common/au_property_rules.h"

namespace kelvarine {
namespace {

using objc::id;
using objc::SEL;

id uiViewForAudioUnit(id, SEL, AudioUnit unit, cocoa::NSSize) {
    BridgeRackAUInstance* instance = nullptr;
    UInt32 size = sizeof instance;
    if (AudioUnitGetProperty(unit, kRackInstanceProperty, kAudioUnitScope_Global, 0, &instance,
                             &size) != noErr ||
        !instance || !instance->viewController()) {
        return nullptr;
    }
    // The requested size is not used: the view reports its own sizes.
    cocoa::NSView* view = instance->viewController()->open(nullptr);
    return view ? objc::Ref<cocoa::NSView>::retain(view).autorelease() : nullptr;
}

unsigned interfaceVersion(id, SEL) {
    return 0;
}

// The platform's strings cross as CoreFoundation strings (toll-free).
CFStringRef factoryDescription(id, SEL) {
    return CFSTR("Kelvarine Rack View");
}

objc::Class factoryClass() {
    static const objc::Class cls =
        objc::ClassBuilder(objc::NSObject::classObject(), kRackAUFactoryClassName)
            .protocol("AUCocoaUIBase")
            .method("uiViewForAudioUnit:withSize:", uiViewForAudioUnit)
            .method("interfaceVersion", interfaceVersion)
            .method("description", factoryDescription)
            .build();
    return cls;
}

// Registered when the image loads, as a class compiled into a bundle is.
__attribute__((constructor)) void registerFactoryClass() {
    factoryClass();
}

} // namespace

const char* rackAuFactoryClassName() {
    return objc::class_getName(factoryClass());
}

using cf::CFRef;

OSStatus BridgeRackAUInstance::getEditorProperty(AudioUnitPropertyID id, AudioUnitScope,
                                                 AudioUnitElement, void* data, UInt32* size) {
    switch (id) {
    case kAudioUnitProperty_CocoaUI: {
        if (!data || !size || *size < sizeof(AudioUnitCocoaViewInfo)) {
            return kAudioUnitErr_InvalidScope;
        }
        CFRef<CFStringRef> path(cf::makeString(bundlePath_));
        AudioUnitCocoaViewInfo info{};
        info.mCocoaAUViewBundleLocation =
            CFURLCreateWithFileSystemPath(nullptr, path.get(), kCFURLPOSIXPathStyle, true);
        info.mCocoaAUViewClass[0] = cf::makeString(rackAuFactoryClassName());
        return writeAuValue(data, size, info);
    }
    case kRackInstanceProperty: {
        BridgeRackAUInstance* self = this;
        return writeAuValue(data, size, self);
    }
    default:
        return kNotThisRole;
    }
}

} // namespace kelvarine
