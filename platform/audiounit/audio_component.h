// Audio components: descriptions, the process-wide registry (components registered by
// factory function or from a bundle's "AudioComponents" list), instances, and the component
// plug-in interface through which every call reaches a component (Open, Close, Lookup).
#pragma once

#include "platform/audiounit/core_audio_types.h"
#include "platform/corefoundation/cf_base.h"
#include "platform/corefoundation/cf_dictionary.h"
#include "platform/corefoundation/cf_ref.h"
#include "platform/corefoundation/cf_string.h"

#include <cstddef>
#include <string>
#include <vector>

struct AudioComponentDescription {
    OSType componentType;
    OSType componentSubType;
    OSType componentManufacturer;
    UInt32 componentFlags;
    UInt32 componentFlagsMask;
};

typedef struct OpaqueAudioComponent* AudioComponent;
typedef struct ComponentInstanceRecord* AudioComponentInstance;

// An entry of a component's Lookup table. The real signature depends on the selector (see
// the *Proc types of audio_unit.h and music_device.h); callers cast before calling.
typedef OSStatus (*AudioComponentMethod)(void* self, ...);

// What a factory function returns; the object that holds it as its first member is `self`
// in every call.
struct AudioComponentPlugInInterface {
    OSStatus (*Open)(void* self, AudioComponentInstance mInstance);
    OSStatus (*Close)(void* self);
    AudioComponentMethod (*Lookup)(SInt16 selector);
    void* reserved;
};

typedef AudioComponentPlugInInterface* (*AudioComponentFactoryFunction)(
    const AudioComponentDescription* inDesc);

enum : UInt32 {
    kAudioComponentFlag_Unsearchable = 1,
    kAudioComponentFlag_SandboxSafe = 2,
    kAudioComponentFlag_IsV3AudioUnit = 4,
    kAudioComponentFlag_RequiresAsyncInstantiation = 8,
    kAudioComponentFlag_CanLoadInProcess = 0x10,
};

enum : OSStatus {
    kAudioComponentErr_InstanceTimedOut = -66754,
    kAudioComponentErr_DuplicateDescription = -66752,
    kAudioComponentErr_UnsupportedType = -66751,
    kAudioComponentErr_TooManyInstances = -66750,
    kAudioComponentErr_InstanceInvalidated = -66749,
    kAudioComponentErr_NotPermitted = -66748,
    kAudioComponentErr_InitializationTimedOut = -66747,
    kAudioComponentErr_InvalidFormat = -66746,
    // A handle that is not a live instance, and a selector the component's Lookup does not
    // know.
    badComponentInstance = OSStatus(0x80008001u),
    badComponentSelector = OSStatus(0x80008002u),
};

extern "C" {

// Components matching the description after inComponent (null: from the start), in
// registration order. Zero type, subtype or manufacturer match anything; flags are compared
// under componentFlagsMask. A null description matches every component.
AudioComponent AudioComponentFindNext(AudioComponent inComponent,
                                      const AudioComponentDescription* inDesc);
UInt32 AudioComponentCount(const AudioComponentDescription* inDesc);
// *outName gets a new reference (Create rule).
OSStatus AudioComponentCopyName(AudioComponent inComponent, CFStringRef* outName);
OSStatus AudioComponentGetDescription(AudioComponent inComponent,
                                      AudioComponentDescription* outDesc);
OSStatus AudioComponentGetVersion(AudioComponent inComponent, UInt32* outVersion);

// Registers a component in this process and returns it; the same description, factory and
// version registered again give the component already registered. Components stay
// registered for the life of the process. Null for a null description or factory.
AudioComponent AudioComponentRegister(const AudioComponentDescription* inDesc, CFStringRef inName,
                                      UInt32 inVersion, AudioComponentFactoryFunction inFactory);

// Calls the factory with the component's description, then Open with the new instance. A
// factory that returns null gives kAudioUnitErr_FailedInitialization; an Open that fails is
// followed by Close and its status is returned. *outInstance is null on failure.
OSStatus AudioComponentInstanceNew(AudioComponent inComponent, AudioComponentInstance* outInstance);
// Calls Close; the handle is invalid afterwards.
OSStatus AudioComponentInstanceDispose(AudioComponentInstance inInstance);
AudioComponent AudioComponentInstanceGetComponent(AudioComponentInstance inInstance);
// Whether the component's Lookup answers the selector.
Boolean AudioComponentInstanceCanDo(AudioComponentInstance inInstance, SInt16 inSelectorID);

} // extern "C"

namespace kelvarine::au {

// A four-character code read from a property-list value: a number gives its low 32 bits; a
// string is one of the "kAudioUnitType_..." names, else its first four bytes in Mac OS Roman
// (UTF-8 when that fails or gives fewer than four), read big-endian; anything else, or text
// of fewer than four bytes, gives 0.
UInt32 fourCharCodeFromPlistValue(CFTypeRef value);

// The four bytes of a code, most significant first, up to the first zero byte.
std::string fourCharCodeText(UInt32 code);

// One valid entry of a bundle's "AudioComponents" list.
struct BundleComponentEntry {
    AudioComponentDescription desc{};
    UInt32 version = 0;
    std::string name;
    std::string description; // "description", empty when it is not a string
    std::string factoryFunction;
    kelvarine::cf::CFRef<CFDictionaryRef> rawEntry; // the entry's dictionary as listed
};

// Reads the "AudioComponents" list of <bundle>/Contents/Info.plist. Entries whose type,
// subtype or manufacturer is 0 or that lack a "factoryFunction" are skipped. At most 256
// entries are read. False with an error text when the list cannot be read or no entry is
// valid.
bool readBundleComponentEntries(const std::string& bundlePath,
                                std::vector<BundleComponentEntry>& out, std::string& error);

// Registers every valid entry of a bundle's "AudioComponents" list, as the system does for
// installed components: the bundle's executable is loaded and the factory function looked up
// when the first instance is made (a failure there makes AudioComponentInstanceNew return
// kAudioUnitErr_FailedInitialization). Returns the components in list order; empty, with an
// error text, when the list cannot be read.
std::vector<AudioComponent> registerBundleComponents(const std::string& bundlePath,
                                                     std::string& error);

// True while the handle is an instance made by AudioComponentInstanceNew and not disposed.
bool isLiveInstance(AudioComponentInstance instance);

} // namespace kelvarine::au

static_assert(sizeof(AudioComponentDescription) == 20);
static_assert(sizeof(AudioComponentPlugInInterface) == 32);
static_assert(offsetof(AudioComponentPlugInInterface, Lookup) == 16);
