// KelvarineHost's command line, run as a child process: the usage text, the scan modes, the
// region and format checks of hosting mode, and the statuses; then the same host started by
// the harness as a plug-in side starts it.
#include "core/shm_region.h"
#include "tests/host/support/host_harness.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kelvarine::test {
namespace {

const std::string kUsage =
    "Usage:\n"
    "  KelvarineHost --scan-vst3 <bundle.vst3>\n"
    "  KelvarineHost --scan-vst2 <bundle.vst>\n"
    "  KelvarineHost --host <ctrlFd> <audioFd> <shmName> <vst3|vst2> <targetPath> <classId> "
    "<name>\n";

std::atomic<uint64_t> gRegionCounter{1};

ProcessResult runHost(std::vector<std::string> args) {
    args.insert(args.begin(), hostExecutablePath());
    TempDir home; // the host never sees the user's folders
    ProcessOptions options;
    options.setEnv["HOME"] = home.path();
    options.timeout = std::chrono::seconds(60);
    return runProcess(args, options);
}

// "--host" with descriptors that are no sockets (-1) and the given region, format and more.
std::vector<std::string> hostArgs(const std::string& shm, const std::string& format,
                                  std::vector<std::string> more = {"/no/such.vst3", "", "N"}) {
    std::vector<std::string> args{"--host", "-1", "-1", shm, format};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A region as a plug-in side makes it, with a name unique in this process.
class HostRegion {
public:
    HostRegion() { created_ = region_.createNext("/klhe_", gRegionCounter); }
    bool created() const { return created_; }
    const std::string& name() const { return region_.name; }
    BridgeShmHeader* header() const { return region_.header(); }

private:
    ShmAudioRegion region_;
    bool created_ = false;
};

TEST(HostCommandLine, TheUsageTextIsExactlyAsWritten) {
    ASSERT_EQ(kUsage.size(), 184u);
    const ProcessResult r = runHost({});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, kUsage);
    EXPECT_EQ(r.out, "");
}

TEST(HostCommandLine, WrongOrMissingArgumentsPrintTheUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {"--host"},
        {"--scan-vst3"},
        {"--scan-au"},
        {"--bogus"},
        {"--bogus", "x"},
        {"--host", "3", "4", "/shm", "vst3", "/t", "cid"}, // six after "--host"
        {"--host", "3", "4"},
        {"--Host", "3", "4", "/shm", "vst3", "/t", "cid", "name"}, // not "--host"
        {"--scan-VST3", "/x"},
        {"host", "3", "4", "/shm", "vst3", "/t", "cid", "name", "extra"},
    };
    for (const auto& args : cases) {
        const ProcessResult r = runHost(args);
        std::string shown;
        for (const auto& a : args) {
            shown += a + " ";
        }
        EXPECT_EQ(r.exitStatus, 1) << shown;
        EXPECT_EQ(r.err, kUsage) << shown;
        EXPECT_EQ(r.out, "") << shown;
    }
}

TEST(HostCommandLine, ScanModesNeedOnlyTheirBundlePathAndReportAMissingBundle) {
    // "--scan-au" runs although the usage text does not name it; arguments after the path are
    // ignored. A bundle that does not exist gives a JSON failure report and status 1.
    for (const std::string mode : {"--scan-vst3", "--scan-vst2", "--scan-au"}) {
        for (const auto& args : {std::vector<std::string>{mode, "/no/such/bundle"},
                                 std::vector<std::string>{mode, "/no/such/bundle", "x", "y"}}) {
            const ProcessResult r = runHost(args);
            EXPECT_EQ(r.exitStatus, 1) << mode;
            EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << mode << ": " << r.err;
            EXPECT_NE(r.out.find("\"ok\""), std::string::npos) << mode << ": " << r.out;
            EXPECT_NE(r.out.find("false"), std::string::npos) << mode << ": " << r.out;
        }
    }
}

