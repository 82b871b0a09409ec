// Finding and starting the host: the search list over a fake bundle and Application Support
// layout, the real spawn with every arrangement of the socket ends, the whole launch with a
// stand-in host process, failures that leave nothing behind, and stopping hosts that die,
// linger or ignore SIGTERM.
#include "core/host_client.h"
#include "core/host_launch.h"
#include "core/host_link.h"
#include "platform/darwin/dynamic_loader.h"
#include "platform/darwin/shm_names.h"
#include "platform/darwin/socket.h"
#include "platform/darwin/spawn.h"
#include "platform/foundation/files.h"
#include "tests/support/process_watch.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <map>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kelvarine {
namespace {

namespace fs = std::filesystem;

const std::string kTestHost = KELVARINE_LAUNCH_TEST_HOST;
// Handed to createNext, which takes the number for the spawn test's region name from it. The
// launch tests count with the fixture's own counter instead.
std::atomic<uint64_t> gTestCounter{1};

using test::ScopedEnv;

void installExecutable(const std::string& path, bool executable = true) {
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(kTestHost, path, fs::copy_options::overwrite_existing);
    // Set outright in both cases, because copy_file carries the source's mode over and a copy
    // meant to be non-executable would otherwise still be executable.
    fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644));
}

// The report the stand-in host answers REQ_INIT with: "key=value" lines.
std::map<std::string, std::string> parseReport(const std::vector<uint8_t>& payload) {
    std::map<std::string, std::string> report;
    std::istringstream in(std::string(payload.begin(), payload.end()));
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first '=', so a value may hold further ones: "a=b=c" becomes key "a" with
        // value "b=c". Lines without '=' are dropped, and a repeated key keeps its last value.
        auto eq = line.find('=');
        if (eq != std::string::npos) {
            report[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return report;
}

// The descriptors open in this process.
std::vector<int> openDescriptors() {
    std::vector<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    // Listing the folder takes a descriptor of its own, which shows up in the listing. It is left
    // out so that two calls with nothing opened between them give equal lists.
    const int own = ::dirfd(dir);
    while (dirent* e = ::readdir(dir)) {
        // Entries starting with a dot are "." and "..", which atoi would turn into 0 and so count
        // as standard input.
        if (e->d_name[0] != '.' && std::atoi(e->d_name) != own) {
            fds.push_back(std::atoi(e->d_name));
        }
    }
    ::closedir(dir);
    // readdir promises no order. Sorting lets callers compare two whole lists with ==, which shows
    // a descriptor that was closed as well as one that was leaked.
    std::sort(fds.begin(), fds.end());
    return fds;
}

// Regions of this process's id left in the shared-memory folder.
std::vector<std::string> regionsOfThisProcess() {
    std::vector<std::string> names;
    // The id is searched for with an underscore on both sides, so that process 123 does not take
    // the regions of process 1234 for its own.
    const std::string needle = "_" + std::to_string(::getpid()) + "_";
    // Linux shows POSIX shared-memory objects here as files without their leading slash: a region
    // "/kltest_launch_..." is listed as "kltest_launch_...".
    for (const auto& e : fs::directory_iterator("/dev/shm")) {
        std::string name = e.path().filename().string();
        if (name.rfind("kl", 0) == 0 && name.find(needle) != std::string::npos) {
            names.push_back(name);
        }
    }
    return names;
}

// Waits (up to a generous bound) until the child has ended by itself, leaving it unreaped.
bool endsByItself(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        siginfo_t info{};
        // WNOWAIT leaves the ended child waitable, so a later reapChild can still collect its
        // status. With WNOHANG the call also returns 0 when nothing has ended yet, and then si_pid
        // stays 0, hence the zeroed info and the comparison with pid.
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            return true;
        }
        ::usleep(2000);
    }
    return false;
}

// Signal 0 delivers nothing and just checks that the process exists. A child that has ended but
// was not waited for still exists, so true here means that it was reaped as well.
bool processGone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The standard descriptors this process would hand to a child, as the stand-in lists them.
std::string expectedChildDescriptors() {
    std::string text;
    for (int fd = 0; fd <= 2; ++fd) {
        int flags = ::fcntl(fd, F_GETFD);
        // A descriptor that is closed (F_GETFD gives -1) or marked close-on-exec does not reach a
        // child. With 0, 1 and 2 open the result is "0,1,2,3,4"; with standard input closed it is
        // "1,2,3,4".
        if (flags >= 0 && !(flags & FD_CLOEXEC)) {
            text += std::to_string(fd) + ",";
        }
    }
    return text + "3,4";
}

// ---- ids ----

