// Finding the host executable, starting it as an x86_64 process with the two socket ends as
// descriptors 3 and 4, and identifying the bundle that the calling plug-in code belongs to.
#pragma once

#include "core/bridge_manifest.h"
#include "core/class_id.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kelvarine {

// Where the host executable is looked for, in this order (after the manifest's hostAppPath).
inline constexpr char kHostInBundlePath[] =
    "Contents/Helpers/KelvarineHost.app/Contents/MacOS/KelvarineHost";
inline constexpr char kHostInApplicationSupportPath[] =
    "Kelvarine/KelvarineHost.app/Contents/MacOS/KelvarineHost";
inline constexpr char kHostSystemPath[] =
    "/Library/Application Support/Kelvarine/KelvarineHost.app/Contents/MacOS/KelvarineHost";

// The host application's bundle identifier (KelvarineHost.app's Info.plist). The editor dock
// view counts the front application as the host when its identifier is this one.
inline constexpr char kHostBundleIdentifier[] = "org.kelvarine.host";

// The host's descriptors for its ends of the control and audio socket pairs.
inline constexpr int kHostControlFd = 3;
inline constexpr int kHostAudioFd = 4;

// The DAW's audio set-up a host starts with, so that the plug-in hears it from its creation on
// (before its set-up request): arguments 9 and 10 of the host's command line, passed only when
// the rate is known. 0: not known.
struct HostStartSetup {
    double sampleRate = 0;
    int32_t maxBlockSize = 0;
};
// The highest sample rate a start set-up carries.
inline constexpr double kMaxStartSampleRate = 1536000;
// A rate from 1 to kMaxStartSampleRate as given, any other (NaN included) 0 (not known); a
// block of at least 1 frame up to kMaxBlockFrames (a larger one is cut to it), any other 0.
HostStartSetup checkedStartSetup(double sampleRate, int64_t maxBlockSize);

// The bundle an image file belongs to: for ".../X.bundle/Contents/<folder>/<file>" the bundle's
// root folder, otherwise the image's own folder.
std::string bundlePathForImagePath(const std::string& imagePath);

// The bundle of the image that holds symbol (any address inside the calling image); empty when
// the loader knows no file for it.
std::string bundlePathForSymbol(const void* symbol);

// Keeps the image that holds symbol loaded for the rest of the process's life, so that classes
// created at run time with methods from it stay valid.
void pinCurrentBundleForObjC(const void* symbol);

// The candidates, in search order: hostAppPath (when set), the bundle's helper (when the
// bundle path is set), the user's Application Support folder, the system one.
std::vector<std::string> hostSearchList(const BridgeManifest& manifest,
                                        const std::string& bundlePath);

// The first candidate that is an executable file; empty when none is.
std::string findHostExecutable(const BridgeManifest& manifest, const std::string& bundlePath);

// Starts the host with x86_64 as the preferred architecture and this process's environment:
// argv = host path, "--host", "3", "4", shmName, format, targetPath, classId, pluginName, then
// the start set-up's rate and block size when its rate is known (checkedStartSetup); in the
// child controlFd becomes 3, audioFd 4, 0 to 2 are inherited and every other descriptor is
// closed, whatever numbers the ends have here. Returns the child's id, or -1. The caller keeps
// and closes its copies of both ends.
pid_t spawnRosettaHost(const std::string& hostPath, int controlFd, int audioFd,
                       const std::string& shmName, const std::string& format,
                       const std::string& targetPath, const std::string& classId,
                       const std::string& pluginName, const HostStartSetup& setup = {});

} // namespace kelvarine
