// The process-wide component registry, instances, and components registered from a bundle's
// "AudioComponents" list.
#include "platform/audiounit/audio_component.h"

#include "platform/audiounit/audio_unit.h"
#include "platform/audiounit/component_registry.h"
#include "platform/corefoundation/cf_ref.h"
#include "platform/corefoundation/core_foundation.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>

using kelvarine::cf::CFRef;

namespace {

// Keeps the list of audio components and of the instances made from them, and runs an instance
// from creation to disposal. Components enter the list either directly with a factory function or
// from a bundle's Info.plist, in which case the bundle is loaded only when the first instance is
// made. Lookups walk the list in registration order under one mutex, while factories and plug-in
// calls run outside it. An instance handle points to a record whose magic value marks it as live;
// disposing clears the magic before closing the plug-in.
struct Registry {
    std::mutex mutex;
    // Records are never freed: components stay registered for the life of the process, and
    // a disposed instance's record stays readable so a stale handle is recognised.
    std::deque<std::unique_ptr<OpaqueAudioComponent>> components;
    std::deque<std::unique_ptr<ComponentInstanceRecord>> instances;
};

// Created on first use and never destroyed, so component handles stay valid even while static
// objects are torn down.
Registry& registry() {
    static auto* r = new Registry();
    return *r;
}

// Zero in type, subtype or manufacturer accepts anything, and a null description accepts every
// component. Flags are compared only in the masked bits: with mask 2 and flags 2, a component with
// flags 3 matches and one with flags 1 does not; a mask of 0 ignores flags.
bool matches(const AudioComponentDescription& have, const AudioComponentDescription* want) {
    if (want == nullptr) {
        return true;
    }
    return (want->componentType == 0 || want->componentType == have.componentType) &&
           (want->componentSubType == 0 || want->componentSubType == have.componentSubType) &&
           (want->componentManufacturer == 0 ||
            want->componentManufacturer == have.componentManufacturer) &&
           ((have.componentFlags & want->componentFlagsMask) ==
            (want->componentFlags & want->componentFlagsMask));
}

// Exact identity for finding duplicates: zero is not a wildcard here, and the flags mask plays no
// part.
bool sameDescription(const AudioComponentDescription& a, const AudioComponentDescription& b) {
    return a.componentType == b.componentType && a.componentSubType == b.componentSubType &&
           a.componentManufacturer == b.componentManufacturer &&
           a.componentFlags == b.componentFlags;
}

// The factory of a component, loading its bundle the first time for bundle components.
AudioComponentFactoryFunction factoryOf(OpaqueAudioComponent& c) {
    // The acquire load pairs with the release store below, so once the factory is known later
    // calls take no lock. A component without a bundle path has nothing to load and returns what
    // it has.
    AudioComponentFactoryFunction f = c.factory.load(std::memory_order_acquire);
    if (f != nullptr || c.bundlePath.empty()) {
        return f;
    }
    std::lock_guard lock(c.resolveMutex);
    // Checked again under the lock, because another thread may have loaded the bundle while this
    // one waited.
    f = c.factory.load(std::memory_order_acquire);
    if (f != nullptr) {
        return f;
    }
    CFRef<CFStringRef> path(kelvarine::cf::makeString(c.bundlePath));
    CFRef<CFURLRef> url(
        CFURLCreateWithFileSystemPath(nullptr, path.get(), kCFURLPOSIXPathStyle, true));
    CFRef<CFBundleRef> bundle(CFBundleCreate(nullptr, url.get()));
    // Nothing is stored on failure, so the next call tries to load again. A function name the
    // bundle lacks also leaves the factory null, with the same effect.
    if (!bundle || !CFBundleLoadExecutable(bundle.get())) {
        return nullptr;
    }
    CFRef<CFStringRef> name(kelvarine::cf::makeString(c.factoryName));
    f = reinterpret_cast<AudioComponentFactoryFunction>(
        CFBundleGetFunctionPointerForName(bundle.get(), name.get()));
    c.factory.store(f, std::memory_order_release);
    return f;
}

struct NamedType {
    const char* name;
    UInt32 code;
};

// Lets a property list spell a type by its constant's name instead of its four characters. The
// names are tried first, as otherwise each of them would be cut to its first four letters, "kAud".
constexpr NamedType kNamedTypes[] = {
    {"kAudioUnitType_Effect", kAudioUnitType_Effect},
    {"kAudioUnitType_MusicDevice", kAudioUnitType_MusicDevice},
    {"kAudioUnitType_MusicEffect", kAudioUnitType_MusicEffect},
    {"kAudioUnitType_Generator", kAudioUnitType_Generator},
    {"kAudioUnitType_MIDIProcessor", kAudioUnitType_MIDIProcessor},
    {"kAudioUnitType_Mixer", kAudioUnitType_Mixer},
    {"kAudioUnitType_Panner", kAudioUnitType_Panner},
    {"kAudioUnitType_FormatConverter", kAudioUnitType_FormatConverter},
    {"kAudioUnitType_Output", kAudioUnitType_Output},
    {"kAudioUnitType_OfflineEffect", kAudioUnitType_OfflineEffect},
};

// Only the first entries up to this limit are examined: of a list of 300, the last 44 are ignored.
constexpr std::size_t kMaxBundleEntries = 256;

} // namespace