TEST(ClassIdHex, ParseAndFormatSixteenBytes) {
    struct Case {
        std::string text;
        bool ok;
    };
    // The last case has the full 32 characters: 16 digits, a NUL and 14 digits make the 31 counted
    // ones, then "F". Just the NUL can make it fail. The explicit length keeps the string from
    // ending at the NUL, and the literal is split after \0 because the digits that follow would
    // otherwise be read as part of the octal escape.
    const Case cases[] = {
        {"0123456789ABCDEF0123456789ABCDEF", true},
        {"0123456789abcdef0123456789abcdef", true},
        {"0123456789AbCdEf0123456789aBcDeF", true},
        {"00000000000000000000000000000000", true},
        {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", true},
        {"0123456789ABCDEF0123456789ABCDE", false},   // 31
        {"0123456789ABCDEF0123456789ABCDEF0", false}, // 33
        {"", false},
        {"0123456789ABCDEF0123456789ABCDEg", false},
        {"g123456789ABCDEF0123456789ABCDEF", false},
        {"0123456789ABCDEF 123456789ABCDEF", false},
        {"0x23456789ABCDEF0123456789ABCDEF", false},
        {std::string("0123456789ABCDEF\0"
                     "123456789ABCDE",
                     31) +
             "F",
         false},
    };
    const uint8_t expected[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                  0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t bytes[16] = {};
        EXPECT_EQ(parseHex16(c.text, bytes), c.ok);
        // The second character tells the reference id from the all-zero and all-F cases, which
        // have '0' and 'F' there. Checking ok first keeps the empty string from being indexed.
        if (c.ok && c.text[1] == '1') { // the reference id in either case
            EXPECT_EQ(std::memcmp(bytes, expected, 16), 0);
        }
        if (c.ok) {
            // toHex16 writes upper-case digits whatever case was parsed, so the input is raised to
            // upper case before the round trip is compared.
            std::string upper = c.text;
            for (char& ch : upper) {
                ch = char(std::toupper(static_cast<unsigned char>(ch)));
            }
            EXPECT_EQ(toHex16(bytes), upper);
        }
    }
    const uint8_t zeros[16] = {};
    // Leading zeros are kept: sixteen zero bytes give 32 digits, not a shortened number.
    EXPECT_EQ(toHex16(zeros), std::string(32, '0'));
}

// ---- bundle of an image ----

TEST(HostLaunch, BundlePathOfAnImagePath) {
    struct Case {
        const char* image;
        const char* bundle;
    };
    const Case cases[] = {
        {"/A/B.vst3/Contents/MacOS/B", "/A/B.vst3"},
        {"/A/B.vst3/Contents/x86_64-linux/B.so", "/A/B.vst3"},
        {"/Library/Audio/Plug-Ins/Components/K.component/Contents/MacOS/K",
         "/Library/Audio/Plug-Ins/Components/K.component"},
        {"/A/libx.dylib", "/A"},
        {"/libx.so", "/"},
        {"/A/Contents/x", "/A/Contents"},
        {"/Contents/MacOS/B", "/"},
        {"/A/B.vst/Contents//MacOS//B", "/A/B.vst"},
        {"libx.so", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bundlePathForImagePath(c.image), c.bundle) << c.image;
    }
}

// Loads copies of a small probe library from different layouts and asks for the bundle of an
// address that each copy returns, so the path has to come from the dynamic loader and not from a
// string the test passes in.
TEST(HostLaunch, BundlePathOfASymbolFromTheLoader) {
    test::TempDir dir;
    struct Case {
        std::string copy;
        std::string bundle;
    };
    const Case cases[] = {
        {dir.file("A/B.vst3/Contents/x86_64-linux/B.so"), dir.file("A/B.vst3")},
        {dir.file("A/C.vst/Contents/MacOS/C"), dir.file("A/C.vst")},
        {dir.file("A/libx.so"), dir.file("A")},
    };
    for (const Case& c : cases) {
        fs::create_directories(fs::path(c.copy).parent_path());
        // A real copy for each layout: the loader recognises a file it has already loaded even
        // under another name, so links to one file could be reported with the wrong path.
        fs::copy_file(KELVARINE_BUNDLE_PROBE, c.copy);
        void* handle = ::dlopen(c.copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << ::dlerror();
        auto probe = reinterpret_cast<const void* (*)()>(::dlsym(handle, "kelvarineProbeAddress"));
        ASSERT_NE(probe, nullptr);
        // Asked while the library is still loaded; after dlclose the address need not belong to an
        // image any more.
        EXPECT_EQ(bundlePathForSymbol(probe()), c.bundle);
        ::dlclose(handle);
    }
    EXPECT_EQ(bundlePathForSymbol(nullptr), "");
    // This test program is a plain executable: its own folder.
    const std::string self =
        darwin::imagePathForAddress(reinterpret_cast<const void*>(&processGone));
    // Without this an empty path would make the comparison below pass with "" on both sides.
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(bundlePathForSymbol(reinterpret_cast<const void*>(&processGone)),
              fs::path(self).parent_path().string());
}

// ---- search list ----

class HostSearch : public ::testing::Test {
protected:
    // Members are built in the order they are declared, so home has to come before the environment
    // entry and the paths made from it. Pointing HOME into the temporary folder makes the search
    // look for Application Support there and not in the real user's.
    test::TempDir home;
    ScopedEnv env{"HOME", home.path()};
    // Just a path: nothing creates it until a test installs a helper inside.
    std::string bundle = home.file("Plugins/Old.vst3");
    std::string inBundle = bundle + "/" + kHostInBundlePath;
    std::string inSupport =
        home.file("Library/Application Support/") + kHostInApplicationSupportPath;
};

TEST_F(HostSearch, TheListInItsOrder) {
    // Nothing is installed for this test, so the list names candidates without checking that they
    // exist. An empty manifest path or bundle path drops its entry altogether and leaves no empty
    // string in the list.
    BridgeManifest m;
    m.hostAppPath = "/custom/KelvarineHost";
    EXPECT_EQ(
        hostSearchList(m, bundle),
        (std::vector<std::string>{"/custom/KelvarineHost", inBundle, inSupport, kHostSystemPath}));
    EXPECT_EQ(hostSearchList(BridgeManifest{}, ""),
              (std::vector<std::string>{inSupport, kHostSystemPath}));
}

TEST_F(HostSearch, TheFirstExecutableFileWins) {
    // This path lies outside the temporary home, so a host really installed there would be found
    // by the "nothing anywhere" case.
    if (foundation::isExecutableFile(kHostSystemPath)) {
        GTEST_SKIP() << "a host is installed system-wide";
    }
    const std::string manifestHost = home.file("custom/KelvarineHost");
    const std::string notExecutable = home.file("custom/NotExecutable");
    const std::string folder = home.file("custom/Folder");
    installExecutable(manifestHost);
    installExecutable(notExecutable, false);
    fs::create_directories(folder);

    // The two flags say which files are put in place before the search. The bundle path is passed
    // separately, so a case can have a helper on disk and still give the search no bundle to look
    // in.
    struct Case {
        const char* what;
        std::string hostAppPath;
        bool helperInBundle, hostInSupport;
        std::string bundlePath;
        std::string found;
    };
    const Case cases[] = {
        {"manifest host first", manifestHost, true, true, bundle, manifestHost},
        {"non-executable manifest host skipped", notExecutable, true, true, bundle, inBundle},
        {"missing manifest host skipped", home.file("nowhere"), true, true, bundle, inBundle},
        {"a folder is not a host", folder, true, true, bundle, inBundle},
        {"bundle helper before Application Support", "", true, true, bundle, inBundle},
        {"Application Support", "", false, true, bundle, inSupport},
        {"no bundle path", "", true, true, "", inSupport},
        {"nothing anywhere", notExecutable, false, false, bundle, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both places are emptied for each case, or a helper left by an earlier one would be found
        // first, for example by the "Application Support" case, which expects none in the bundle.
        // The files under custom stay for all cases.
        fs::remove_all(bundle);
        fs::remove_all(home.file("Library"));
        if (c.helperInBundle) {
            installExecutable(inBundle);
        }
        if (c.hostInSupport) {
            installExecutable(inSupport);
        }
        BridgeManifest m;
        m.hostAppPath = c.hostAppPath;
        EXPECT_EQ(findHostExecutable(m, c.bundlePath), c.found);
    }
}

// ---- spawn ----

// Socket pairs whose child ends sit at chosen descriptor numbers for one spawn; whatever this
// process had at those numbers is put back afterwards.
class ArrangedEnds {
public:
    ArrangedEnds(int controlAt, int audioAt) {
        // Index 0 of each pair stays with this process, index 1 is the end meant for the child.
        int control[2], audio[2];
        darwin::socketPairCloexec(control);
        darwin::socketPairCloexec(audio);
        // Park everything high first, so that no number below is taken by our own ends.
        controlOwn = park(control[0]);
        // Parked ends get numbers from 100 up and saved descriptors from 200 up, while the test's
        // targets run from 3 to 12, so neither placing nor saving can hit one of these ends.
        audioOwn = park(audio[0]);
        int controlChild = park(control[1]);
        int audioChild = park(audio[1]);
        for (int target : {controlAt, audioAt}) {
            // Saved before placing, because dup2 silently closes whatever is open at its target.
            // If nothing was open there the result is -1, which tells the destructor to leave that
            // number closed.
            int saved = ::fcntl(target, F_DUPFD_CLOEXEC, 200);
            saved_.push_back({target, saved});
        }
        controlFd = place(controlChild, controlAt);
        audioFd = place(audioChild, audioAt);
    }
    ~ArrangedEnds() {
        // The child's ends have to go first: closing them after the restore would close the
        // descriptors just put back at those same numbers.
        closeChildEnds();
        for (auto [target, saved] : saved_) {
            if (saved >= 0) {
                ::dup2(saved, target);
                ::close(saved);
            }
        }
        ::close(controlOwn);
        ::close(audioOwn);
    }
    // Resets both numbers to -1, so a second call, such as the destructor's after an explicit one,
    // does not close a descriptor that has since taken the number.
    void closeChildEnds() {
        if (controlFd >= 0) {
            ::close(controlFd);
        }
        if (audioFd >= 0) {
            ::close(audioFd);
        }
        controlFd = audioFd = -1;
    }
    int controlFd = -1, audioFd = -1; // the child's ends, at the chosen numbers
    // This process's ends. They are closed with this object, so a channel meant to outlive it
    // needs a duplicate.
    int controlOwn = -1, audioOwn = -1;

private:
    // Moves a descriptor to the lowest free number from 100 up and closes the old one, so the
    // caller must go on with the returned number.
    static int park(int fd) {
        int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 100);
        ::close(fd);
        return high;
    }
    // The end at exactly `at`, close-on-exec like an end fresh from the socket pair.
    static int place(int fd, int at) {
        ::dup2(fd, at);
        ::close(fd);
        // dup2 does not carry the close-on-exec flag over, so it is set again. A case such as {3,
        // 4} then shows that an end already at its final number still reaches the child although
        // the flag was on it.
        darwin::setCloseOnExec(at);
        return at;
    }
    // Each target number with the saved copy of what was open there, or -1 if nothing was.
    std::vector<std::pair<int, int>> saved_;
};

TEST(HostLaunch, EveryArrangementOfTheEndsReachesTheChildAsThreeAndFour) {
    struct Case {
        int controlAt, audioAt;
    };
    // The hard cases are those where one end sits on the other's destination. For {4, 3}, copying
    // control from 4 to 3 first would overwrite audio before it was moved; {7, 3} and {4, 9} have
    // that clash in one direction each. The others have an end already in place or both out of the
    // way.
    const Case cases[] = {{3, 4}, {4, 3}, {7, 3}, {3, 9}, {4, 9}, {8, 4}, {8, 9}, {12, 11}};
    ShmAudioRegion region;
    ASSERT_TRUE(region.createNext("/kltest_spawn_", gTestCounter));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "control " << c.controlAt << ", audio " << c.audioAt);
        // Taken after the region is made, so the region's descriptor is not counted as something
        // the spawn left open.
        const std::vector<int> before = openDescriptors();
        pid_t pid = -1;
        ControlChannel control;
        AudioSyncChannel audio;
        {
            // The arranged ends live in this inner block so that they are closed, and the old
            // descriptors are back at their numbers, before the descriptors are counted again.
            ArrangedEnds ends(c.controlAt, c.audioAt);
            pid = spawnRosettaHost(kTestHost, ends.controlFd, ends.audioFd, region.name, "vst2",
                                   "/P/Target.vst", "1097745251", "normal");
            ASSERT_GT(pid, 0);
            // Duplicates, because ends closes its originals when the block is left while the
            // channels go on being used.
            control.attach(::dup(ends.controlOwn));
            audio.attach(::dup(ends.audioOwn));
        }
        EXPECT_EQ(openDescriptors().size(), before.size() + 2); // only our two channel ends

        const darwin::SpawnRecord rec = darwin::lastSpawnRecord();
        EXPECT_EQ(rec.binaryPreferences, std::vector<darwin::cpu_type_t>{0x1000007});
        // With this flag the child gets just the descriptors the spawn names for it, so one that
        // happens to be open here without close-on-exec does not slip through.
        EXPECT_TRUE(rec.flags & darwin::POSIX_SPAWN_CLOEXEC_DEFAULT);

        control.start({}, {}, {});
        std::vector<uint8_t> reply;
        // A value no good answer has, so the 0 checked below must have come from the host's reply.
        int status = -99;
        // The control end is 3: the host answers on it.
        ASSERT_TRUE(control.sendRequest(REQ_INIT, {}, reply, status, 20000));
        EXPECT_EQ(status, 0);
        auto report = parseReport(reply);
        EXPECT_EQ(report["argv0"], kTestHost);
        EXPECT_EQ(report["argv1"], "--host");
        EXPECT_EQ(report["argv2"], "3");
        EXPECT_EQ(report["argv3"], "4");
        EXPECT_EQ(report["argv4"], region.name);
        EXPECT_EQ(report["argv5"], "vst2");
        EXPECT_EQ(report["argv6"], "/P/Target.vst");
        EXPECT_EQ(report["argv7"], "1097745251");
        EXPECT_EQ(report["argv8"], "normal");
        // Asked with count, since reading report["argv9"] would itself insert the key. Without a
        // start set-up the arguments end here.
        EXPECT_EQ(report.count("argv9"), 0u);
        EXPECT_EQ(report["fd3"], "socket");
        EXPECT_EQ(report["fd4"], "socket");
        EXPECT_EQ(report["fds"], expectedChildDescriptors());
        EXPECT_EQ(report["shm"], "open");
        // The audio end is 4: the host's audio loop answers the handshake on it.
        EXPECT_TRUE(audio.requestAndWait(kAudioProcess, 20000));

        EXPECT_TRUE(control.sendRequest(REQ_SHUTDOWN, {}, reply, status, 20000));
        control.close();
        audio.close();
        // Waiting without reaping first proves that the shutdown request ended the host. Otherwise
        // the reaping could be what stopped it, and the status below would not show a host that
        // hung on.
        EXPECT_TRUE(endsByItself(pid));
        EXPECT_EQ(reapChild(pid, ReapStyle::Rack), 0); // exited with status 0
    }
}