TEST(HostCommandLine, ARegionThatCannotBeOpenedIsReportedByName) {
    HostRegion versionTwo;
    ASSERT_TRUE(versionTwo.created());
    versionTwo.header()->version = 2;
    const std::string missing = "/klhe_missing_" + std::to_string(::getpid());
    struct Case {
        std::vector<std::string> args;
        std::string name;
    };
    const std::vector<Case> cases = {
        {hostArgs(missing, "vst3"), missing},
        // Seven after "--host" with an eighth that is ignored.
        {hostArgs(missing, "vst3", {"/t", "cid", "name", "ignored"}), missing},
        // The region is checked before the format.
        {hostArgs(missing, "VST3"), missing},
        // A region of another layout version is refused.
        {hostArgs(versionTwo.name(), "vst3"), versionTwo.name()},
    };
    for (const Case& k : cases) {
        const ProcessResult r = runHost(k.args);
        EXPECT_EQ(r.exitStatus, 1) << k.name;
        EXPECT_EQ(r.err, "KelvarineHost: Failed to open shm " + k.name + "\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(HostCommandLine, AnUnknownFormatIsReportedAndTheRegionIsLeftInPlace) {
    HostRegion region;
    ASSERT_TRUE(region.created());
    for (const std::string format : {"VST3", "Vst2", "AU", "", "vst3 ", "vst"}) {
        const ProcessResult r = runHost(hostArgs(region.name(), format));
        EXPECT_EQ(r.exitStatus, 1) << "'" << format << "'";
        EXPECT_EQ(r.err, "KelvarineHost: Unknown format " + format + "\n");
    }
    // Descriptors are read without validation: non-numbers read as 0 and change nothing here.
    const ProcessResult r = runHost({"--host", "abc", "x4", region.name(), "VST3", "/t", "", "N"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "KelvarineHost: Unknown format VST3\n");

    // The host never unlinks the region: it is still there to open.
    ShmAudioRegion again;
    EXPECT_TRUE(again.open(region.name()));
}

TEST(HostCommandLine, EachFormatReachesItsSessionWhichCannotLoadAMissingPlugin) {
    HostRegion region;
    ASSERT_TRUE(region.created());
    for (const std::string format : {"vst3", "vst2", "au"}) {
        const ProcessResult r =
            runHost(hostArgs(region.name(), format, {"/no/such/plugin", "", "Missing"}));
        EXPECT_EQ(r.exitStatus, 2) << format << ": " << r.err;
        EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << format;
        EXPECT_EQ(r.err.find("Unknown format"), std::string::npos) << format;
        EXPECT_EQ(r.err.find("Failed to open shm"), std::string::npos) << format;
    }
}

// The same host started as a plug-in side starts it: descriptors 3 and 4, a region of its own.
// A host that cannot serve fails REQ_INIT by closing its control channel; the launch fails and
// leaves no child behind, and the host's own status is seen.
TEST(HostCommandLine, ALaunchOfAHostThatCannotServeFailsCleanly) {
    struct Case {
        std::string format;
        int exitCode;
    };
    for (const Case& k : {Case{"VST3", 1}, Case{"vst3", 2}, Case{"vst2", 2}, Case{"au", 2}}) {
        HostHarness harness;
        HostHarnessOptions options;
        options.format = k.format;
        options.targetPath = "/no/such/plugin";
        options.pluginName = "Missing";
        EXPECT_FALSE(harness.launch(options)) << k.format;
        EXPECT_EQ(harness.launchFailure(), HostLaunchFailure::Init);
        EXPECT_EQ(harness.launchError(), "Plugin failed initialization inside Rosetta host");
        EXPECT_FALSE(harness.initReply().ok());
        EXPECT_FALSE(harness.hasHost());
        EXPECT_EQ(exitCodeOf(harness.lastWaitStatus()), k.exitCode) << k.format;
        EXPECT_FALSE(harness.link().region.isOpen());
        EXPECT_EQ(harness.link().control.sock.load(), -1);
        EXPECT_EQ(harness.link().audio.sock.load(), -1);
    }
    // No child of this process is left.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

} // namespace
} // namespace kelvarine::test
