// Test bundles for the rack: plug-in bundles with crafted executables and Info.plist files,
// laid out in a temporary HOME as the Vault, the user's plug-in folders and custom folders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvarine::test {

// Executable headers.
std::vector<uint8_t> elfHeader(uint8_t elfClass, uint16_t machine);
inline std::vector<uint8_t> intelElf() {
    return elfHeader(2, 62);
}
// A fat header (big-endian on disk unless littleEndian) with one entry per CPU type;
// wide gives the 64-bit fat form with 32-byte entries.
std::vector<uint8_t> fatHeader(const std::vector<uint32_t>& cpuTypes, bool wide = false,
                               bool littleEndian = false);
// A thin 64-bit Mach-O header for the CPU type.
std::vector<uint8_t> thinHeader(uint32_t cpuType, bool bigEndian = false);

inline constexpr uint32_t kCpuX86_64 = 0x01000007;
inline constexpr uint32_t kCpuArm64 = 0x0100000C;

// One Audio Unit "AudioComponents" entry, each value as raw property-list XML
// ("<string>aufx</string>", "<integer>1635083896</integer>"); an empty value is left out.
struct AuPlistEntry {
    std::string type = "<string>aufx</string>";
    std::string subtype = "<string>Gain</string>";
    std::string manufacturer = "<string>Acme</string>";
    std::string name = "<string>Acme: Gain</string>";
    std::string factoryFunction = "<string>AcmeFactory</string>";
};

struct TestBundle {
    std::vector<uint8_t> executable = intelElf();
    std::string executableName; // empty: the bundle's stem
    bool nameExecutableInPlist = true;
    std::string bundleIdentifier = "com.acme.plugin"; // empty: no CFBundleIdentifier
    std::vector<AuPlistEntry> components;             // Audio Unit entries
    bool withManifest = false;                        // one of our own bundles
};

// Writes <path>/Contents/Info.plist and <path>/Contents/MacOS/<executable>.
void writeTestBundle(const std::string& path, const TestBundle& bundle);

// The Info.plist text of a bundle.
std::string infoPlistText(const std::string& stem, const TestBundle& bundle);

// A rack bundle as installed, holding only Contents/Resources/bridge_manifest.json with the
// built KelvarineHost as "hostAppPath" (an empty hostPath leaves the manifest out). Returns
// <folder>/<name>.
std::string makeRackBundle(const std::string& folder, const std::string& name,
                           const std::string& hostPath);

// A child process of this one whose command line holds the text (a host started for a
// plug-in path, say); -1 when there is none.
int childProcessWith(const std::string& text);

// Copies a folder tree (a built fixture bundle, say) to a new place.
void copyTree(const std::string& from, const std::string& to);

} // namespace kelvarine::test
