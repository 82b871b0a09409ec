// NSBundle: a bundle as Cocoa code sees it, for finding Cocoa classes: the classes its
// executable image registered (classNamed:), loading that executable (load) and the
// process-wide lookup NSClassFromString. The executable is the CoreFoundation bundle's
// (Contents/MacOS/<CFBundleExecutable from Info.plist>, else Contents/MacOS/<stem>).
#pragma once

#include "platform/corefoundation/cf_bundle.h"
#include "platform/corefoundation/cf_url.h"
#include "platform/objc/objc.h"

#include <string>

namespace kelvarine::cocoa {

using namespace kelvarine::objc;

class NSBundle : public NSObject {
public:
    static Class classObject();
    // One object per bundle path for the life of the process (as on the platform); null
    // when nothing exists at the path.
    static NSBundle* bundleWithPath(const std::string& path);
    // A file URL (null or another kind of URL gives null).
    static NSBundle* bundleWithURL(CFURLRef url);
    // The bundle around the running program.
    static NSBundle* mainBundle();

    const std::string& bundlePath() const { return path_; }
    // Empty when the bundle has no executable.
    std::string executablePath() const;
    std::string bundleIdentifier() const;
    CFBundleRef cfBundle() const { return bundle_; }

    // dlopen of the executable (RTLD_NOW | RTLD_LOCAL; never closed). True when loaded.
    bool load();
    bool isLoaded() const;
    // The class of that name that the bundle's executable registered, loading the
    // executable first when needed; null when it has none (a class of the same name from
    // another image does not count).
    Class classNamed(const char* name);

    NSBundle();
    ~NSBundle() override;

private:
    std::string path_;
    CFBundleRef bundle_ = nullptr;
};

} // namespace kelvarine::cocoa
