// Bundles whose Info.plist cannot be read as a regular file of bounded size (a folder, a FIFO
// nobody writes, a link to /dev/zero, an oversized file), in every mode of the host that reads
// one: the Audio Unit scan and hosting give their fixed "cannot read" failure, the VST 2 scan
// and hosting go on without the Info.plist. None of them blocks, aborts or reads without end.
#include "platform/corefoundation/cf_bundle.h"
#include "tests/fixtures/vst2/fixture_ids.h"
#include "tests/host/support/host_harness.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace kelvarine::test {
namespace {

namespace vst2fx = kelvarine::fixtures::vst2;
using nlohmann::json;
using namespace std::chrono_literals;

// Each run is over in well under a second; the bound leaves room for a loaded machine.
constexpr auto kRunBound = 20s;

ProcessResult runHost(const std::vector<std::string>& args) {
    TempDir home;
    ProcessOptions options;
    options.setEnv["HOME"] = home.path();
    options.timeout = kRunBound;
    std::vector<std::string> argv{hostExecutablePath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, options);
}

// <dir>/<name>.<kind> with the hostile Info.plist, and for a VST 2 bundle the gain fixture's
// binary as its executable.
std::string hostileBundle(const TempDir& dir, const std::string& name, const std::string& kind,
                          HostileFile file) {
    const std::string bundle = dir.file(name + "." + kind);
    makeHostileFile(bundle + "/Contents/Info.plist", file, cf::kMaxInfoPlistBytes + 1);
    if (kind == "vst") {
        makeDirs(bundle + "/Contents/MacOS");
        std::filesystem::copy_file(fixturePath(vst2fx::kGainBundle) + "/Contents/MacOS/" +
                                       vst2fx::kGainName,
                                   bundle + "/Contents/MacOS/" + name);
    }
    return bundle;
}

TEST(HostileFiles, AudioUnitScanReportsThatItCannotReadTheInfoPlist) {
    for (HostileFile file : kHostileFiles) {
        SCOPED_TRACE(describe(file));
        TempDir dir;
        const ProcessResult r =
            runHost({"--scan-au", hostileBundle(dir, "KLAUOdd", "component", file)});
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.termSignal, 0) << r.err;
        EXPECT_EQ(r.exitStatus, 1);
        const json report = json::parse(r.out, nullptr, false);
        EXPECT_EQ(report, json({{"ok", false}, {"error", "Cannot read Info.plist"}})) << r.out;
    }
}

TEST(HostileFiles, AudioUnitHostingEndsWithItsLoadFailure) {
    for (HostileFile file : kHostileFiles) {
        SCOPED_TRACE(describe(file));
        TempDir dir;
        HostHarness host;
        HostHarnessOptions options;
        options.format = "au";
        options.targetPath = hostileBundle(dir, "KLAUOdd", "component", file);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(host.launch(options));
        EXPECT_EQ(host.launchFailure(), HostLaunchFailure::Init);
        EXPECT_EQ(exitCodeOf(host.lastWaitStatus()), 2);
        EXPECT_LT(std::chrono::steady_clock::now() - start, kRunBound);
        EXPECT_FALSE(host.hasHost());
        EXPECT_TRUE(leftoverProcesses().empty());
        EXPECT_TRUE(leftoverShmRegions().empty());
    }
}

TEST(HostileFiles, Vst2ScanAndHostingGoOnWithoutTheInfoPlist) {
    for (HostileFile file : kHostileFiles) {
        SCOPED_TRACE(describe(file));
        TempDir dir;
        const std::string bundle = hostileBundle(dir, "KLOdd", "vst", file);
        const ProcessResult r = runHost({"--scan-vst2", bundle});
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        const json report = json::parse(r.out, nullptr, false);
        EXPECT_EQ(report.value("ok", false), true) << r.out;
        EXPECT_EQ(report.value("vendor", ""), vst2fx::kVendor);

        HostHarness host;
        HostHarnessOptions options;
        options.format = "vst2";
        options.targetPath = bundle;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(host.launch(options)) << host.launchError();
        EXPECT_TRUE(host.initReply().ok());
        EXPECT_EQ(exitCodeOf(host.shutdown()), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, kRunBound);
        EXPECT_TRUE(leftoverProcesses().empty());
        EXPECT_TRUE(leftoverShmRegions().empty());
    }
}

} // namespace
} // namespace kelvarine::test
