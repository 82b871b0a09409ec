// CoreFoundation bundles: a plug-in or application folder (or a single shared object), its
// Info.plist, and its executable loaded with the dynamic loader.
//
// The executable of a bundle is, in this order: the path itself when it is a regular file;
// Contents/x86_64-linux/<stem>.so for a ".vst3" bundle; Contents/MacOS/<CFBundleExecutable>
// when Contents/Info.plist names one; else Contents/MacOS/<stem>. It is loaded with
// dlopen(RTLD_NOW | RTLD_LOCAL) and never closed: unloading keeps the image mapped.
#pragma once

#include "platform/corefoundation/cf_base.h"
#include "platform/corefoundation/cf_dictionary.h"
#include "platform/corefoundation/cf_error.h"
#include "platform/corefoundation/cf_string.h"
#include "platform/corefoundation/cf_url.h"

#include <cstddef>
#include <string>

typedef struct __CFBundle* CFBundleRef;

extern "C" {

extern const CFStringRef kCFBundleInfoDictionaryVersionKey;
extern const CFStringRef kCFBundleExecutableKey;
extern const CFStringRef kCFBundleIdentifierKey;
extern const CFStringRef kCFBundleVersionKey;
extern const CFStringRef kCFBundleNameKey;

CFTypeID CFBundleGetTypeID(void);
// Null when nothing exists at the URL's path.
CFBundleRef CFBundleCreate(CFAllocatorRef alloc, CFURLRef bundleURL);
// The bundle of the running program (the .app around it, else its folder). Get rule.
CFBundleRef CFBundleGetMainBundle(void);
CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);
// Null when the bundle has no executable path (see above) that exists.
CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle);
CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle);
// Contents/Resources[/subDirName]/<name>[.<type>] when it exists.
CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName,
                                 CFStringRef resourceType, CFStringRef subDirName);
// Contents/Info.plist as read when the bundle was created (empty when missing). Get rule.
CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle);
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key);
CFStringRef CFBundleGetIdentifier(CFBundleRef bundle);

Boolean CFBundleLoadExecutable(CFBundleRef bundle);
// On failure *error (when not null) describes why: a missing executable or the loader's text.
Boolean CFBundleLoadExecutableAndReturnError(CFBundleRef bundle, CFErrorRef* error);
Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle);
// Marks the bundle unloaded; the image stays mapped (plug-in code may still run).
void CFBundleUnloadExecutable(CFBundleRef bundle);
// Loads the executable when needed; null when it cannot be loaded or lacks the symbol.
void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName);
void* CFBundleGetDataPointerForName(CFBundleRef bundle, CFStringRef symbolName);

} // extern "C"

namespace kelvarine::cf {

// Far above any real bundle's Info.plist (a few kilobytes; a few hundred kilobytes for the
// largest component lists).
inline constexpr std::size_t kMaxInfoPlistBytes = 4u << 20;

// <bundlePath>/Contents/Info.plist, read as a regular file of at most kMaxInfoPlistBytes
// without blocking (a folder, FIFO or device in its place is never read). False when it is
// missing or cannot be read that way.
bool readInfoPlistBytes(const std::string& bundlePath, std::string& out);

} // namespace kelvarine::cf
