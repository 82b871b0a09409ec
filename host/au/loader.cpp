// Audio Unit bundle loading: the component list of a bundle's Info.plist, four-character
// codes, choosing a component by class id, and registering and opening one component.
#include "host/au/loader.h"

#include "platform/corefoundation/cf_error.h"
#include "platform/corefoundation/cf_string.h"
#include "platform/corefoundation/cf_url.h"

#include <cstdlib>

namespace kelvarine {
namespace {

// One hexadecimal number as "%x" reads it (leading blanks, a sign and "0x" allowed);
// false when no digit is there.
bool readHex(const char*& p, UInt32& out) {
    // strtoull leaves end at p when it finds no digits, which is the only failure reported here.
    // On success p moves past the number, so the caller can go on from there.
    char* end = nullptr;
    const unsigned long long value = std::strtoull(p, &end, 16);
    if (end == p) {
        return false;
    }
    // Keeps the low 32 bits, so an overlong number is not rejected: 123456789 in hexadecimal
    // becomes 23456789.
    out = UInt32(value);
    p = end;
    return true;
}

// "%x_%x_%x": type, subtype and manufacturer; what follows the third number is ignored.
bool parseClassId(const std::string& classId, AudioComponentDescription& desc) {
    const char* p = classId.c_str();
    UInt32 codes[3] = {};
    // For "1_2_3" each pass reads one number and the later ones first step over an underscore.
    // "1_2" fails on the third pass, because the terminating zero stands where the underscore
    // should be.
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (*p != '_') {
                return false;
            }
            ++p;
        }
        if (!readHex(p, codes[i])) {
            return false;
        }
    }
    // Written only once all three numbers are read, so a failed parse leaves desc as it was.
    desc.componentType = codes[0];
    desc.componentSubType = codes[1];
    desc.componentManufacturer = codes[2];
    return true;
}

std::string describeLoadError(CFErrorRef error) {
    if (error == nullptr) {
        return "CFBundleLoadExecutable failed";
    }
    // The copied description is owned by this function, and the reference wrapper releases it
    // after the text has been taken out.
    cf::CFRef<CFStringRef> text(CFErrorCopyDescription(error));
    return cf::toStdString(text.get());
}

} // namespace

UInt32 parseOSTypeField(CFTypeRef value) {
    if (value == nullptr) {
        return 0;
    }
    return au::fourCharCodeFromPlistValue(value);
}

bool loadAuEntriesFromPlist(const std::string& bundlePath, std::vector<AuComponentEntry>& out,
                            std::string& error) {
    // Cleared before anything can fail, so a false return never leaves entries of an earlier
    // bundle in out.
    out.clear();
    std::vector<au::BundleComponentEntry> entries;
    if (!au::readBundleComponentEntries(bundlePath, entries, error)) {
        return false;
    }
    out.reserve(entries.size());
    for (auto& e : entries) {
        AuComponentEntry entry;
        entry.desc = e.desc;
        // Flags and mask are forced to zero, leaving the type, subtype and manufacturer as the
        // only parts of the description that carry anything into the registration.
        entry.desc.componentFlags = 0;
        entry.desc.componentFlagsMask = 0;
        entry.version = e.version;
        entry.name = std::move(e.name);
        entry.description = std::move(e.description);
        entry.factoryFunction = std::move(e.factoryFunction);
        entry.rawEntry = std::move(e.rawEntry);
        out.push_back(std::move(entry));
    }
    return true;
}

bool instantiateAuFromBundle(const std::string& bundlePath, const AuComponentEntry& entry,
                             CFBundleRef& outBundle, AudioComponent& outComponent,
                             AudioUnit& outUnit, std::string& error) {
    // Set to null up front and filled only at the very end, so on each failure the caller sees
    // three nulls and has nothing to release.
    outBundle = nullptr;
    outComponent = nullptr;
    outUnit = nullptr;
    cf::CFRef<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bundlePath.data()),
        CFIndex(bundlePath.size()), true));
    if (!url) {
        error = "Invalid bundle URL";
        return false;
    }
    // Released on every failure from here on; the executable, once loaded, stays loaded.
    cf::CFRef<CFBundleRef> bundle(CFBundleCreate(kCFAllocatorDefault, url.get()));
    if (!bundle) {
        error = "CFBundleCreate failed";
        return false;
    }
    cf::CFRef<CFErrorRef> loadError;
    // The executable has to be loaded before the factory is looked up, since the function pointer
    // must point into code that is present in this process.
    if (!CFBundleLoadExecutableAndReturnError(bundle.get(), loadError.put())) {
        error = describeLoadError(loadError.get());
        return false;
    }
    cf::CFRef<CFStringRef> factoryName(cf::makeString(entry.factoryFunction));
    auto factory = reinterpret_cast<AudioComponentFactoryFunction>(
        CFBundleGetFunctionPointerForName(bundle.get(), factoryName.get()));
    if (factory == nullptr) {
        error = "Factory function not found: " + entry.factoryFunction;
        return false;
    }
    cf::CFRef<CFStringRef> name(cf::makeString(entry.name));
    // Registration makes the factory known to this process under the entry's codes, which lets
    // AudioComponentInstanceNew open a unit that is not installed on the system.
    AudioComponent component =
        AudioComponentRegister(&entry.desc, name.get(), entry.version, factory);
    if (component == nullptr) {
        error = "AudioComponentRegister failed";
        return false;
    }
    AudioUnit unit = nullptr;
    const OSStatus status = AudioComponentInstanceNew(component, &unit);
    if (status != noErr || unit == nullptr) {
        error = "AudioComponentInstanceNew failed: " + std::to_string(status);
        return false;
    }
    // Gives up the wrapper's reference without releasing it, so the caller now owns it. Nothing
    // after this point can fail.
    outBundle = bundle.release();
    outComponent = component;
    outUnit = unit;
    return true;
}

const AuComponentEntry& chooseAuEntry(const std::vector<AuComponentEntry>& entries,
                                      const std::string& classId) {
    // The result refers to an element of entries, so it is valid only as long as that vector lives
    // and is not changed. Flags and version take no part in the comparison.
    AudioComponentDescription wanted{};
    if (!classId.empty() && parseClassId(classId, wanted)) {
        for (const auto& e : entries) {
            if (e.desc.componentType == wanted.componentType &&
                e.desc.componentSubType == wanted.componentSubType &&
                e.desc.componentManufacturer == wanted.componentManufacturer) {
                return e;
            }
        }
    }
    return entries.front();
}

std::string auCodeText(UInt32 code) {
    const std::string bytes = au::fourCharCodeText(code);
    const auto* data = reinterpret_cast<const UInt8*>(bytes.data());
    cf::CFRef<CFStringRef> text(CFStringCreateWithBytes(
        kCFAllocatorDefault, data, CFIndex(bytes.size()), kCFStringEncodingUTF8, false));
    if (!text) {
        text.reset(CFStringCreateWithBytes(kCFAllocatorDefault, data, CFIndex(bytes.size()),
                                           kCFStringEncodingMacRoman, false));
    }
    return cf::toStdString(text.get());
}

} // namespace kelvarine
