/*
 * Turns an address inside the calling plug-in into a bundle path, a bundle path into candidate
 * executables, and the chosen executable into a running child process. The steps are separate
 * functions that keep no state of their own, and the caller carries each result to the next. The
 * path helpers work on text alone, without asking the file system. The spawn step has the most
 * rules: the two socket ends must land on fixed descriptor numbers whatever numbers they have
 * here, and the order of the copies decides whether both survive.
 */
#include "core/host_launch.h"

#include "platform/darwin/dynamic_loader.h"
#include "platform/darwin/spawn.h"
#include "platform/foundation/files.h"

#include "core/shm_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

extern char** environ;

namespace kelvarine {
namespace {

// The path without trailing separators (the root stays "/").
std::string_view trimSeparators(std::string_view path) {
    // Stopping at one character keeps the root: "/A/B//" becomes "/A/B", and "//" becomes "/".
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}

// The path's folder: "/A/B" -> "/A", "/A" -> "/", "/" -> "/", "B" -> "".
std::string deletingLastComponent(std::string_view path) {
    path = trimSeparators(path);
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return {};
    }
    if (slash == 0) {
        return "/";
    }
    // Trimming again handles doubled separators: for "/A//B" the last slash is at index 3, the cut
    // leaves "/A/", and the result is "/A".
    return std::string(trimSeparators(path.substr(0, slash)));
}

// The result is a view into the caller's text, so that text must outlive it. "/A/B/" gives "B",
// and a path without a separator gives itself.
std::string_view lastComponent(std::string_view path) {
    path = trimSeparators(path);
    if (path == "/") {
        return path;
    }
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// An empty folder would give an absolute path from the root, so hostSearchList() tests for that
// before it calls this.
std::string joinPath(const std::string& folder, const char* relative) {
    if (!folder.empty() && folder.back() == '/') {
        return folder + relative;
    }
    return folder + "/" + relative;
}

// F_GETFD only reads the descriptor's flags, so the test changes nothing; it fails when the number
// is not open.
bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) >= 0;
}

// A descriptor of the parent that must be closed after the spawn.
class SpareFd {
public:
    // Runs when spawnRosettaHost() returns, after the child has received its own copies; at -1
    // there is nothing to close.
    ~SpareFd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    int fd = -1;
};

} // namespace

// The two values are checked independently: a rate of 0 with a block of 512 gives 0 and 512. The
// rate alone decides later whether either one is passed on.
HostStartSetup checkedStartSetup(double sampleRate, int64_t maxBlockSize) {
    HostStartSetup setup;
    if (std::isfinite(sampleRate) && sampleRate >= 1 && sampleRate <= kMaxStartSampleRate) {
        setup.sampleRate = sampleRate;
    }
    if (maxBlockSize >= 1) {
        // The limit is applied in 64 bits before the narrowing; cast first, 4294967297 would turn
        // into a block of 1.
        setup.maxBlockSize = int32_t(std::min<int64_t>(maxBlockSize, kMaxBlockFrames));
    }
    return setup;
}

// For "/P/X.bundle/Contents/MacOS/X" the folder ends in "MacOS", its parent in "Contents", and the
// grandparent "/P/X.bundle" is returned. For "/P/libs/a.so" the parent is "/P", so the result is
// "/P/libs".
std::string bundlePathForImagePath(const std::string& imagePath) {
    std::string folder = deletingLastComponent(imagePath);
    std::string parent = deletingLastComponent(folder);
    std::string grandparent = deletingLastComponent(parent);
    if (lastComponent(parent) == "Contents") {
        return grandparent;
    }
    return folder;
}

std::string bundlePathForSymbol(const void* symbol) {
    std::string image = darwin::imagePathForAddress(symbol);
    if (image.empty()) {
        return {};
    }
    // Loaded through a link from outside its bundle (a Linux VST 2 host's plug-in folder may
    // link to a bundle's *.so entry): the bundle of the file the link leads to.
    if (lastComponent(deletingLastComponent(deletingLastComponent(image))) != "Contents") {
        // With a null buffer realpath allocates the result, which is why it is freed here. If it
        // fails, the unresolved path stays and the image's own folder is the likely answer.
        if (char* real = ::realpath(image.c_str(), nullptr)) {
            image = real;
            ::free(real);
        }
    }
    return bundlePathForImagePath(image);
}

void pinCurrentBundleForObjC(const void* symbol) {
    darwin::pinImageForAddress(symbol);
}

// Builds paths only: an entry may name a file that does not exist, and duplicates are kept.
std::vector<std::string> hostSearchList(const BridgeManifest& manifest,
                                        const std::string& bundlePath) {
    std::vector<std::string> list;
    if (!manifest.hostAppPath.empty()) {
        list.push_back(manifest.hostAppPath);
    }
    if (!bundlePath.empty()) {
        list.push_back(joinPath(bundlePath, kHostInBundlePath));
    }
    std::string support = foundation::userApplicationSupportFolder();
    if (!support.empty()) {
        list.push_back(joinPath(support, kHostInApplicationSupportPath));
    }
    // Added unconditionally, so the list is never empty.
    list.push_back(kHostSystemPath);
    return list;
}