TEST(HostLaunch, SpawnRefusesUnusableEndsAndReportsAFailedStart) {
    int fds[2];
    ASSERT_EQ(darwin::socketPairCloexec(fds), 0);
    const std::vector<int> before = openDescriptors();
    // The ends are checked as a pair: a missing one is refused, and so is one descriptor given for
    // both, since control and audio need a connection each.
    EXPECT_EQ(spawnRosettaHost(kTestHost, -1, fds[1], "/x", "vst3", "", "", ""), -1);
    EXPECT_EQ(spawnRosettaHost(kTestHost, fds[0], fds[0], "/x", "vst3", "", "", ""), -1);
    EXPECT_EQ(
        spawnRosettaHost("/nonexistent/KelvarineHost", fds[0], fds[1], "/x", "vst3", "", "", ""),
        -1);
    // The whole lists are compared, not their sizes: a refused or failed spawn leaks nothing, and
    // it also leaves the caller's two ends open for the caller to close.
    EXPECT_EQ(openDescriptors(), before);
    ::close(fds[0]);
    ::close(fds[1]);
}

// ---- the whole launch ----

class Launch : public ::testing::Test {
protected:
    // Declared first because the environment entry and the paths below are built from it.
    test::TempDir home;
    ScopedEnv env{"HOME", home.path()};
    ScopedEnv mark{"KELVARINE_LAUNCH_TEST_MARK", "inherited"};
    std::string bundle = home.file("Plugins/Old.vst3");
    std::string inSupport =
        home.file("Library/Application Support/") + kHostInApplicationSupportPath;
    // Made anew with the fixture for each test, so region numbers start at 1 and the names a
    // launch takes can be foretold.
    std::atomic<uint64_t> counter{1};

