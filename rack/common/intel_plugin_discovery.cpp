/*
 * Finds Intel-only VST2 and Audio Unit bundles and returns them as a sorted list of records.
 * discoverIntelPlugins scans the vault, then the system and user folders, then the custom ones;
 * for each root scanDirectoryRecursive starts walk, which passes bundles with the right extension
 * to considerBundle. recordsOfBundle does the testing there and also answers
 * discoveryAcceptsBundle for a single path. One DiscoveryRun goes through all the scans and
 * carries the names already taken and the entries still allowed.
 */
#include "rack/common/intel_plugin_discovery.h"

#include "platform/corefoundation/cf_ref.h"
#include "platform/corefoundation/core_foundation.h"
#include "platform/foundation/cocoa_autorelease.h"
#include "rack/common/custom_scan_dirs.h"
#include "rack/common/executable_inspection.h"
#include "rack/common/plugin_folders.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <strings.h>
#include <sys/stat.h>

namespace kelvarine {
namespace {

using cf::CFRef;

char lowerAscii(char c) {
    return char(std::tolower(static_cast<unsigned char>(c)));
}

std::string lowerAscii(std::string text) {
    for (char& c : text) {
        c = lowerAscii(c);
    }
    return text;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Folder listings in the order the file manager's localized case-insensitive comparison
// gives: letters compared without case, ties broken by the bytes.
bool localizedCaseInsensitiveLess(const char* a, const char* b) {
    int c = ::strcasecmp(a, b);
    // The byte comparison gives ties a fixed order: "Synth" and "synth" are equal without case,
    // and their places would otherwise depend on the order readdir gave.
    return c != 0 ? c < 0 : std::strcmp(a, b) < 0;
}

bool localizedCaseInsensitiveLess(const std::string& a, const std::string& b) {
    return localizedCaseInsensitiveLess(a.c_str(), b.c_str());
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool isDotEntry(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// At most limit names of a folder (without "." and ".."), in the order the file system gives.
std::vector<std::string> listFolder(const std::string& folder, std::size_t limit) {
    std::vector<std::string> names;
    DirHandle dir(::opendir(folder.c_str()));
    if (!dir) {
        return names;
    }
    while (names.size() < limit) {
        dirent* e = ::readdir(dir.get());
        if (!e) {
            break;
        }
        if (isDotEntry(e->d_name)) {
            continue;
        }
        names.emplace_back(e->d_name);
    }
    return names;
}

// The first limit names of a folder (without "." and "..") in the order above. Only the smallest
// names are kept while reading, among at most kMaxFolderReadEntries names; cutShort is set when
// the folder holds more than were returned.
std::vector<std::string> listFolderSorted(const std::string& folder, std::size_t limit,
                                          bool& cutShort) {
    std::vector<std::string> kept; // a heap with the largest kept name on top while reading
    DirHandle dir(::opendir(folder.c_str()));
    if (!dir) {
        return kept;
    }
    auto less = [](const std::string& a, const std::string& b) {
        return localizedCaseInsensitiveLess(a, b);
    };
    std::size_t read = 0;
    while (dirent* e = ::readdir(dir.get())) {
        if (isDotEntry(e->d_name)) {
            continue;
        }
        // Set only once a further name has turned up, so a folder holding exactly the limit does
        // not count as cut short. The flag is never cleared here, because the walk of a root
        // shares it across its folders.
        if (read == kMaxFolderReadEntries || kept.size() == limit) {
            cutShort = true;
        }
        if (read == kMaxFolderReadEntries) {
            break;
        }
        ++read;
        if (kept.size() < limit) {
            kept.emplace_back(e->d_name);
            std::push_heap(kept.begin(), kept.end(), less);
        } else if (limit > 0 && localizedCaseInsensitiveLess(e->d_name, kept.front().c_str())) {
            // pop_heap moves the largest kept name to the back, where the smaller newcomer
            // replaces it. With a limit of 2 and the names c, a, b, the heap holds c and a, then b
            // pushes out c, and a and b are returned.
            std::pop_heap(kept.begin(), kept.end(), less);
            kept.back() = e->d_name;
            std::push_heap(kept.begin(), kept.end(), less);
        }
    }
    std::sort_heap(kept.begin(), kept.end(), less);
    return kept;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Contents/Info.plist as a dictionary; null when missing, unreadable or not a dictionary.
CFRef<CFDictionaryRef> readInfoPlist(const std::string& bundle) {
    std::string bytes;
    if (!cf::readInfoPlistBytes(bundle, bytes)) {
        return {};
    }
    CFRef<CFDataRef> data(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size())));
    CFRef<CFPropertyListRef> plist(CFPropertyListCreateWithData(
        nullptr, data.get(), kCFPropertyListImmutable, nullptr, nullptr));
    if (!plist || CFGetTypeID(plist.get()) != CFDictionaryGetTypeID()) {
        return {};
    }
    return CFRef<CFDictionaryRef>(static_cast<CFDictionaryRef>(plist.release()));
}

CFTypeRef valueForKey(CFDictionaryRef dict, const char* key) {
    if (!dict) {
        return nullptr;
    }
    CFRef<CFStringRef> k(cf::makeString(key));
    return CFDictionaryGetValue(dict, k.get());
}

bool isString(CFTypeRef value) {
    return value && CFGetTypeID(value) == CFStringGetTypeID();
}

// The bundle's executable: Contents/MacOS/<CFBundleExecutable> when named and present, else
// the first entry of Contents/MacOS that is not a folder; empty when none.
std::string findExecutable(const std::string& bundle, CFDictionaryRef info) {
    const std::string macos = joinPath(bundle, "Contents/MacOS");
    CFTypeRef named = valueForKey(info, "CFBundleExecutable");
    if (isString(named)) {
        std::string name = cf::toStdString(named);
        if (!name.empty() && pathExists(joinPath(macos, name))) {
            return joinPath(macos, name);
        }
    }
    for (const std::string& name : listFolder(macos, kMaxFolderEntries)) {
        std::string path = joinPath(macos, name);
        if (pathExists(path) && !isDirectory(path)) {
            return path;
        }
    }
    return {};
}

// The second part of a reverse-DNS identifier ("com.acme.synth" gives "acme").
std::string vst2Vendor(CFDictionaryRef info) {
    CFTypeRef id = valueForKey(info, "CFBundleIdentifier");
    if (isString(id)) {
        std::string text = cf::toStdString(id);
        size_t dot = text.find('.');
        if (dot != std::string::npos) {
            // For "com.acme.synth" the dots are at 3 and 8, so 4 characters from index 4 are
            // taken; "com.acme" has no second dot and gives the rest of the text.
            size_t next = text.find('.', dot + 1);
            return text.substr(dot + 1,
                               next == std::string::npos ? std::string::npos : next - dot - 1);
        }
    }
    return "VST2 Plug-In";
}

std::string auClassId(uint32_t type, uint32_t subtype, uint32_t manufacturer) {
    // Three codes of at most 8 hex digits, two underscores and the end mark take 27 bytes. The
    // format writes no leading zeros, so a code of 0x0A becomes "a".
    char buf[40];
    std::snprintf(buf, sizeof buf, "%x_%x_%x", type, subtype, manufacturer);
    return buf;
}

// One record per qualifying "AudioComponents" entry of an Audio Unit bundle.
void appendAuRecords(const std::string& bundle, const std::string& entryName, CFDictionaryRef info,
                     bool isVault, std::vector<DiscoveredIntelPlugin>& out) {
    CFTypeRef list = valueForKey(info, "AudioComponents");
    if (!list || CFGetTypeID(list) != CFArrayGetTypeID()) {
        return;
    }
    auto array = static_cast<CFArrayRef>(list);
    const CFIndex count = CFArrayGetCount(array);
    for (CFIndex i = 0; i < count; ++i) {
        auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(array, i));
        if (!entry || CFGetTypeID(entry) != CFDictionaryGetTypeID()) {
            continue;
        }
        uint32_t type = parseFourCC(valueForKey(entry, "type"));
        uint32_t subtype = parseFourCC(valueForKey(entry, "subtype"));
        uint32_t manufacturer = parseFourCC(valueForKey(entry, "manufacturer"));
        CFTypeRef factory = valueForKey(entry, "factoryFunction");
        if (type == 0 || subtype == 0 || manufacturer == 0 || !isString(factory) ||
            cf::toStdString(factory).empty()) {
            continue;
        }
        CFTypeRef nameValue = valueForKey(entry, "name");
        std::string text = isString(nameValue) ? cf::toStdString(nameValue)
                                               : lastComponentWithoutExtension(entryName);
        DiscoveredIntelPlugin p;
        // Splits at the first ": " only: "Acme: Reverb: Large" has it at 4, giving the vendor
        // "Acme" and the name "Reverb: Large". With no separator, or nothing before it, the vendor
        // becomes "Audio Unit".
        size_t sep = text.find(": ");
        if (sep != std::string::npos) {
            p.vendor = text.substr(0, sep);
            p.name = text.substr(sep + 2);
        } else {
            p.name = text;
        }
        if (p.vendor.empty()) {
            p.vendor = "Audio Unit";
        }
        p.format = "au";
        p.path = bundle;
        p.classId = auClassId(type, subtype, manufacturer);
        p.isVault = isVault;
        out.push_back(std::move(p));
    }
}

// The records of one candidate bundle, before the dedupe test.
std::vector<DiscoveredIntelPlugin> recordsOfBundle(const std::string& bundle,
                                                   const std::string& entryName,
                                                   const std::string& format, bool isVault) {
    std::vector<DiscoveredIntelPlugin> out;
    if (holdsBridgeManifest(bundle)) {
        return out; // one of our own wrappers (or a rack)
    }
    // The dictionary may be null from here on. A VST2 bundle can still get a record, with the
    // fallback vendor and an executable found by listing, whereas an Audio Unit then has no
    // components to name and yields none.
    CFRef<CFDictionaryRef> info = readInfoPlist(bundle);
    if (!inspectExecutableX86Only(findExecutable(bundle, info.get()))) {
        return out;
    }
    if (format == "vst2") {
        DiscoveredIntelPlugin p;
        p.name = lastComponentWithoutExtension(entryName);
        p.vendor = vst2Vendor(info.get());
        p.format = "vst2";
        p.path = bundle;
        p.isVault = isVault;
        out.push_back(std::move(p));
    } else if (format == "au") {
        appendAuRecords(bundle, entryName, info.get(), isVault, out);
    }
    return out;
}

// Notes the bundle's name only once it has records, so an arm64 or unreadable copy does not hide
// an Intel one found later. The key is the format and the lower-cased file name without its
// folder: "Synth.vst" in two roots gives "vst2|synth.vst" twice, and the first found wins.
void considerBundle(const std::string& bundle, const std::string& entryName,
                    const std::string& format, bool isVault, DiscoveryRun& run,
                    std::vector<DiscoveredIntelPlugin>& out) {
    std::vector<DiscoveredIntelPlugin> records =
        recordsOfBundle(bundle, entryName, format, isVault);
    if (records.empty()) {
        return;
    }
    std::string key = format + "|" + lowerAscii(entryName);
    if (!run.seen.insert(std::move(key)).second) {
        return;
    }
    for (DiscoveredIntelPlugin& p : records) {
        out.push_back(std::move(p));
    }
}

// One root's walk: what it looks for, its own entry budget, and whether a bound left
// something out.
struct RootWalk {
    const std::string& extension;
    const std::string& format;
    bool isVault;
    DiscoveryRun& run;
    std::vector<DiscoveredIntelPlugin>& out;
    std::size_t entriesLeft;
    bool cutShort = false;
};

// Goes through a folder in sorted order and into its subfolders, but not into a bundle whose
// extension matches. Each entry visited costs one unit of the budget, plain files too, which
// bounds the work whatever the tree looks like.
void walk(RootWalk& w, const std::string& folder, int depth) {
    // Comes before the budget test so that a root that does not exist is not reported as cut
    // short.
    if (!isDirectory(folder)) {
        return;
    }
    if (w.entriesLeft == 0) {
        w.cutShort = true;
        return;
    }
    const std::vector<std::string> names =
        listFolderSorted(folder, std::min(w.run.entriesPerFolder, w.entriesLeft), w.cutShort);
    for (const std::string& name : names) {
        // Subfolders draw on the same budget, so it can run out between names already listed. With
        // 5 left and 3 names, the first costs 1; if it is a folder with 4 entries, the second name
        // finds 0.
        if (w.entriesLeft == 0) {
            w.cutShort = true;
            return;
        }
        --w.entriesLeft;
        const std::string path = joinPath(folder, name);
        struct stat st {};
        // lstat looks at the entry itself, so links are passed over and cannot lead the walk round
        // in a circle. The root may be a link, since isDirectory follows it.
        if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
            continue;
        }
        if (!equalsIgnoringCase(pathExtension(name), w.extension)) {
            // The root is at depth 0. A folder met at the bound is not entered and what it holds
            // stays unknown, so the root counts as cut short.
            if (depth < kMaxScanDepth) {
                walk(w, path, depth + 1);
            } else {
                w.cutShort = true;
            }
            continue;
        }
        considerBundle(path, name, w.format, w.isVault, w.run, w.out);
    }
}

struct NamedType {
    const char* name;
    uint32_t code;
};

constexpr NamedType kNamedTypes[] = {
    {"kAudioUnitType_Effect", 0x61756678},        // 'aufx'
    {"kAudioUnitType_MusicDevice", 0x61756D75},   // 'aumu'
    {"kAudioUnitType_MusicEffect", 0x61756D66},   // 'aumf'
    {"kAudioUnitType_Generator", 0x6175676E},     // 'augn'
    {"kAudioUnitType_MIDIProcessor", 0x61756D69}, // 'aumi'
};

uint32_t codeFromBytes(const uint8_t* b) {
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

} // namespace

// Accepts a number, one of the constant names in kNamedTypes or a text code, and gives 0 for a
// value it cannot use. appendAuRecords takes 0 as no code and skips the entry.
uint32_t parseFourCC(CFTypeRef value) {
    if (!value) {
        return 0;
    }
    const CFTypeID type = CFGetTypeID(value);
    if (type == CFNumberGetTypeID()) {
        SInt64 v = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &v);
        return uint32_t(uint64_t(v));
    }
    if (type != CFStringGetTypeID()) {
        return 0;
    }
    auto str = static_cast<CFStringRef>(value);
    const std::string text = cf::toStdString(str);
    // Must run before the characters are read as a code, or "kAudioUnitType_Effect" would be taken
    // by its first four letters, 'kAud'.
    for (const NamedType& named : kNamedTypes) {
        if (text == named.name) {
            return named.code;
        }
    }
    // Mac OS Roman when every character has a form there, else UTF-8.
    const CFIndex length = CFStringGetLength(str);
    CFIndex used = 0;
    // With no buffer the call only counts: it returns the characters converted and sets used to
    // the bytes needed. A loss byte of 0 stops it at the first character that Mac OS Roman lacks,
    // so the result then falls short of length.
    if (CFStringGetBytes(str, CFRangeMake(0, length), kCFStringEncodingMacRoman, 0, false, nullptr,
                         0, &used) == length) {
        if (used < 4) {
            return 0;
        }
        uint8_t bytes[4] = {};
        // Writes at most four bytes, so a longer text is cut to its first four. "Acmé" becomes 41
        // 63 6D 8E here, while UTF-8 would need five bytes.
        CFStringGetBytes(str, CFRangeMake(0, length), kCFStringEncodingMacRoman, 0, false, bytes, 4,
                         &used);
        return codeFromBytes(bytes);
    }
    if (text.size() < 4) {
        return 0;
    }
    return codeFromBytes(reinterpret_cast<const uint8_t*>(text.data()));
}

std::string bundleExtensionForFormat(const std::string& format) {
    if (format == "vst2") {
        return "vst";
    }
    if (format == "au") {
        return "component";
    }
    return {};
}

bool discoveryAcceptsBundle(const std::string& bundlePath, const std::string& format) {
    const std::string extension = bundleExtensionForFormat(format);
    if (extension.empty() || !isDirectory(bundlePath) ||
        !equalsIgnoringCase(pathExtension(bundlePath), extension)) {
        return false;
    }
    // Applies the same bundle test as a scan, but without the dedupe or the budget. The vault flag
    // only labels the records, which are thrown away, so its value does not matter.
    return !recordsOfBundle(bundlePath, lastPathComponent(bundlePath), format, false).empty();
}

const char* discoverySourceLabel(const DiscoveredIntelPlugin& plugin) {
    return plugin.isVault ? "Vault (x86_64)" : "System (x86_64)";
}

void scanDirectoryRecursive(const std::string& folder, const std::string& extension,
                            const std::string& format, bool isVault, DiscoveryRun& run,
                            std::vector<DiscoveredIntelPlugin>& out) {
    // The walk gets the smaller of the two allowances, and what it spent is taken off the run's:
    // of a budget of 1000 with 400 left, 600 are charged. A root reached with nothing left is
    // still walked, which marks it as cut short if it exists.
    const std::size_t budget = std::min(run.entriesPerRoot, run.entriesLeftInRun);
    RootWalk w{extension, format, isVault, run, out, budget};
    walk(w, folder, 0);
    run.entriesLeftInRun -= budget - w.entriesLeft;
    std::vector<std::string>& cut = run.cutShortRoots;
    // A custom folder of format "all" is scanned twice, once for each format, but is listed once.
    if (w.cutShort && std::find(cut.begin(), cut.end(), folder) == cut.end()) {
        cut.push_back(folder);
    }
}

std::vector<DiscoveredIntelPlugin> discoverIntelPlugins(std::vector<std::string>* cutShortRoots) {
    cocoa::AutoreleaseScope pool;
    std::vector<DiscoveredIntelPlugin> out;
    DiscoveryRun run;
    // The vault comes first so that, for a bundle name found in several roots, the vault's copy is
    // the one kept.
    scanDirectoryRecursive(vaultVst2Folder(), "vst", "vst2", true, run, out);
    scanDirectoryRecursive(vaultAuFolder(), "component", "au", true, run, out);
    scanDirectoryRecursive(kSystemVst2Folder, "vst", "vst2", false, run, out);
    scanDirectoryRecursive(userVst2Folder(), "vst", "vst2", false, run, out);
    scanDirectoryRecursive(kSystemComponentsFolder, "component", "au", false, run, out);
    scanDirectoryRecursive(userComponentsFolder(), "component", "au", false, run, out);
    for (const CustomDirConfigEntry& dir : loadCustomScanDirs()) {
        if (dir.format == "vst2" || dir.format == "all") {
            scanDirectoryRecursive(dir.path, "vst", "vst2", false, run, out);
        }
        if (dir.format == "au" || dir.format == "all") {
            scanDirectoryRecursive(dir.path, "component", "au", false, run, out);
        }
    }
    // Names that differ only in case tie here and go by format, "au" before "vst2"; the stable
    // sort leaves full ties in the order they were found.
    std::stable_sort(out.begin(), out.end(),
                     [](const DiscoveredIntelPlugin& a, const DiscoveredIntelPlugin& b) {
                         int c = ::strcasecmp(a.name.c_str(), b.name.c_str());
                         if (c != 0) {
                             return c < 0;
                         }
                         return a.format < b.format;
                     });
    if (cutShortRoots) {
        *cutShortRoots = std::move(run.cutShortRoots);
    }
    return out;
}

} // namespace kelvarine
