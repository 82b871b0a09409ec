// CoreFoundation bundles: Info.plist, executable path rules and loading with the dynamic
// loader (never unloaded).
#include "platform/corefoundation/cf_bundle.h"

#include "platform/corefoundation/cf_data.h"
#include "platform/corefoundation/cf_object.h"
#include "platform/corefoundation/cf_property_list.h"
#include "platform/corefoundation/cf_ref.h"
#include "platform/foundation/files.h"

#include <dlfcn.h>
#include <limits.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using kelvarine::cf::castTo;
using kelvarine::cf::CFRef;
using kelvarine::cf::toRef;

// Represents a plug-in or application folder, or a single shared object, as a reference-counted
// object and loads its code on request. makeBundle settles the path, URL, info dictionary and
// executable path once at creation; afterwards the handle and the loaded flag are what changes,
// and both are used under the mutex. Symbol lookups pass through symbolFor, which loads on demand
// with loadLocked, the same step the explicit load functions take. Unloading clears the flag and
// leaves the image alone, so symbol pointers already handed out stay valid.
struct __CFBundle : kelvarine::cf::Object {
    __CFBundle() : Object(kCFRuntimeTypeBundle) {}
    // Drops the two references the bundle took over in makeBundle. The handle is deliberately not
    // closed here, so loaded code outlives the bundle object.
    ~__CFBundle() override {
        CFRelease(url);
        CFRelease(info);
    }
    std::string describe() const override { return "CFBundle <" + path + ">"; }

    std::string path;       // absolute, normalised
    std::string executable; // the executable's path by the rules, empty when there is none
    CFURLRef url = nullptr;
    // Owned by the bundle and handed out without an extra reference by CFBundleGetInfoDictionary.
    CFDictionaryRef info = nullptr;
    // Guards handle and loaded. The other fields are not changed after makeBundle and are read
    // without it.
    std::mutex mutex;
    void* handle = nullptr; // kept for the life of the process once opened
    // Can be false while handle is still set, namely after CFBundleUnloadExecutable.
    bool loaded = false;
};

bool kelvarine::cf::readInfoPlistBytes(const std::string& bundlePath, std::string& out) {
    return kelvarine::foundation::readRegularFileBounded(bundlePath + "/Contents/Info.plist",
                                                         kMaxInfoPlistBytes, out);
}

namespace {

// Two codes let a caller tell an executable that is not there from one the dynamic loader refused.
const int kNoSuchFileError = 4;
const int kExecutableLoadError = 3587;

__CFBundle* bundleOf(CFTypeRef ref) {
    return castTo<__CFBundle>(ref, kCFRuntimeTypeBundle);
}

// stat follows symbolic links, so a link to a regular file counts as one, while a dangling link or
// a missing path gives false.
bool isRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Cuts the last extension from the last path component: "/p/Foo.bar.vst3" gives "Foo.bar". A
// leading dot does not start an extension, so ".hidden" stays whole.
std::string stemOf(const std::string& path) {
    const std::string name = lastComponent(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

CFDictionaryRef emptyDictionary() {
    return CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                              &kCFTypeDictionaryValueCallBacks);
}

// Contents/Info.plist as a dictionary; an empty one when it is missing, unreadable or not a
// dictionary.
CFDictionaryRef readInfoPlist(const std::string& bundlePath) {
    std::string bytes;
    if (!kelvarine::cf::readInfoPlistBytes(bundlePath, bytes)) {
        return emptyDictionary();
    }
    CFRef<CFDataRef> data(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size())));
    CFPropertyListRef plist = CFPropertyListCreateWithData(
        nullptr, data.get(), kCFPropertyListImmutable, nullptr, nullptr);
    // The parsed object is an owned reference, so a root of another type has to be released before
    // the empty dictionary takes its place.
    if (CFGetTypeID(plist) != kCFRuntimeTypeDictionary) {
        CFRelease(plist);
        return emptyDictionary();
    }
    return static_cast<CFDictionaryRef>(plist);
}

// Builds the path without checking that the result exists; loadLocked and
// CFBundleCopyExecutableURL do that later. For "/p/Foo.vst3" it gives
// "/p/Foo.vst3/Contents/x86_64-linux/Foo.so" and never looks at the info dictionary.
std::string executablePathFor(const std::string& path, CFDictionaryRef info) {
    if (isRegularFile(path)) {
        return path;
    }
    const std::string stem = stemOf(path);
    if (path.ends_with(".vst3")) {
        return path + "/Contents/x86_64-linux/" + stem + ".so";
    }
    const std::string named =
        kelvarine::cf::toStdString(CFDictionaryGetValue(info, kCFBundleExecutableKey));
    // A name that would leave Contents/MacOS is not used.
    if (!named.empty() && named.find('/') == std::string::npos && named != "." && named != "..") {
        return path + "/Contents/MacOS/" + named;
    }
    return path + "/Contents/MacOS/" + stem;
}

