// The Audio Unit bundle scanner ("--scan-au"): opens every component of a bundle once and
// prints one JSON report with its codes, names, element counts, parameter count, Cocoa view
// and list entry.
#include "host/au/scanner.h"

#include "host/au/loader.h"
#include "host/au/properties.h"
#include "host/common/scan_process.h"
#include "platform/corefoundation/cf_json.h"
#include "platform/foundation/cocoa_autorelease.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace kelvarine {
namespace {

using Json = nlohmann::ordered_json;

// Texts that are not valid UTF-8 (a path, a loader message) become U+FFFD, so the report is
// always written.
void printReport(const Json& report) {
    const std::string text = report.dump(2, ' ', false, Json::error_handler_t::replace);
    writeScanReport(text + "\n");
}

int fail(const std::string& error) {
    printReport(Json{{"ok", false}, {"error", error}});
    return 1;
}

// As the unit gives it (0 when it cannot be read), not cut to the host's bound.
UInt32 elementCount(AudioUnit unit, AudioUnitScope scope) {
    UInt32 count = 0;
    getAuProperty(unit, kAudioUnitProperty_ElementCount, scope, 0, count);
    return count;
}

UInt32 parameterCount(AudioUnit unit) {
    UInt32 size = 0;
    Boolean writable = false;
    if (AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0,
                                 &size, &writable) != noErr) {
        return 0;
    }
    return size / sizeof(AudioUnitParameterID);
}

Json componentObject(const AuComponentEntry& e, UInt32 inBuses, UInt32 outBuses, UInt32 numParams,
                     bool cocoaUI) {
    Json raw = Json::object();
    if (e.rawEntry) {
        raw = Json(cf::propertyListToJson(e.rawEntry.get()));
    }
    if (!raw.is_object()) {
        raw = Json::object();
    }
    return Json{
        {"type", e.desc.componentType},
        {"subtype", e.desc.componentSubType},
        {"manufacturer", e.desc.componentManufacturer},
        {"typeStr", auCodeText(e.desc.componentType)},
        {"subtypeStr", auCodeText(e.desc.componentSubType)},
        {"manufacturerStr", auCodeText(e.desc.componentManufacturer)},
        {"version", e.version},
        {"name", e.name},
        {"description", e.description},
        {"factoryFunction", e.factoryFunction},
        {"inBuses", inBuses},
        {"outBuses", outBuses},
        {"numParams", numParams},
        {"hasCocoaUI", cocoaUI},
        {"rawEntry", std::move(raw)},
    };
}

} // namespace

int scanAuBundle(const std::string& bundlePath) {
    cocoa::AutoreleaseScope pool;
    std::vector<AuComponentEntry> entries;
    std::string error;
    if (!loadAuEntriesFromPlist(bundlePath, entries, error)) {
        return fail(error);
    }
    Json components = Json::array();
    for (const auto& entry : entries) {
        CFBundleRef bundle = nullptr;
        AudioComponent component = nullptr;
        AudioUnit unit = nullptr;
        if (!instantiateAuFromBundle(bundlePath, entry, bundle, component, unit, error)) {
            return fail(error);
        }
        const UInt32 inBuses = elementCount(unit, kAudioUnitScope_Input);
        const UInt32 outBuses = elementCount(unit, kAudioUnitScope_Output);
        const bool cocoaUI = hasCocoaView(unit);
        const UInt32 numParams = parameterCount(unit);
        AudioComponentInstanceDispose(unit);
        CFRelease(bundle);
        components.push_back(componentObject(entry, inBuses, outBuses, numParams, cocoaUI));
    }
    printReport(Json{{"ok", true},
                     {"format", "au"},
                     {"path", bundlePath},
                     {"components", std::move(components)}});
    return 0;
}

} // namespace kelvarine