    HostLaunchParams params(const std::string& mode) {
        HostLaunchParams p;
        p.bundlePath = bundle;
        p.shmPrefix = "/kltest_launch_";
        // The link counts through this pointer, so the counter has to outlive the launches made
        // with these parameters.
        p.shmCounter = &counter;
        p.format = "vst3";
        p.targetPath = "/Library/Audio/Plug-Ins/VST3/Old.vst3";
        p.classId = "0123456789ABCDEF0123456789ABCDEF";
        p.pluginName = mode;
        p.initTimeoutMs = 20000;
        return p;
    }
};

TEST_F(Launch, StartsTheHostFoundOnTheSearchListAndStopsIt) {
    installExecutable(inSupport);
    // A manifest host that cannot be executed is passed over.
    const std::string notExecutable = home.file("custom/KelvarineHost");
    installExecutable(notExecutable, false);
    HostLaunchParams p = params("normal");
    p.manifest.hostAppPath = notExecutable;

    const std::vector<int> before = openDescriptors();
    // Kept outside the block so that the process and the region can still be looked up after the
    // link is destroyed.
    pid_t pid = -1;
    std::string regionName;
    {
        HostLink link;
        HostInitReply init;
        // A successful launch must leave the caller's error text alone; the marker would show a
        // write, even of an empty string.
        std::string error = "untouched";
        ASSERT_TRUE(link.launch(p, {}, {}, &init, &error)) << error;
        EXPECT_EQ(error, "untouched");
        pid = link.pid;
        regionName = link.region.name;
        EXPECT_GT(pid, 0);
        EXPECT_EQ(link.hostPath, inSupport);
        EXPECT_EQ(regionName, formatShmName("/kltest_launch_", int(::getpid()), 1));
        EXPECT_TRUE(darwin::isShmNameLive(regionName));
        EXPECT_TRUE(init.answered);
        EXPECT_EQ(init.status, 0);

        auto report = parseReport(init.payload);
        EXPECT_EQ(report["argv0"], inSupport);
        EXPECT_EQ(report["argv1"], "--host");
        EXPECT_EQ(report["argv2"], "3");
        EXPECT_EQ(report["argv3"], "4");
        EXPECT_EQ(report["argv4"], regionName);
        EXPECT_EQ(report["argv5"], "vst3");
        EXPECT_EQ(report["argv6"], "/Library/Audio/Plug-Ins/VST3/Old.vst3");
        EXPECT_EQ(report["argv7"], "0123456789ABCDEF0123456789ABCDEF");
        EXPECT_EQ(report["argv8"], "normal");
        EXPECT_EQ(report["fd3"], "socket");
        EXPECT_EQ(report["fd4"], "socket");
        EXPECT_EQ(report["fds"], expectedChildDescriptors());
        EXPECT_EQ(report["shm"], "open");
        EXPECT_EQ(report["env"], "inherited");
        // This side holds exactly its two channel ends, the region's descriptor and the
        // host's process descriptor more.
        EXPECT_EQ(openDescriptors().size(), before.size() + 4);

        // One block through the region and the handshake.
        BridgeShmHeader* h = link.region.header();
        // Describes the block to the host: one input bus with two channels of 64 samples each. The
        // fields are filled in before the request that makes the host read them.
        h->numSamples = 64;
        h->symbolicSampleSize = kSampleSize32;
        h->numInputBuses = 1;
        h->inputBusChannels[0] = 2;
        for (int i = 0; i < 64; ++i) {
            link.region.inputSlot(0)[i] = float(i);
            link.region.inputSlot(1)[i] = -float(i);
        }
        ASSERT_TRUE(link.audio.beginBlock());
        ASSERT_TRUE(link.audio.requestAndWait(kAudioProcess, 20000));
        EXPECT_EQ(link.region.outputSlot(0)[63], 63.0f);
        EXPECT_EQ(link.region.outputSlot(1)[10], -10.0f);

        // A second launch on the same link stops the first host and takes the next name.
        ASSERT_TRUE(link.launch(p, {}, {}, &init, &error));
        EXPECT_TRUE(processGone(pid));
        EXPECT_FALSE(darwin::isShmNameLive(regionName));
        EXPECT_EQ(link.region.name, formatShmName("/kltest_launch_", int(::getpid()), 2));
        // Follows the new host, so the checks after the block are about the second launch; the
        // first was checked just above.
        pid = link.pid;
        regionName = link.region.name;
    } // the destructor stops the host
    EXPECT_TRUE(processGone(pid));
    EXPECT_FALSE(darwin::isShmNameLive(regionName));
    EXPECT_TRUE(regionsOfThisProcess().empty());
    EXPECT_EQ(openDescriptors(), before);
}