CFURLRef fileURL(const std::string& path, bool isDirectory) {
    CFRef<CFStringRef> text(kelvarine::cf::makeString(path));
    return CFURLCreateWithFileSystemPath(nullptr, text.get(), kCFURLPOSIXPathStyle, isDirectory);
}

// Does not require the path to exist: a missing folder would become a bundle with an empty info
// dictionary, which is why CFBundleCreate checks first. The caller owns the new reference.
CFBundleRef makeBundle(const std::string& rawPath) {
    CFRef<CFURLRef> url(fileURL(rawPath, !isRegularFile(rawPath)));
    if (!url) {
        return nullptr;
    }
    CFRef<CFStringRef> normalized(CFURLCopyFileSystemPath(url.get(), kCFURLPOSIXPathStyle));
    auto* bundle = new __CFBundle();
    bundle->path = kelvarine::cf::toStdString(normalized.get());
    // Hands the URL reference over to the bundle, whose destructor releases it.
    bundle->url = url.release();
    const bool plainFile = isRegularFile(bundle->path);
    // A plain file has no Contents folder to read. The dictionary must be set before the next
    // step, which looks up the executable's name in it.
    bundle->info = plainFile ? emptyDictionary() : readInfoPlist(bundle->path);
    bundle->executable = executablePathFor(bundle->path, bundle->info);
    return toRef<CFBundleRef>(bundle);
}

// The caller must hold b.mutex. The mutex is not recursive, so nothing called from here may use a
// bundle function that locks the same bundle. Returns true at once when already loaded; a failure
// leaves the state unchanged, so a later call tries again.
bool loadLocked(__CFBundle& b, CFErrorRef* error) {
    if (b.loaded) {
        return true;
    }
    const std::string name = stemOf(b.path);
    if (b.executable.empty() || !isRegularFile(b.executable)) {
        if (error != nullptr) {
            *error = kelvarine::cf::makeError(
                kNoSuchFileError,
                "The bundle \u201c" + name +
                    "\u201d couldn\u2019t be loaded because its executable couldn\u2019t be "
                    "located.",
                b.executable);
        }
        return false;
    }
    // Clears any older loader error, so the text read after a failed dlopen belongs to this call.
    dlerror();
    // RTLD_NOW makes unresolved functions fail here instead of at their first call, and RTLD_LOCAL
    // keeps one image's symbols from satisfying those of images loaded later.
    void* handle = dlopen(b.executable.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        if (error != nullptr) {
            const std::string reason = why ? why : "unknown loader error";
            *error = kelvarine::cf::makeError(
                kExecutableLoadError,
                "The bundle \u201c" + name + "\u201d couldn\u2019t be loaded. (" + reason + ")",
                reason);
        }
        return false;
    }
    b.handle = handle;
    b.loaded = true;
    return true;
}

void* symbolFor(CFBundleRef bundle, CFStringRef name) {
    auto* b = bundleOf(bundle);
    if (b == nullptr || CFGetTypeID(name) != kCFRuntimeTypeString) {
        return nullptr;
    }
    // Held through dlsym as well, because the lookup reads the handle that loadLocked sets.
    std::lock_guard lock(b->mutex);
    if (!loadLocked(*b, nullptr)) {
        return nullptr;
    }
    return dlsym(b->handle, kelvarine::cf::toStdString(name).c_str());
}

} // namespace

extern "C" {

const CFStringRef kCFBundleInfoDictionaryVersionKey = CFSTR("CFBundleInfoDictionaryVersion");
const CFStringRef kCFBundleExecutableKey = CFSTR("CFBundleExecutable");
const CFStringRef kCFBundleIdentifierKey = CFSTR("CFBundleIdentifier");
const CFStringRef kCFBundleVersionKey = CFSTR("CFBundleVersion");
const CFStringRef kCFBundleNameKey = CFSTR("CFBundleName");

CFTypeID CFBundleGetTypeID(void) {
    return kCFRuntimeTypeBundle;
}

CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL) {
    CFRef<CFStringRef> path(CFURLCopyFileSystemPath(bundleURL, kCFURLPOSIXPathStyle));
    if (!path) {
        return nullptr;
    }
    const std::string text = kelvarine::cf::toStdString(path.get());
    // Needed because makeBundle would accept a path where nothing exists.
    if (!exists(text)) {
        return nullptr;
    }
    return makeBundle(text);
}