namespace kelvarine::au {

UInt32 fourCharCodeFromPlistValue(CFTypeRef value) {
    const CFTypeID type = CFGetTypeID(value);
    if (type == CFNumberGetTypeID()) {
        SInt64 v = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &v);
        // Keeps the low 32 bits, so a code stored as a negative number comes out as the same bit
        // pattern: -1 gives 0xFFFFFFFF.
        return static_cast<UInt32>(static_cast<std::uint64_t>(v));
    }
    if (type != CFStringGetTypeID()) {
        return 0;
    }
    auto str = static_cast<CFStringRef>(value);
    const std::string text = kelvarine::cf::toStdString(str);
    for (const auto& named : kNamedTypes) {
        if (text == named.name) {
            return named.code;
        }
    }
    UInt8 bytes[4] = {};
    CFIndex used = 0;
    const CFIndex length = CFStringGetLength(str);
    // With no buffer this call only counts. A loss byte of 0 stops at the first character that
    // MacRoman lacks, so a count equal to the length means that the whole text converts.
    const CFIndex converted = CFStringGetBytes(
        str, CFRangeMake(0, length), kCFStringEncodingMacRoman, 0, false, nullptr, 0, &used);
    if (converted == length && used >= 4) {
        CFStringGetBytes(str, CFRangeMake(0, length), kCFStringEncodingMacRoman, 0, false, bytes, 4,
                         &used);
    } else if (text.size() >= 4) {
        std::memcpy(bytes, text.data(), 4);
    } else {
        // Too short for a code; 0 makes the bundle reader treat the field as missing.
        return 0;
    }
    // The first character goes into the highest byte: "aufx" gives 0x61756678. Characters after
    // the fourth are ignored.
    return (UInt32(bytes[0]) << 24) | (UInt32(bytes[1]) << 16) | (UInt32(bytes[2]) << 8) |
           UInt32(bytes[3]);
}

std::string fourCharCodeText(UInt32 code) {
    std::string text;
    // Goes from the highest byte down and stops at the first zero byte: 0x61756678 gives "aufx",
    // 0x61750000 gives "au", and 0 gives an empty string.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((code >> shift) & 0xFF);
        if (c == 0) {
            break;
        }
        text += c;
    }
    return text;
}

// Succeeds when at least one entry is usable; incomplete entries are skipped without an error. The
// output is emptied first, so after a failure it holds nothing from an earlier call.
bool readBundleComponentEntries(const std::string& bundlePath,
                                std::vector<BundleComponentEntry>& out, std::string& error) {
    out.clear();
    std::string bytes;
    if (!kelvarine::cf::readInfoPlistBytes(bundlePath, bytes)) {
        error = "Cannot read Info.plist";
        return false;
    }
    CFRef<CFDataRef> data(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size())));
    CFErrorRef parseError = nullptr;
    CFRef<CFPropertyListRef> plist(CFPropertyListCreateWithData(
        nullptr, data.get(), kCFPropertyListImmutable, nullptr, &parseError));
    // Takes ownership of the error, so it is released on every return path.
    CFRef<CFErrorRef> errorOwner(parseError);
    if (CFGetTypeID(plist.get()) != CFDictionaryGetTypeID()) {
        CFRef<CFStringRef> text(CFErrorCopyDescription(parseError));
        error = text ? kelvarine::cf::toStdString(text.get()) : "Invalid Info.plist";
        return false;
    }
    auto components = static_cast<CFArrayRef>(
        CFDictionaryGetValue(static_cast<CFDictionaryRef>(plist.get()), CFSTR("AudioComponents")));
    if (CFGetTypeID(components) != CFArrayGetTypeID() || CFArrayGetCount(components) == 0) {
        error = "No AudioComponents in Info.plist (legacy .rsrc-only component)";
        return false;
    }
    const CFIndex count = std::min<CFIndex>(CFArrayGetCount(components), kMaxBundleEntries);
    for (CFIndex i = 0; i < count; ++i) {
        auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(components, i));
        if (CFGetTypeID(entry) != CFDictionaryGetTypeID()) {
            continue;
        }
        BundleComponentEntry e;
        e.desc.componentType =
            fourCharCodeFromPlistValue(CFDictionaryGetValue(entry, CFSTR("type")));
        e.desc.componentSubType =
            fourCharCodeFromPlistValue(CFDictionaryGetValue(entry, CFSTR("subtype")));
        e.desc.componentManufacturer =
            fourCharCodeFromPlistValue(CFDictionaryGetValue(entry, CFSTR("manufacturer")));
        CFTypeRef version = CFDictionaryGetValue(entry, CFSTR("version"));
        // Only numbers are taken as a version, because the conversion would pack a string such as
        // "1.0.0" into the character codes of "1.0.".
        if (CFGetTypeID(version) == CFNumberGetTypeID()) {
            e.version = fourCharCodeFromPlistValue(version);
        }
        e.name = kelvarine::cf::toStdString(CFDictionaryGetValue(entry, CFSTR("name")));
        e.description =
            kelvarine::cf::toStdString(CFDictionaryGetValue(entry, CFSTR("description")));
        e.factoryFunction =
            kelvarine::cf::toStdString(CFDictionaryGetValue(entry, CFSTR("factoryFunction")));
        // Type, subtype and manufacturer must all be nonzero, since zero means "anything" in a
        // search, and without a factory name no instance could be made.
        if (e.desc.componentType != 0 && e.desc.componentSubType != 0 &&
            e.desc.componentManufacturer != 0 && !e.factoryFunction.empty()) {
            // The entry belongs to the property list, which is released on return, so the copy
            // kept for the caller needs its own reference.
            e.rawEntry = CFRef<CFDictionaryRef>::retain(entry);
            out.push_back(std::move(e));
        }
    }
    if (out.empty()) {
        error = "No valid AudioComponents entries with factoryFunction found";
        return false;
    }
    return true;
}