// The DAW's rate and largest block follow the nine arguments when the rate is known; a rate
// out of range passes neither, a block beyond the region's is cut to it.
TEST_F(Launch, TheStartSetUpFollowsTheNineArgumentsWhenTheRateIsKnown) {
    installExecutable(inSupport);
    // The two texts are compared with argv9 and argv10 exactly as the host received them, so the
    // number format counts too: 48000 has no decimal point and 44099.5 keeps its fraction.
    struct Case {
        const char* name;
        HostStartSetup setup;
        const char* rate; // null: neither argument
        const char* block;
    };
    // The rate alone decides whether the pair is passed: with a good rate a block of 0 still goes
    // through as "0", while a bad rate holds back a good block of 512. A block of 100000 arrives
    // as 8192.
    const Case cases[] = {
        {"none", {}, nullptr, nullptr},
        {"rate and block", {48000, 256}, "48000", "256"},
        {"fractional rate", {44099.5, 64}, "44099.5", "64"},
        {"rate without block", {96000, 0}, "96000", "0"},
        {"block beyond the region", {44100, 100000}, "44100", "8192"},
        {"rate out of range", {5e6, 512}, nullptr, nullptr},
        {"negative rate", {-48000, 512}, nullptr, nullptr},
        {"rate not a number", {std::nan(""), 512}, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostLaunchParams p = params("normal");
        p.startSetup = c.setup;
        HostLink link;
        HostInitReply init;
        ASSERT_TRUE(link.launch(p, {}, {}, &init));
        auto report = parseReport(init.payload);
        EXPECT_EQ(report["argv8"], "normal");
        if (c.rate == nullptr) {
            EXPECT_EQ(report.count("argv9"), 0u);
            EXPECT_EQ(report.count("argv10"), 0u);
        } else {
            EXPECT_EQ(report["argv9"], c.rate);
            EXPECT_EQ(report["argv10"], c.block);
            // The pair comes last, with nothing after it.
            EXPECT_EQ(report.count("argv11"), 0u);
        }
    }
}

TEST_F(Launch, EveryFailureLeavesNothingBehind) {
    const std::string garbage = home.file("custom/Garbage");
    // The text file gets the execute bit, so the search accepts it and the failure comes when it
    // is started. Without the bit the case would end as NoHost.
    test::writeFileText(garbage, "not a program\n");
    fs::permissions(garbage, fs::perms(0755));

    struct Case {
        const char* what;
        // Turns good parameters into failing ones and installs what the case needs. It runs after
        // Library has been emptied.
        std::function<void(HostLaunchParams&)> prepare;
        HostLaunchFailure failure;
        const char* text;
    };
    const Case cases[] = {
        {"no host anywhere", [](HostLaunchParams&) {}, HostLaunchFailure::NoHost,
         "KelvarineHost.app not found"},
        {"region cannot be made",
         [&](HostLaunchParams& p) {
             // A host is installed so that the launch gets past the search and fails at the
             // region. The prefix has a slash in its middle, which Linux does not accept in a
             // shared-memory name.
             installExecutable(inSupport);
             p.shmPrefix = "/bad/prefix_";
         },
         HostLaunchFailure::Region, "Failed to allocate shared audio memory"},
        {"host cannot be started", [&](HostLaunchParams& p) { p.manifest.hostAppPath = garbage; },
         HostLaunchFailure::Spawn, "Failed to spawn Rosetta host"},
        {"REQ_INIT refused",
         [&](HostLaunchParams& p) {
             // Here the launch gets furthest: process, region and channels all exist when the host
             // refuses, so each of them has to be undone.
             installExecutable(inSupport);
             p.pluginName = "fail-init";
         },
         HostLaunchFailure::Init, "Plugin failed initialization inside Rosetta host"},
    };
    if (foundation::isExecutableFile(kHostSystemPath)) {
        GTEST_SKIP() << "a host is installed system-wide";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the host an earlier case installed, which would otherwise be there for a case
        // that relies on finding none.
        fs::remove_all(home.file("Library"));
        HostLaunchParams p = params("normal");
        c.prepare(p);
        // Taken after prepare, so that the launch alone lies between the two lists.
        const std::vector<int> before = openDescriptors();
        HostLink link;
        HostInitReply init;
        std::string error;
        EXPECT_FALSE(link.launch(p, {}, {}, &init, &error));
        EXPECT_EQ(link.lastFailure(), c.failure);
        EXPECT_EQ(error, c.text);
        EXPECT_FALSE(link.hasHost());
        EXPECT_FALSE(link.region.isOpen());
        EXPECT_FALSE(link.control.isConnected());
        EXPECT_EQ(link.audio.sock.load(), -1);
        EXPECT_EQ(openDescriptors(), before);
        EXPECT_TRUE(regionsOfThisProcess().empty());
        if (c.failure == HostLaunchFailure::Init) {
            // A refusal is still an answer: the reply is marked answered and carries the host's
            // status 1, which sets it apart from a host that never replied.
            EXPECT_TRUE(init.answered);
            EXPECT_EQ(init.status, 1);
        }
        // No child is left: nothing remains to be waited for.
        int status = 0;
        // Asks about any child at all. 0 would mean that one is still running and a positive
        // number that one had ended unreaped; -1 with ECHILD means that there is none.
        EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
}

TEST_F(Launch, AHostKilledInTheMiddleOfARequestIsSeenAndReaped) {
    installExecutable(inSupport);
    HostLink link;
    std::promise<void> closed;
    // Setting a promise twice throws, so just the first call sets it while the counter records
    // each one. A repeated report then fails the final check instead of ending the program.
    std::atomic<int> closedCalls{0};
    ASSERT_TRUE(link.launch(params("die-on-request"), {}, [&] {
        if (closedCalls++ == 0) {
            closed.set_value();
        }
    }));
    const pid_t pid = link.pid;
    // Filled beforehand, as is the status, so that a reply that was cleared can be told from one
    // never written.
    std::vector<uint8_t> reply = {1, 2, 3};
    int status = 12345;
    const bool answered = link.control.sendRequest(REQ_PING, {}, reply, status, 20000);
    // The peer died while the call waited: true with status -1 and no reply, or (when the call
    // woke on the lost connection first) false with both untouched.
    if (answered) {
        EXPECT_EQ(status, -1);
        EXPECT_TRUE(reply.empty());
    } else {
        EXPECT_EQ(status, 12345);
    }
    // The loss may be reported after sendRequest has returned, so the test waits for the callback
    // before it looks at the connection.
    EXPECT_EQ(closed.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(link.control.isConnected());
    // The host is already dead but still has to be reaped, without which processGone would stay
    // false. Stopping must not report the loss a second time either.
    link.stop();
    EXPECT_TRUE(processGone(pid));
    EXPECT_EQ(closedCalls.load(), 1);
}

TEST_F(Launch, EveryReapingEnds) {
    installExecutable(inSupport);
    struct Case {
        const char* mode;
        ReapStyle style;
        bool shutdownFirst; // ask the host to end before reaping
        int signal;         // 0: exited with status 0
    };
    // "linger" stays alive until SIGTERM, and "ignore-term" until SIGKILL, so the signal found in
    // the wait status tells how far reaping had to go. Both styles must reach the same end in each
    // mode.
    const Case cases[] = {
        {"normal", ReapStyle::Wrapper, true, 0},
        {"normal", ReapStyle::Rack, true, 0},
        {"linger", ReapStyle::Wrapper, false, SIGTERM},
        {"linger", ReapStyle::Rack, false, SIGTERM},
        {"ignore-term", ReapStyle::Wrapper, false, SIGKILL},
        {"ignore-term", ReapStyle::Rack, false, SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << (c.style == ReapStyle::Rack ? " rack" : ""));
        HostLink link;
        ASSERT_TRUE(link.launch(params(c.mode), {}, {}));
        if (c.shutdownFirst) {
            std::vector<uint8_t> reply;
            int status = -1;
            EXPECT_TRUE(link.control.sendRequest(REQ_SHUTDOWN, {}, reply, status, 20000));
            // Made sure of before reaping, so that a SIGTERM sent by reapChild cannot overtake the
            // host's own exit and turn status 0 into a signal.
            EXPECT_TRUE(endsByItself(link.pid));
        }
        link.control.close();
        link.audio.close();
        const auto start = std::chrono::steady_clock::now();
        const int status = reapChild(link.pid, c.style);
        const auto took = std::chrono::steady_clock::now() - start;
        // The child has been reaped here behind the link's back. Clearing the id keeps the link's
        // destructor from signalling or waiting for a number the system may have given to another
        // process.
        link.pid = -1;
        if (c.signal == 0) {
            ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
            EXPECT_EQ(WEXITSTATUS(status), 0);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
            EXPECT_EQ(WTERMSIG(status), c.signal);
        }
        // Just the Wrapper style is held to a lower bound: it has to give the host the full
        // kReapTermWaitMs after SIGTERM before it kills it.
        if (c.signal == SIGKILL && c.style == ReapStyle::Wrapper) { // waited out the bound
            EXPECT_GE(took, std::chrono::milliseconds(kReapTermWaitMs));
        }
        EXPECT_LT(took, std::chrono::seconds(60));
    }
}

TEST_F(Launch, StoppingAHostThatIgnoresEverythingStillEnds) {
    installExecutable(inSupport);
    for (ReapStyle style : {ReapStyle::Wrapper, ReapStyle::Rack}) {
        HostLaunchParams p = params("ignore-term");
        p.reapStyle = style;
        p.shutdownTimeoutMs = 300; // the host never answers REQ_SHUTDOWN
        HostLink link;
        ASSERT_TRUE(link.launch(p, {}, {}));
        // Copied because stop() leaves the link without a host, and the id is still needed to
        // check that the process is gone.
        const pid_t pid = link.pid;
        const auto start = std::chrono::steady_clock::now();
        link.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
        EXPECT_TRUE(processGone(pid));
        EXPECT_FALSE(link.hasHost());
    }
}

TEST(HostLink, EveryReapingWaitEndsWhenTheChildExitsNotAtItsDeadline) {
    // The waits reaping is made of, each on a child that exits by itself while it is waited
    // for (released through a pipe once the wait is under way): each returns the child's own
    // status as soon as it ends, long before a deadline far beyond any load. How soon each
    // reaping style returns is measured by bench/reap_bench, not here.
    constexpr auto kFarDeadline = std::chrono::seconds(120);
    for (bool bounded : {true, false}) {
        SCOPED_TRACE(bounded ? "bounded wait" : "blocking wait");
        // The child blocks reading this pipe. Nothing is ever written: closing the parent's write
        // end makes the read return 0, and the child then exits with 5.
        int release[2] = {-1, -1};
        ASSERT_EQ(::pipe(release), 0);
        const pid_t child = ::fork();
        // The child has to close its own copy of the write end, or its read would never see the
        // end of the pipe. It leaves through _exit so that it neither runs the test program's exit
        // handlers nor prints its buffered output twice.
        if (child == 0) {
            ::close(release[1]);
            char byte = 0;
            while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
            }
            ::_exit(5);
        }
        ::close(release[0]);
        ASSERT_GE(child, 0);
        ChildExitWatch watch(child);
        // Releases the child 50 ms later from a second thread, since this one is busy in the wait
        // being tested.
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::close(release[1]);
        });
        int status = 0;
        const auto start = std::chrono::steady_clock::now();
        const ChildWaitResult result =
            bounded ? watch.waitFor(kFarDeadline, status) : watch.waitBlocking(status);
        const auto took = std::chrono::steady_clock::now() - start;
        // Joined before the assertions: a failing ASSERT returns from the test, and destroying a
        // thread that is still joinable ends the program.
        releaser.join();
        ASSERT_EQ(result, ChildWaitResult::Exited);
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 5);
        // A wait that ran to its deadline would take 120 s; the limit of 60 s tells the two apart
        // even on a heavily loaded machine.
        EXPECT_LT(took, kFarDeadline / 2);
    }
}