CFBundleRef CFBundleGetMainBundle(void) {
    // Built once, on the first call, and kept for the rest of the process. Callers share this one
    // reference and must not release it.
    static CFBundleRef main = [] {
        char exe[PATH_MAX];
        // readlink adds no terminating null, so the string below takes its length from n.
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        std::string path = n > 0 ? std::string(exe, std::size_t(n)) : std::string("/");
        const auto macos = path.rfind(".app/Contents/MacOS/");
        if (macos != std::string::npos) {
            // The 4 keeps ".app" itself: in "/opt/Foo.app/Contents/MacOS/Foo" the match starts at
            // 8, and the first 12 characters are "/opt/Foo.app".
            path = path.substr(0, macos + 4);
        } else {
            // Keeps the folder of the program: "/usr/bin/host" becomes "/usr/bin". The minimum of
            // 1 leaves "/" for a program directly in the root.
            path = path.substr(0, std::max<std::size_t>(path.rfind('/'), 1));
        }
        return makeBundle(path);
    }();
    return main;
}

CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle) {
    auto* b = bundleOf(bundle);
    return b == nullptr ? nullptr : static_cast<CFURLRef>(CFRetain(b->url));
}

CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle) {
    auto* b = bundleOf(bundle);
    if (b == nullptr || b->executable.empty() || !exists(b->executable)) {
        return nullptr;
    }
    return fileURL(b->executable, false);
}

// Null for a single-file bundle, which has no folders inside. For a folder the URL is returned
// without checking that Resources exists.
CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle) {
    auto* b = bundleOf(bundle);
    if (b == nullptr || isRegularFile(b->path)) {
        return nullptr;
    }
    return fileURL(b->path + "/Contents/Resources", true);
}

// Joins the parts and skips an empty subfolder or type: "logo", "png" and "img" give
// Contents/Resources/img/logo.png. The stat result also tells the URL whether it names a folder.
CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName,
                                 CFStringRef resourceType, CFStringRef subDirName) {
    auto* b = bundleOf(bundle);
    if (b == nullptr || CFGetTypeID(resourceName) != kCFRuntimeTypeString) {
        return nullptr;
    }
    std::string path = b->path + "/Contents/Resources/";
    const std::string sub = kelvarine::cf::toStdString(subDirName);
    if (!sub.empty()) {
        path += sub + "/";
    }
    path += kelvarine::cf::toStdString(resourceName);
    const std::string type = kelvarine::cf::toStdString(resourceType);
    if (!type.empty()) {
        path += "." + type;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return nullptr;
    }
    return fileURL(path, S_ISDIR(st.st_mode));
}

CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle) {
    auto* b = bundleOf(bundle);
    return b == nullptr ? nullptr : b->info;
}

CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key) {
    return CFDictionaryGetValue(CFBundleGetInfoDictionary(bundle), key);
}

// An identifier that is not a string is reported as null. The result belongs to the info
// dictionary and lasts as long as the bundle.
CFStringRef CFBundleGetIdentifier(CFBundleRef bundle) {
    CFTypeRef id = CFBundleGetValueForInfoDictionaryKey(bundle, kCFBundleIdentifierKey);
    return CFGetTypeID(id) == kCFRuntimeTypeString ? static_cast<CFStringRef>(id) : nullptr;
}

// Clears *error before anything else, so after a success, or for a reference that is not a bundle,
// the caller finds null there.
Boolean CFBundleLoadExecutableAndReturnError(CFBundleRef bundle, CFErrorRef* error) {
    if (error != nullptr) {
        *error = nullptr;
    }
    auto* b = bundleOf(bundle);
    if (b == nullptr) {
        return false;
    }
    std::lock_guard lock(b->mutex);
    return loadLocked(*b, error);
}

Boolean CFBundleLoadExecutable(CFBundleRef bundle) {
    return CFBundleLoadExecutableAndReturnError(bundle, nullptr);
}

Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle) {
    auto* b = bundleOf(bundle);
    if (b == nullptr) {
        return false;
    }
    std::lock_guard lock(b->mutex);
    return b->loaded;
}

// Afterwards CFBundleIsExecutableLoaded answers false, yet the next symbol lookup or load runs
// dlopen again and sets the flag back.
void CFBundleUnloadExecutable(CFBundleRef bundle) {
    auto* b = bundleOf(bundle);
    if (b != nullptr) {
        std::lock_guard lock(b->mutex);
        b->loaded = false; // the image stays mapped: code of it may still be running
    }
}

void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName) {
    return symbolFor(bundle, functionName);
}

void* CFBundleGetDataPointerForName(CFBundleRef bundle, CFStringRef symbolName) {
    return symbolFor(bundle, symbolName);
}

} // extern "C"