// Can be repeated for the same bundle: known entries return their existing handles. The result
// follows the order of the entries, and is empty with the error set when the list cannot be read.
std::vector<AudioComponent> registerBundleComponents(const std::string& bundlePath,
                                                     std::string& error) {
    std::vector<BundleComponentEntry> entries;
    std::vector<AudioComponent> out;
    if (!readBundleComponentEntries(bundlePath, entries, error)) {
        return out;
    }
    auto& r = registry();
    // Taken only after the property list has been read, so file access does not block other users
    // of the registry.
    std::lock_guard lock(r.mutex);
    for (const auto& e : entries) {
        OpaqueAudioComponent* found = nullptr;
        for (const auto& c : r.components) {
            // All four must agree. A bundle that now reports another version gets a new record
            // beside the old one, whose handles stay valid.
            if (sameDescription(c->desc, e.desc) && c->bundlePath == bundlePath &&
                c->factoryName == e.factoryFunction && c->version == e.version) {
                found = c.get();
                break;
            }
        }
        if (found == nullptr) {
            auto c = std::make_unique<OpaqueAudioComponent>();
            c->desc = e.desc;
            c->name = e.name;
            c->version = e.version;
            // The factory is left unset here; the path and function name are what factoryOf needs
            // to find it later.
            c->bundlePath = bundlePath;
            c->factoryName = e.factoryFunction;
            found = c.get();
            r.components.push_back(std::move(c));
        }
        out.push_back(found);
    }
    return out;
}

// Only the yes or no matters to callers, so the status is dropped.
bool isLiveInstance(AudioComponentInstance instance) {
    OSStatus status = noErr;
    return pluginOf(instance, status) != nullptr;
}

} // namespace kelvarine::au

extern "C" {

// Pass null for the first match, then each result to get the next. With A, B and C registered,
// passing A skips A and tests B first. A handle that is not in the list never starts the search
// and gives null.
AudioComponent AudioComponentFindNext(AudioComponent inComponent,
                                      const AudioComponentDescription* inDesc) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    bool started = inComponent == nullptr;
    for (const auto& c : r.components) {
        if (!started) {
            started = c.get() == inComponent;
            continue;
        }
        if (matches(c->desc, inDesc)) {
            return c.get();
        }
    }
    return nullptr;
}

UInt32 AudioComponentCount(const AudioComponentDescription* inDesc) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    UInt32 n = 0;
    for (const auto& c : r.components) {
        n += matches(c->desc, inDesc) ? 1 : 0;
    }
    return n;
}

// Makes a new string on each call, which the caller must release.
OSStatus AudioComponentCopyName(AudioComponent inComponent, CFStringRef* outName) {
    if (inComponent == nullptr || outName == nullptr) {
        return kAudio_ParamError;
    }
    *outName = kelvarine::cf::makeString(inComponent->name);
    return noErr;
}