// A hostAppPath that is set but not executable does not end the search; the later places are still
// tried.
std::string findHostExecutable(const BridgeManifest& manifest, const std::string& bundlePath) {
    for (const std::string& candidate : hostSearchList(manifest, bundlePath)) {
        if (foundation::isExecutableFile(candidate)) {
            return candidate;
        }
    }
    return {};
}

pid_t spawnRosettaHost(const std::string& hostPath, int controlFd, int audioFd,
                       const std::string& shmName, const std::string& format,
                       const std::string& targetPath, const std::string& classId,
                       const std::string& pluginName, const HostStartSetup& setup) {
    using namespace darwin;
    if (controlFd < 0 || audioFd < 0 || controlFd == audioFd) {
        return -1;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    SpareFd spare;
    // These calls return 0 on success and an error number otherwise, so OR-ing the results leaves
    // 0 only if every one succeeded.
    int rc = 0;
    if (controlFd == kHostControlFd && audioFd == kHostAudioFd) {
        // An end already on its target number still needs an action, because
        // POSIX_SPAWN_CLOEXEC_DEFAULT below closes whatever no action names.
        rc |= posix_spawn_file_actions_addinherit_np(&actions, kHostControlFd);
        rc |= posix_spawn_file_actions_addinherit_np(&actions, kHostAudioFd);
    } else if (controlFd == kHostAudioFd && audioFd == kHostControlFd) {
        // Crossed: park the audio end on a spare descriptor (above 4, close-on-exec) first.
        spare.fd = ::fcntl(audioFd, F_DUPFD_CLOEXEC, kHostAudioFd + 1);
        if (spare.fd < 0) {
            return -1;
        }
        // With control on 4 and audio on 3, the spare might be 5: 4 is copied onto 3, then 5 onto
        // 4. Without the spare, the first copy would destroy the only audio end the child has.
        rc |= posix_spawn_file_actions_adddup2(&actions, controlFd, kHostControlFd);
        rc |= posix_spawn_file_actions_adddup2(&actions, spare.fd, kHostAudioFd);
        rc |= posix_spawn_file_actions_addclose(&actions, spare.fd);
    } else if (audioFd == kHostControlFd) {
        // Move the audio end off 3 before the control end lands there.
        rc |= posix_spawn_file_actions_adddup2(&actions, audioFd, kHostAudioFd);
        // With control on 7 and audio on 3, 3 has been copied to 4 by now, so 7 can replace it.
        // Control cannot be on 4 here, since the crossed case above took that.
        rc |= posix_spawn_file_actions_adddup2(&actions, controlFd, kHostControlFd);
    } else {
        // The control end first: when it sits on 4 it is copied away before 4 is replaced.
        rc |= controlFd == kHostControlFd
                  ? posix_spawn_file_actions_addinherit_np(&actions, controlFd)
                  : posix_spawn_file_actions_adddup2(&actions, controlFd, kHostControlFd);
        // With control on 4 and audio on 9, 4 has already gone to 3 and 9 now replaces it. Audio
        // cannot be on 3 in this branch, so the control copy did not overwrite it.
        rc |= audioFd == kHostAudioFd
                  ? posix_spawn_file_actions_addinherit_np(&actions, audioFd)
                  : posix_spawn_file_actions_adddup2(&actions, audioFd, kHostAudioFd);
    }
    // Standard input, output and error as they are (a closed one stays closed).
    for (int fd = 0; fd <= 2; ++fd) {
        // A socket end that sits on 0 to 2 is left out, or the host would hold a second copy under
        // that number. A closed number is left out because inheriting it would make the spawn
        // fail.
        if (fd != controlFd && fd != audioFd && isOpen(fd)) {
            rc |= posix_spawn_file_actions_addinherit_np(&actions, fd);
        }
    }

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    cpu_type_t preference = CPU_TYPE_X86_64;
    size_t copied = 0;
    // Chooses the x86_64 part of a universal executable, which would otherwise start natively on
    // Apple silicon.
    rc |= posix_spawnattr_setbinpref_np(&attr, 1, &preference, &copied);
    rc |= posix_spawnattr_setflags(&attr, POSIX_SPAWN_CLOEXEC_DEFAULT);

    pid_t pid = -1;
    // After a failed preparation pid stays -1 and control still reaches the two destroy calls.
    if (rc == 0) {
        std::vector<std::string> args = {hostPath,
                                         "--host",
                                         std::to_string(kHostControlFd),
                                         std::to_string(kHostAudioFd),
                                         shmName,
                                         format,
                                         targetPath,
                                         classId,
                                         pluginName};
        // Checked again here, so any caller's values are brought into range before they become
        // text.
        const HostStartSetup start = checkedStartSetup(setup.sampleRate, setup.maxBlockSize);
        if (start.sampleRate > 0) {
            char rate[64];
            // Seventeen significant digits let the host read back exactly the same double; 44100
            // is written as "44100".
            std::snprintf(rate, sizeof rate, "%.17g", start.sampleRate);
            args.emplace_back(rate);
            args.push_back(std::to_string(start.maxBlockSize));
        }
        // These pointers refer into the strings of args, so args must not change from here until
        // the spawn returns.
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        // posix_spawn returns its error number directly, and pid has no dependable value after a
        // failure, so it is set back to -1.
        if (darwin::posix_spawn(&pid, hostPath.c_str(), &actions, &attr, argv.data(), environ) !=
            0) {
            pid = -1;
        }
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace kelvarine
