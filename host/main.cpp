// KelvarineHost's entry: reads the command line, prepares the application object, attaches
// the transport objects and hands over to the scanner or hosting session of the format.
#include "core/audio_sync_channel.h"
#include "core/control_channel.h"
#include "core/shm_region.h"
#include "host/au/scanner.h"
#include "host/common/host_session.h"
#include "host/common/launch_setup.h"
#include "host/common/scan_process.h"
#include "host/vst2/scanner.h"
#include "host/vst3/scanner.h"
#include "platform/appkit/ns_application.h"
#include "platform/foundation/cocoa_autorelease.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Written to standard error unchanged; it names neither "--scan-au" nor the format "au",
// which are accepted all the same.
constexpr char kUsageText[] =
    "Usage:\n"
    "  KelvarineHost --scan-vst3 <bundle.vst3>\n"
    "  KelvarineHost --scan-vst2 <bundle.vst>\n"
    "  KelvarineHost --host <ctrlFd> <audioFd> <shmName> <vst3|vst2> <targetPath> <classId> "
    "<name>\n";

int usage() {
    std::fwrite(kUsageText, 1, sizeof(kUsageText) - 1, stderr);
    return 1;
}

bool is(const char* arg, const char* word) {
    return std::strcmp(arg, word) == 0;
}

// Hosting mode: argv[2] to argv[8] are control descriptor, audio descriptor, region name,
// format, target path, class id and plug-in name; argv[9] and argv[10], when given, the DAW's
// sample rate and largest block (launch_setup.h); later arguments are ignored.
int host(int argc, char** argv) {
    // No validation: a non-number reads as 0, as the C library's conversion gives it.
    const int controlFd = std::atoi(argv[2]);
    const int audioFd = std::atoi(argv[3]);
    const std::string shmName = argv[4];
    const std::string format = argv[5];
    const std::string targetPath = argv[6];
    const std::string classId = argv[7];
    const std::string pluginName = argv[8];
    kelvarine::setLaunchAudioSetup(kelvarine::parseLaunchAudioSetup(
        argc > 9 ? argv[9] : nullptr, argc > 10 ? argv[10] : nullptr));

    using kelvarine::cocoa::NSApplication;
    NSApplication* app = NSApplication::sharedApplication();
    // No Dock icon, no menu bar, never the active application unless clicked. The session
    // runs the main loop.
    app->setActivationPolicy(kelvarine::cocoa::NSApplicationActivationPolicyAccessory);
    app->finishLaunching();

    // Destroyed in reverse order when the session returns: the region is unmapped (its name is
    // the plug-in side's, removed here only when that side has gone), then both sockets are
    // closed.
    kelvarine::ControlChannel control;
    control.nextCallId = 1;
    control.attach(controlFd); // started by the session, with its callbacks
    kelvarine::AudioSyncChannel audio;
    audio.attach(audioFd);
    kelvarine::ShmAudioRegion region;
    if (!region.open(shmName)) {
        std::fprintf(stderr, "KelvarineHost: Failed to open shm %s\n", shmName.c_str());
        return 1;
    }

    int (*session)(kelvarine::ControlChannel&, kelvarine::AudioSyncChannel&,
                   kelvarine::ShmAudioRegion&, const std::string&, const std::string&,
                   const std::string&) = nullptr;
    if (format == "vst3") {
        session = kelvarine::runVst3Host;
    } else if (format == "vst2") {
        session = kelvarine::runVst2Host;
    } else if (format == "au") {
        session = kelvarine::runAuHost;
    }
    if (session == nullptr) {
        std::fprintf(stderr, "KelvarineHost: Unknown format %s\n", format.c_str());
        return 1;
    }
    kelvarine::setSessionRegion(&region);
    const int status = session(control, audio, region, targetPath, classId, pluginName);
    // A plug-in side that was killed left the region's name behind.
    kelvarine::removeRegionOfGonePluginSide();
    kelvarine::setSessionRegion(nullptr);
    return status;
}

int run(int argc, char** argv) {
    if (argc < 3) {
        return usage();
    }
    // The scan modes need only their bundle path. The plug-in is loaded in a child process:
    // whatever it does there, the caller gets exactly one report.
    using kelvarine::ScanReportStyle;
    const std::string bundle = argv[2];
    if (is(argv[1], "--scan-vst3")) {
        return kelvarine::runScanProcess([&] { return kelvarine::scanVst3Bundle(bundle); },
                                         ScanReportStyle::Pretty);
    }
    if (is(argv[1], "--scan-vst2")) {
        return kelvarine::runScanProcess([&] { return kelvarine::scanVst2Bundle(bundle); },
                                         ScanReportStyle::Compact);
    }
    if (is(argv[1], "--scan-au")) {
        return kelvarine::runScanProcess([&] { return kelvarine::scanAuBundle(bundle); },
                                         ScanReportStyle::Pretty);
    }
    if (argc < 9 || !is(argv[1], "--host")) {
        return usage();
    }
    return host(argc, argv);
}

} // namespace

int main(int argc, char** argv) {
    // A library linked into the host seeds the C library's random generator from an object's
    // address before main: the plug-in gets the generator as a fresh process has it, so that
    // one that draws from rand() renders the same on every run, bridged or loaded directly.
    std::srand(1);
    kelvarine::cocoa::AutoreleaseScope pool; // for the whole run
    return run(argc, argv);
}
