// NSBundle over CoreFoundation bundles, with class lookup by image.
#include "platform/foundation/cocoa_bundle.h"

#include "platform/corefoundation/cf_ref.h"

#include <map>
#include <mutex>

namespace kelvarine::cocoa {

namespace {

// Wraps CoreFoundation bundles in NSBundle objects kept in one map keyed by path. bundleWithURL
// and mainBundle reduce their input to a path string and go through bundleWithPath, which finds or
// creates the object under gBundlesMutex. classNamed builds on load and executablePath, because
// the executable must be loaded before its image can be searched for a class.
std::mutex gBundlesMutex;
std::map<std::string, Ref<NSBundle>>& bundlesByPath() {
    // Allocated and not deleted, so the bundle pointers handed out stay valid even while static
    // destructors run at exit.
    static auto* bundles = new std::map<std::string, Ref<NSBundle>>(); // for good
    return *bundles;
}

const bool gRegisteredAtLoad = (NSBundle::classObject(), true);

std::string pathOfUrl(CFURLRef url) {
    if (!url) {
        return {};
    }
    // CFURLCopyFileSystemPath returns an owned reference, which the CFRef releases when the
    // function ends.
    cf::CFRef<CFStringRef> path(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle));
    return cf::toStdString(path.get());
}

} // namespace

Class NSBundle::classObject() {
    static const Class cls =
        ClassBuilder(NSObject::classObject(), "NSBundle").cxxClass<NSBundle>().build();
    (void)gRegisteredAtLoad;
    return cls;
}

NSBundle::NSBundle() = default;

NSBundle::~NSBundle() {
    if (bundle_) {
        CFRelease(bundle_);
    }
}

NSBundle* NSBundle::bundleWithPath(const std::string& path) {
    if (path.empty()) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(gBundlesMutex);
    auto& bundles = bundlesByPath();
    auto it = bundles.find(path);
    if (it != bundles.end()) {
        return it->second.get();
    }
    cf::CFRef<CFStringRef> cfPath(cf::makeString(path));
    cf::CFRef<CFURLRef> url(
        CFURLCreateWithFileSystemPath(nullptr, cfPath.get(), kCFURLPOSIXPathStyle, true));
    CFBundleRef cfBundle = url ? CFBundleCreate(nullptr, url.get()) : nullptr;
    if (!cfBundle) {
        // A failure leaves no entry in the map, so a later call with the same path tries again.
        return nullptr;
    }
    auto bundle = allocInstance<NSBundle>(classObject());
    bundle->path_ = path;
    // Takes over the reference from CFBundleCreate; the CFRelease in the destructor balances it.
    bundle->bundle_ = cfBundle;
    // Read before the move below empties the Ref; from then on the map owns the object.
    NSBundle* result = bundle.get();
    bundles.emplace(path, std::move(bundle));
    return result;
}

NSBundle* NSBundle::bundleWithURL(CFURLRef url) {
    return bundleWithPath(pathOfUrl(url));
}

NSBundle* NSBundle::mainBundle() {
    CFBundleRef main = CFBundleGetMainBundle();
    if (!main) {
        return nullptr;
    }
    cf::CFRef<CFURLRef> url(CFBundleCopyBundleURL(main));
    return bundleWithPath(pathOfUrl(url.get()));
}

std::string NSBundle::executablePath() const {
    cf::CFRef<CFURLRef> url(CFBundleCopyExecutableURL(bundle_));
    return pathOfUrl(url.get());
}

std::string NSBundle::bundleIdentifier() const {
    return cf::toStdString(CFBundleGetIdentifier(bundle_));
}

bool NSBundle::load() {
    return CFBundleLoadExecutable(bundle_) != 0;
}

bool NSBundle::isLoaded() const {
    return CFBundleIsExecutableLoaded(bundle_) != 0;
}

Class NSBundle::classNamed(const char* name) {
    if (!name || !load()) {
        return nullptr;
    }
    const std::string executable = executablePath();
    return executable.empty() ? nullptr : objc_lookUpClassInImage(name, executable.c_str());
}

} // namespace kelvarine::cocoa
