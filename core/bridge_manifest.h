// The bridge manifest of a wrapper or rack bundle ("Contents/Resources/bridge_manifest.json"):
// which Intel plug-in a wrapper stands for, the identity it shows the DAW, and the host to use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarine {

// One VST 3 class the wrapper offers.
struct Vst3ClassManifest {
    std::string cid; // 32 hexadecimal digits
    std::string name;
    std::string category = "Audio Module Class";
    std::string subCategories;
    std::string vendor;  // default: the manifest's vendor
    std::string version; // default: the manifest's version
    std::string sdkVersion = "VST 3.7.0";
    int32_t cardinality = 0x7FFFFFFF;
    uint32_t classFlags = 0;
};

struct BridgeManifest {
    std::string format;
    std::string targetPath; // the Intel plug-in; required for a valid manifest
    std::string hostAppPath;
    std::string pluginName;
    std::string vendor;
    std::string version;
    std::string url;
    std::string email;
    std::vector<Vst3ClassManifest> classes;
    // VST 2
    int32_t uniqueId = 0;
    int32_t vst2Version = 0;
    int32_t numPrograms = 0;
    int32_t numParams = 0;
    int32_t numInputs = 2;
    int32_t numOutputs = 2;
    int32_t flags = 0;
    int32_t initialDelay = 0;
    int32_t category = 0;
    // Audio Unit (four-character codes as numbers)
    uint32_t auType = 0;
    uint32_t auSubtype = 0;
    uint32_t auManufacturer = 0;
    uint32_t auVersion = 0;
    std::string auFactoryFunction;
    std::string auDescription;
};

inline constexpr char kBridgeManifestRelativePath[] = "Contents/Resources/bridge_manifest.json";

// Bounds no manifest the back end writes comes near (a few kilobytes, a class list of at most
// a few hundred entries): a larger file is unreadable, and every JSON array or object in it
// keeps only its first kMaxManifestListEntries members (so "classes" holds at most that many).
inline constexpr std::size_t kMaxBridgeManifestBytes = 4u << 20;
inline constexpr std::size_t kMaxManifestListEntries = 4096;
inline constexpr std::size_t kMaxManifestDepth = 32;

// <bundlePath>/Contents/Resources/bridge_manifest.json
std::string bridgeManifestPath(const std::string& bundlePath);

// Reads the bundle's manifest. A missing or unreadable file (not a regular file, or larger
// than kMaxBridgeManifestBytes), or one that does not hold a JSON
// object, returns false and leaves out untouched. Otherwise out is reset to the defaults and
// filled (values of the wrong type keep their defaults), and the result is whether
// targetPath is not empty.
bool loadBridgeManifest(const std::string& bundlePath, BridgeManifest& out);

// The same from the file's text (what loadBridgeManifest does after reading the file).
bool parseBridgeManifest(std::string_view text, BridgeManifest& out);

// The value's UTF-8 text when it is a string, else fallback.
std::string nsStr(const nlohmann::json& value, const std::string& fallback);

} // namespace kelvarine
