/*
 * Builds executable headers as byte vectors and writes them, with a matching Info.plist and
 * optional manifest, into bundle folders on disk. The headers hold only identifying fields and
 * zeros, so they can be inspected but not run. Two further helpers work on real things: one
 * searches /proc for a child process, the other copies folder trees.
 */
#include "tests/rack/support/rack_bundles.h"

#include "tests/support/test_support.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace kelvarine::test {
namespace {

void putBe32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void putLe32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 24));
}

// "/a/Gain.vst" gives "Gain". Without a slash, npos + 1 wraps to 0 and the whole text is the name;
// without a dot, nothing is cut.
std::string stemOf(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    return name.substr(0, name.find_last_of('.'));
}

} // namespace

// 64 bytes is the size of a 64-bit ELF header. The machine is stored low byte first, so 62 becomes
// 3E 00.
std::vector<uint8_t> elfHeader(uint8_t elfClass, uint16_t machine) {
    std::vector<uint8_t> h(64, 0);
    h[0] = 0x7F;
    h[1] = 'E';
    h[2] = 'L';
    h[3] = 'F';
    h[4] = elfClass;
    h[5] = 1; // little-endian
    h[6] = 1;
    h[16] = 3; // shared object
    h[18] = uint8_t(machine);
    h[19] = uint8_t(machine >> 8);
    return h;
}

// Slice offsets and sizes stay zero, and no slice data follows. Two CPU types in the narrow form
// give 8 + 2 * 20 = 48 bytes.
std::vector<uint8_t> fatHeader(const std::vector<uint32_t>& cpuTypes, bool wide,
                               bool littleEndian) {
    std::vector<uint8_t> h;
    auto put = [&](uint32_t v) { littleEndian ? putLe32(h, v) : putBe32(h, v); };
    put(wide ? 0xCAFEBABF : 0xCAFEBABE);
    put(uint32_t(cpuTypes.size()));
    for (uint32_t cpu : cpuTypes) {
        put(cpu);
        // Starts at 1 because the CPU type is already the entry's first word: 5 words make 20
        // bytes, 8 make 32.
        for (int i = 1; i < (wide ? 8 : 5); ++i) {
            put(0);
        }
    }
    return h;
}

std::vector<uint8_t> thinHeader(uint32_t cpuType, bool bigEndian) {
    std::vector<uint8_t> h;
    if (bigEndian) {
        putBe32(h, 0xFEEDFACF);
        putBe32(h, cpuType);
    } else {
        putLe32(h, 0xFEEDFACF);
        putLe32(h, cpuType);
    }
    // Pads the two words written so far to the 32 bytes of a 64-bit Mach-O header.
    h.resize(32, 0);
    return h;
}

// Strings are inserted without XML escaping, so callers must pass text that is already valid
// inside an element.
std::string infoPlistText(const std::string& stem, const TestBundle& bundle) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<plist version=\"1.0\"><dict>\n";
    if (bundle.nameExecutableInPlist) {
        text += "<key>CFBundleExecutable</key><string>" +
                (bundle.executableName.empty() ? stem : bundle.executableName) + "</string>\n";
    }
    if (!bundle.bundleIdentifier.empty()) {
        text += "<key>CFBundleIdentifier</key><string>" + bundle.bundleIdentifier + "</string>\n";
    }
    if (!bundle.components.empty()) {
        text += "<key>AudioComponents</key><array>\n";
        for (const AuPlistEntry& e : bundle.components) {
            text += "<dict>";
            auto add = [&](const char* key, const std::string& value) {
                // An empty value drops the key as well, which gives an entry that lacks the field
                // rather than one with an empty field.
                if (!value.empty()) {
                    text += std::string("<key>") + key + "</key>" + value;
                }
            };
            add("type", e.type);
            add("subtype", e.subtype);
            add("manufacturer", e.manufacturer);
            add("name", e.name);
            add("factoryFunction", e.factoryFunction);
            text += "</dict>\n";
        }
        text += "</array>\n";
    }
    text += "</dict></plist>\n";
    return text;
}

void writeTestBundle(const std::string& path, const TestBundle& bundle) {
    const std::string stem = stemOf(path);
    makeDirs(path + "/Contents/MacOS");
    writeFileText(path + "/Contents/Info.plist", infoPlistText(stem, bundle));
    // Uses the same fallback to the stem as infoPlistText, so the file and CFBundleExecutable
    // agree. The file is written even when the plist does not name it.
    const std::string exe =
        path + "/Contents/MacOS/" + (bundle.executableName.empty() ? stem : bundle.executableName);
    // The temporary stream closes at the end of this statement, so its buffer is flushed before
    // the function goes on.
    std::ofstream(exe, std::ios::binary)
        .write(reinterpret_cast<const char*>(bundle.executable.data()),
               std::streamsize(bundle.executable.size()));
    if (bundle.withManifest) {
        makeDirs(path + "/Contents/Resources");
        writeFileText(path + "/Contents/Resources/bridge_manifest.json", "{\"hostAppPath\": \"\"}");
    }
}

std::string makeRackBundle(const std::string& folder, const std::string& name,
                           const std::string& hostPath) {
    const std::string bundle = folder + "/" + name;
    makeDirs(bundle + "/Contents/Resources");
    if (!hostPath.empty()) {
        writeFileText(bundle + "/Contents/Resources/bridge_manifest.json",
                      "{\"hostAppPath\": \"" + hostPath + "\"}\n");
    }
    return bundle;
}

int childProcessWith(const std::string& text) {
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string status = readFileText(entry.path().string() + "/status");
        const auto at = status.find("\nPPid:\t");
        // The 7 skips "\nPPid:\t". Comparing the newline too keeps parent 12 from matching 123.
        if (at == std::string::npos || status.compare(at + 7, self.size() + 1, self + "\n") != 0) {
            continue;
        }
        std::string cmd = readFileText(entry.path().string() + "/cmdline");
        // /proc separates arguments with zero bytes; as spaces, the searched text may span several
        // arguments.
        for (char& c : cmd) {
            if (c == '\0') {
                c = ' ';
            }
        }
        if (cmd.find(text) != std::string::npos) {
            return std::stoi(name);
        }
    }
    return -1;
}

// Only the parent is created first, so the contents of from land directly in to. With no overwrite
// option, a file already there makes the copy throw.
void copyTree(const std::string& from, const std::string& to) {
    std::filesystem::create_directories(std::filesystem::path(to).parent_path());
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

} // namespace kelvarine::test
