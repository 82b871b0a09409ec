// A stand-in host for the launch tests: started like KelvarineHost ("--host" 3 4 <shm>
// <format> <target> <class id> <name>), it reports what it was given (argv, descriptors,
// environment, region) in its REQ_INIT answer, serves audio blocks by copying inputs to outputs,
// and misbehaves on request. The behaviour is chosen by the plug-in name:
//   "normal"           answers REQ_INIT and REQ_SHUTDOWN, ends when asked or when its control
//                      channel closes
//   "fail-init"        answers REQ_INIT with status 1
//   "die-on-request"   kills itself with SIGKILL on any request after REQ_INIT
//   "ignore-term"      ignores SIGTERM, never answers REQ_SHUTDOWN and never ends by itself
//   "linger"           never answers REQ_SHUTDOWN and never ends by itself (SIGTERM ends it)
#include "core/audio_sync_channel.h"
#include "core/control_channel.h"
#include "core/messages.h"
#include "core/shm_region.h"
#include "tests/support/stand_in_host.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace kelvarine;

bool isSocket(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// The open descriptors, as the kernel lists them (the listing's own descriptor left out).
std::string openDescriptors() {
    std::vector<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) {
        return "?";
    }
    const int own = ::dirfd(dir);
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        int fd = std::atoi(e->d_name);
        if (fd != own) {
            fds.push_back(fd);
        }
    }
    ::closedir(dir);
    std::sort(fds.begin(), fds.end());
    std::string text;
    for (int fd : fds) {
        if (!text.empty()) {
            text += ',';
        }
        text += std::to_string(fd);
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    // Observe the descriptors before anything here opens one.
    const std::string fds = openDescriptors();
    const bool fd3Socket = isSocket(3);
    const bool fd4Socket = isSocket(4);

    if (!test::isHostCommandLine(argc, argv)) {
        return 1;
    }
    const std::string mode = argv[8];
    const bool endsByItself = mode != "ignore-term" && mode != "linger";
    if (mode == "ignore-term") {
        std::signal(SIGTERM, SIG_IGN);
    }

    ShmAudioRegion region;
    const bool regionOpen = region.open(argv[4]);

    std::string report;
    for (int i = 0; i < argc; ++i) {
        report += "argv" + std::to_string(i) + "=" + argv[i] + "\n";
    }
    report += "fds=" + fds + "\n";
    report += std::string("fd3=") + (fd3Socket ? "socket" : "other") + "\n";
    report += std::string("fd4=") + (fd4Socket ? "socket" : "other") + "\n";
    report += std::string("shm=") + (regionOpen ? "open" : "failed") + "\n";
    const char* mark = std::getenv("KELVARINE_LAUNCH_TEST_MARK");
    report += std::string("env=") + (mark ? mark : "") + "\n";

    test::StandInHost host(argv);
    ControlChannel& control = host.control;
    host.serveAudio([&] {
        if (region.base) {
            test::copyInputsToOutputs(region);
        }
    });

    control.start(
        [&](uint32_t msgId, uint32_t callId, std::vector<uint8_t>) {
            if (msgId == REQ_INIT) {
                std::vector<uint8_t> payload(report.begin(), report.end());
                control.sendResponse(msgId, callId, mode == "fail-init" ? 1 : 0, payload);
                return;
            }
            if (mode == "die-on-request") {
                ::kill(::getpid(), SIGKILL);
            }
            if (msgId == REQ_SHUTDOWN) {
                if (!endsByItself) {
                    return;
                }
                control.sendResponse(msgId, callId, 0, {});
                host.requestExit();
                return;
            }
            control.sendResponse(msgId, callId, 3, {});
        },
        {},
        [&] {
            if (endsByItself) {
                host.requestExit();
            }
        });

    if (!endsByItself) {
        for (;;) {
            ::pause();
        }
    }
    host.waitForExit();
    host.finish();
    return 0;
}