// Takes no lock: the description, name and version are filled in before a component joins the list
// and are not changed afterwards.
OSStatus AudioComponentGetDescription(AudioComponent inComponent,
                                      AudioComponentDescription* outDesc) {
    if (inComponent == nullptr || outDesc == nullptr) {
        return kAudio_ParamError;
    }
    *outDesc = inComponent->desc;
    return noErr;
}

OSStatus AudioComponentGetVersion(AudioComponent inComponent, UInt32* outVersion) {
    if (inComponent == nullptr || outVersion == nullptr) {
        return kAudio_ParamError;
    }
    *outVersion = inComponent->version;
    return noErr;
}

// Registering the same description, factory and version again returns the first handle. The name
// is not compared, so the first one stays.
AudioComponent AudioComponentRegister(const AudioComponentDescription* inDesc, CFStringRef inName,
                                      UInt32 inVersion, AudioComponentFactoryFunction inFactory) {
    if (inDesc == nullptr || inFactory == nullptr) {
        return nullptr;
    }
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& c : r.components) {
        if (sameDescription(c->desc, *inDesc) && c->factory.load() == inFactory &&
            c->version == inVersion) {
            return c.get();
        }
    }
    auto c = std::make_unique<OpaqueAudioComponent>();
    c->desc = *inDesc;
    c->name = kelvarine::cf::toStdString(inName);
    c->version = inVersion;
    c->factory.store(inFactory);
    r.components.push_back(std::move(c));
    return r.components.back().get();
}

OSStatus AudioComponentInstanceNew(AudioComponent inComponent,
                                   AudioComponentInstance* outInstance) {
    // Cleared before any check, so that each failure leaves the caller with a null instance.
    if (outInstance != nullptr) {
        *outInstance = nullptr;
    }
    if (inComponent == nullptr || outInstance == nullptr) {
        return kAudio_ParamError;
    }
    AudioComponentFactoryFunction factory = factoryOf(*inComponent);
    if (factory == nullptr) {
        return kAudioUnitErr_FailedInitialization;
    }
    const AudioComponentDescription desc = inComponent->desc;
    // Called without the registry lock, because a factory may itself look up or register
    // components and the mutex cannot be taken twice.
    AudioComponentPlugInInterface* plugin = factory(&desc);
    // Open and Lookup are required. A plug-in lacking either is refused, but is still closed if it
    // can be, so that it can free itself.
    if (plugin == nullptr || plugin->Open == nullptr || plugin->Lookup == nullptr) {
        if (plugin != nullptr && plugin->Close != nullptr) {
            plugin->Close(plugin);
        }
        return kAudioUnitErr_FailedInitialization;
    }
    ComponentInstanceRecord* record;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        r.instances.push_back(std::make_unique<ComponentInstanceRecord>());
        record = r.instances.back().get();
    }
    // Filled in before Open, because the plug-in gets the record as its instance handle and may
    // use it during that call.
    record->component = inComponent;
    record->plugin = plugin;
    const OSStatus status = plugin->Open(plugin, record);
    if (status != noErr) {
        // Marked dead before Close, so the handle that Open saw no longer counts as live. The
        // record itself stays in the list.
        record->magic.store(0, std::memory_order_release);
        if (plugin->Close != nullptr) {
            plugin->Close(plugin);
        }
        record->plugin = nullptr;
        return status;
    }
    *outInstance = record;
    return noErr;
}

OSStatus AudioComponentInstanceDispose(AudioComponentInstance inInstance) {
    OSStatus status = noErr;
    AudioComponentPlugInInterface* plugin = kelvarine::au::pluginOf(inInstance, status);
    if (plugin == nullptr) {
        return status;
    }
    UInt32 live = ComponentInstanceRecord::kLiveMagic;
    // Of two threads disposing the same instance only one can swap the magic, so Close runs once;
    // the other gets badComponentInstance.
    if (!inInstance->magic.compare_exchange_strong(live, 0)) {
        return badComponentInstance;
    }
    // The status of Close is passed on, but the instance is gone even when it reports an error.
    const OSStatus closed = plugin->Close != nullptr ? plugin->Close(plugin) : noErr;
    inInstance->plugin = nullptr;
    return closed;
}

AudioComponent AudioComponentInstanceGetComponent(AudioComponentInstance inInstance) {
    OSStatus status = noErr;
    return kelvarine::au::pluginOf(inInstance, status) != nullptr ? inInstance->component : nullptr;
}

// Asks the plug-in for the selector's function without calling it; a dead instance answers no.
Boolean AudioComponentInstanceCanDo(AudioComponentInstance inInstance, SInt16 inSelectorID) {
    OSStatus status = noErr;
    AudioComponentPlugInInterface* plugin = kelvarine::au::pluginOf(inInstance, status);
    return plugin != nullptr && plugin->Lookup != nullptr &&
           plugin->Lookup(inSelectorID) != nullptr;
}

} // extern "C"