TEST_F(Launch, ARequestLeftUnansweredMakesTheHostHungKilledAndReportedAtOnce) {
    installExecutable(inSupport);
    struct Case {
        const char* name;
        bool byRequest; // a request times out; otherwise a block path judged the host hung
    };
    for (const Case c : {Case{"request", true}, Case{"blocks", false}}) {
        SCOPED_TRACE(c.name);
        HostLaunchParams p = params("normal");
        HostClient host;
        std::promise<void> closed;
        std::atomic<int> closedCalls{0};
        ASSERT_TRUE(host.launch<Vst3InitRequest>(p, {}, [&] {
            if (closedCalls++ == 0) {
                closed.set_value();
            }
        }));
        const pid_t pid = host.link.pid;
        ASSERT_TRUE(test::stopProcess(pid)); // a host that no longer acts, not even on SIGTERM
        if (c.byRequest) {
            // The request gives up after 300 ms, and that timeout is what marks the host as hung;
            // the other case sets the mark directly.
            EXPECT_FALSE(host.send(PingRequest{}, 300).answered);
            // The loss is reported as for a crash, and nothing more waits on the host.
            EXPECT_EQ(closed.get_future().wait_for(std::chrono::seconds(20)),
                      std::future_status::ready);
            EXPECT_FALSE(host.isConnected());
        } else {
            host.link.markHung();
        }
        EXPECT_TRUE(host.link.isHung());
        auto start = std::chrono::steady_clock::now();
        // With the mark set, a request fails straight away instead of waiting out its own timeout,
        // hence the limit of 500 ms.
        EXPECT_FALSE(host.ping().answered);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        // The stop sends no REQ_SHUTDOWN and gives no pause: SIGKILL at once.
        start = std::chrono::steady_clock::now();
        host.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
        const int status = host.link.lastWaitStatus();
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        EXPECT_TRUE(processGone(pid));
        // Stopping clears the mark along with the host.
        EXPECT_FALSE(host.link.isHung());
        // The callback belongs to the request that timed out. Neither markHung nor stop calls it,
        // so the second case ends with 0 calls.
        EXPECT_EQ(closedCalls.load(), c.byRequest ? 1 : 0);
    }
}

