/*
 * Turns the JSON text of a bundle's manifest into a BridgeManifest. The loader reads the file
 * under a size bound and hands the text to the parser, which fills a local manifest that starts
 * from the struct's defaults and then moves it into the caller's. The small readers pass a field's
 * current value as the fallback, so an absent key or a value of the wrong type leaves that field
 * as it was.
 */
#include "core/bridge_manifest.h"

#include "platform/foundation/files.h"
#include "platform/foundation/json.h"

namespace kelvarine {
namespace {

using nlohmann::json;

const json& member(const json& object, const char* key) {
    // Shared and static because the function returns a reference, which must outlive the call. A
    // found member is a reference into object, so the parsed document has to stay alive while it
    // is used.
    static const json kMissing; // null: every conversion keeps its default
    auto it = object.find(key);
    return it == object.end() ? kMissing : *it;
}

void readText(const json& object, const char* key, std::string& field) {
    field = nsStr(member(object, key), field);
}

void readI32(const json& object, const char* key, int32_t& field) {
    field = foundation::intValue(member(object, key), field);
}

void readU32(const json& object, const char* key, uint32_t& field) {
    field = foundation::unsignedIntValue(member(object, key), field);
}

// Vendor and version are seeded from the manifest before the entry is read: with manifest version
// "2.1", an entry without "version" gets "2.1", while one holding "3.0" keeps its own.
Vst3ClassManifest readClass(const json& entry, const BridgeManifest& manifest) {
    Vst3ClassManifest c;
    c.vendor = manifest.vendor;
    c.version = manifest.version;
    readText(entry, "cid", c.cid);
    readText(entry, "name", c.name);
    readText(entry, "category", c.category);
    readText(entry, "subCategories", c.subCategories);
    readText(entry, "vendor", c.vendor);
    readText(entry, "version", c.version);
    readText(entry, "sdkVersion", c.sdkVersion);
    readI32(entry, "cardinality", c.cardinality);
    readU32(entry, "classFlags", c.classFlags);
    return c;
}

} // namespace

std::string bridgeManifestPath(const std::string& bundlePath) {
    return bundlePath + "/" + kBridgeManifestRelativePath;
}

std::string nsStr(const json& value, const std::string& fallback) {
    return foundation::stringValue(value, fallback);
}

bool parseBridgeManifest(std::string_view text, BridgeManifest& out) {
    std::optional<json> parsed =
        foundation::parseJson(text, {kMaxManifestListEntries, kMaxManifestDepth});
    // Leaves before out is written, so the caller's manifest survives unparsable text or a root
    // such as an array.
    if (!parsed || !parsed->is_object()) {
        return false;
    }
    const json& root = *parsed;

    BridgeManifest m;
    // Texts first, in this order, so that the class defaults see vendor and version.
    readText(root, "format", m.format);
    readText(root, "targetPath", m.targetPath);
    readText(root, "hostAppPath", m.hostAppPath);
    readText(root, "pluginName", m.pluginName);
    readText(root, "vendor", m.vendor);
    readText(root, "version", m.version);
    readText(root, "url", m.url);
    readText(root, "email", m.email);

    const json& classes = member(root, "classes");
    if (classes.is_array()) {
        for (const json& entry : classes) {
            // Entries that are not objects are skipped, so positions can shift: an object, a
            // number and an object give two classes, the third entry at index 1.
            if (entry.is_object()) {
                m.classes.push_back(readClass(entry, m));
            }
        }
    }

    readI32(root, "uniqueId", m.uniqueId);
    readI32(root, "vst2Version", m.vst2Version);
    readI32(root, "numPrograms", m.numPrograms);
    readI32(root, "numParams", m.numParams);
    readI32(root, "numInputs", m.numInputs);
    readI32(root, "numOutputs", m.numOutputs);
    readI32(root, "flags", m.flags);
    readI32(root, "initialDelay", m.initialDelay);
    readI32(root, "category", m.category);
    readU32(root, "auType", m.auType);
    readU32(root, "auSubtype", m.auSubtype);
    readU32(root, "auManufacturer", m.auManufacturer);
    readU32(root, "auVersion", m.auVersion);
    readText(root, "auFactoryFunction", m.auFactoryFunction);
    readText(root, "auDescription", m.auDescription);

    // Replaces out as a whole, even when the result is false for an empty targetPath. The test
    // reads out because m has been moved from.
    out = std::move(m);
    return !out.targetPath.empty();
}

bool loadBridgeManifest(const std::string& bundlePath, BridgeManifest& out) {
    std::string text;
    if (!foundation::readRegularFileBounded(bridgeManifestPath(bundlePath), kMaxBridgeManifestBytes,
                                            text)) {
        return false;
    }
    return parseBridgeManifest(text, out);
}

} // namespace kelvarine
