// BridgeRackAUInstance's parameters: the rack has none of its own (the hosted plug-in's are
// reached through the rack view), so its list is empty and every parameter call is refused.
#include "rack/au/bridge_rack_au_instance.h"

#include "plugins/common/au_property_rules.h"

namespace kelvarine {

OSStatus BridgeRackAUInstance::getParameter(AudioUnitParameterID, AudioUnitScope, AudioUnitElement,
                                            AudioUnitParameterValue*) {
    return kAudioUnitErr_InvalidParameter;
}

OSStatus BridgeRackAUInstance::setParameter(AudioUnitParameterID, AudioUnitScope, AudioUnitElement,
                                            AudioUnitParameterValue, UInt32) {
    return kAudioUnitErr_InvalidParameter;
}

OSStatus BridgeRackAUInstance::scheduleParameters(const AudioUnitParameterEvent*, UInt32) {
    return noErr;
}

OSStatus BridgeRackAUInstance::getParameterProperty(AudioUnitPropertyID id, AudioUnitScope,
                                                    AudioUnitElement, void*, UInt32* size) {
    switch (id) {
    case kAudioUnitProperty_ParameterList:
        if (size) {
            *size = 0;
        }
        return noErr;
    default:
        return kNotThisRole;
    }
}

} // namespace kelvarine