TEST_F(Launch, AViewRequestLeftUnansweredFailsAloneAndTheHostStays) {
    installExecutable(inSupport);
    HostClient host;
    std::atomic<int> closedCalls{0};
    ASSERT_TRUE(host.launch<Vst3InitRequest>(params("normal"), {}, [&] { ++closedCalls; }));
    const pid_t pid = host.link.pid;
    // A host whose main thread is busy for longer than a view request waits (a slow preset
    // load): each view request fails, and nothing more.
    ASSERT_TRUE(test::stopProcess(pid));
    // Four kinds of view request, each given 200 ms. An ordinary request left unanswered marks the
    // host hung; none of these may, which the two checks after them confirm.
    EXPECT_FALSE(host.send(ViewSyncRectRequest{10, 20, 300, 200, true, false, 0}, 200).answered);
    EXPECT_FALSE(host.send(Vst3ViewSetSizeRequest{{300, 200}}, 200).answered);
    EXPECT_FALSE(host.send(Vst3ViewGetSizeRequest{}, 200).answered);
    EXPECT_FALSE(host.send(ViewDestroyRequest{}, 200).answered);
    EXPECT_FALSE(host.isHung());
    EXPECT_TRUE(host.isConnected());
    // Once the host is back it answers the next request (the late answers are dropped), and it
    // is stopped as any host, not killed as a hung one.
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    EXPECT_TRUE(host.ping().answered);
    host.stop();
    const int status = host.link.lastWaitStatus();
    // Exiting by itself and ending on SIGTERM both pass; just SIGKILL would mean that the host had
    // been treated as hung.
    EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    EXPECT_EQ(closedCalls.load(), 0);
}

TEST_F(Launch, AHostThatLeavesTheShutdownRequestUnansweredIsKilledAtOnce) {
    installExecutable(inSupport);
    HostLaunchParams p = params("ignore-term");
    p.shutdownTimeoutMs = 300;
    HostLink link;
    ASSERT_TRUE(link.launch(p, {}, {}));
    // The limit of 1000 ms covers the 300 ms wait for the shutdown answer and the kill. With the
    // pauses of 50 ms and 1 s added, the stop would take at least 1350 ms and fail.
    const auto start = std::chrono::steady_clock::now();
    link.stop();
    // No further 50 ms and 1 s after SIGTERM on a host that did not answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    ASSERT_TRUE(WIFSIGNALED(link.lastWaitStatus()));
    EXPECT_EQ(WTERMSIG(link.lastWaitStatus()), SIGKILL);
}

TEST(HostLink, StoppingALinkWithoutAHostDoesNothing) {
    HostLink link;
    // Stopping has to be harmless on a link that was never launched, since the destructor stops
    // too.
    link.stop();
    link.stop(0, ReapStyle::Rack);
    EXPECT_FALSE(link.hasHost());
    // Neither value names a child: to kill, -1 means every process it may signal and 0 the
    // caller's own process group. reapChild must therefore turn both down, and it answers -1
    // instead of a wait status.
    EXPECT_EQ(reapChild(-1, ReapStyle::Wrapper), -1);
    EXPECT_EQ(reapChild(0, ReapStyle::Rack), -1);
    EXPECT_STREQ(hostLaunchFailureText(HostLaunchFailure::None), "");
}

} // namespace
} // namespace kelvarine
