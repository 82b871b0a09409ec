// A plug-in that never returns from its processing call, in every format: requests that need
// the state lock the stuck block holds answer with their failure status instead of holding up
// the main thread, pings still answer, and the host still ends by itself (after REQ_SHUTDOWN,
// when its control channel closes, when the DAW process is killed, also when another process
// keeps the DAW's sockets open), removing the region of a DAW that was killed.
#include "core/messages.h"
#include "core/records/catalogue.h"
#include "tests/fixtures/au/fixture_ids.h"
#include "tests/fixtures/common/misbehaviour.h"
#include "tests/fixtures/vst2/fixture_ids.h"
#include "tests/fixtures/vst3/fixture_ids.h"
#include "tests/host/support/host_harness.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kelvarine::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int32_t kVst3False = 1;
constexpr int32_t kVst2Refused = -1;
constexpr int32_t kAuCannotDoInCurrentContext = -10863;

// What differs between the formats: the fixture, how processing starts, and one request that
// needs the state lock with the status it fails with.
struct Format {
    const char* name;
    std::string bundle;
    uint32_t lockedRequest;
    std::vector<uint8_t> lockedPayload;
    int32_t lockedFailure;
};

const Format kFormats[] = {
    {"vst3", kelvarine::fixtures::vst3::kGainFxBundle, REQ_SET_ACTIVE, {0}, kVst3False},
    {"vst2", kelvarine::fixtures::vst2::kGainBundle, REQ_SET_ACTIVE, {0}, kVst2Refused},
    {"au",
     kelvarine::fixture::au::kEffectBundle,
     REQ_AU_UNINITIALIZE,
     {},
     kAuCannotDoInCurrentContext},
};

// Launches the format's fixture and starts processing. Nothing misbehaves before the first
// block.
bool launchProcessing(HostHarness& host, const Format& format) {
    HostHarnessOptions options;
    options.format = format.name;
    options.targetPath = fixturePath(format.bundle);
    if (!host.launch(options)) {
        ADD_FAILURE() << host.launchError();
        return false;
    }
    if (std::string(format.name) == "au") {
        return host.send(AuInitializeRequest{512, 44100}).ok();
    }
    return host.request(REQ_SETUP_PROCESSING,
                        encodeRecord(ProcessingSetup{0, kSampleSize32, 512, 44100}))
               .ok() &&
           host.setActive(true).ok() && host.setProcessing(true).ok();
}

AudioBlock shortBlock() {
    AudioBlock block;
    block.numSamples = 64;
    block.inputBusChannels = {2};
    block.outputBusChannels = {2};
    block.timeoutMs = 300;
    return block;
}

// Starts processing and sends one block, which gets stuck in the plug-in.
bool launchStuck(HostHarness& host, const Format& format) {
    if (!launchProcessing(host, format)) {
        return false;
    }
    return host.runBlock(shortBlock()).outcome == BlockOutcome::TimedOut;
}

class StuckPlugin : public ::testing::Test {
protected:
    void SetUp() override { adoptOrphans(); }
    ScopedEnv misbehave{kelvarine::fixtures::kMisbehaveEnv, "process:hang"};
};

TEST_F(StuckPlugin, RequestsOnTheStateLockFailInTimeAndPingAndShutdownStillAnswer) {
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.name);
        HostHarness host;
        ASSERT_TRUE(launchStuck(host, format));

        const auto first = Clock::now();
        const HostReply waited = host.request(format.lockedRequest, format.lockedPayload);
        const auto waitedFor = Clock::now() - first;
        EXPECT_TRUE(waited.answered);
        EXPECT_EQ(waited.status, format.lockedFailure);
        EXPECT_TRUE(host.ping().ok());
        // The same block is still stuck: the next such request does not wait for it again.
        const auto second = Clock::now();
        const HostReply failedFast = host.request(format.lockedRequest, format.lockedPayload);
        EXPECT_LT(Clock::now() - second, waitedFor);
        EXPECT_EQ(failedFast.status, format.lockedFailure);
        EXPECT_TRUE(host.ping().ok());

        // It ends by itself with status 0 (a signal from the harness would show in the status).
        const int status = host.shutdown();
        EXPECT_TRUE(host.shutdownReply().ok());
        EXPECT_EQ(exitCodeOf(status), 0) << status;
        EXPECT_TRUE(leftoverProcesses().empty());
        EXPECT_TRUE(leftoverShmRegions().empty());
    }
}

TEST_F(StuckPlugin, TheHostEndsWhenItsControlChannelCloses) {
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.name);
        HostHarness host;
        ASSERT_TRUE(launchStuck(host, format));
        EXPECT_EQ(exitCodeOf(host.closeControlAndWait()), 0);
        EXPECT_TRUE(leftoverProcesses().empty());
    }
}

// What the killed DAW's side tells the test.
struct DawReport {
    int host = 0;
    int holder = 0; // a process that keeps the DAW's socket ends open, or 0
    char region[64] = {};
};

// A DAW in a child process of its own: launches a host (stuck in its processing call or
// idle), optionally leaves a process behind that holds copies of its sockets, reports, and
// waits to be killed.
[[noreturn]] void runDaw(const Format& format, bool stuck, bool holdSockets, int reportFd) {
    HostHarness host;
    const bool ready = stuck ? launchStuck(host, format) : launchProcessing(host, format);
    DawReport report;
    if (ready) {
        report.host = host.pid();
        std::snprintf(report.region, sizeof report.region, "%s", host.link().region.name.c_str());
        if (holdSockets) {
            report.holder = ::fork();
            if (report.holder == 0) {
                for (;;) {
                    ::pause();
                }
            }
        }
    }
    const ssize_t written = ::write(reportFd, &report, sizeof report);
    (void)written;
    for (;;) {
        ::pause();
    }
}

// Waits for a process handed to this one (the subreaper) to exit; its wait status, or -1
// after the time-out.
int waitForAdopted(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    while (Clock::now() < deadline) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            return status;
        }
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

TEST_F(StuckPlugin, AKilledDawLeavesNoHostAndNoRegionBehind) {
    struct Case {
        bool stuck;
        bool holdSockets;
    };
    const Case cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const Format& format : kFormats) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(format.name) + (c.stuck ? " stuck" : " idle") +
                         (c.holdSockets ? ", sockets held elsewhere" : ""));
            int pipeFds[2];
            ASSERT_EQ(::pipe(pipeFds), 0);
            const pid_t daw = ::fork();
            ASSERT_GE(daw, 0);
            if (daw == 0) {
                ::close(pipeFds[0]);
                runDaw(format, c.stuck, c.holdSockets, pipeFds[1]);
            }
            ::close(pipeFds[1]);
            DawReport report;
            const ssize_t got = ::read(pipeFds[0], &report, sizeof report);
            ::close(pipeFds[0]);
            ::kill(daw, SIGKILL);
            ::waitpid(daw, nullptr, 0);
            ASSERT_EQ(got, ssize_t(sizeof report));
            ASSERT_GT(report.host, 0) << "the DAW could not start its host";

            const int status = waitForAdopted(report.host, kHostExitWait);
            EXPECT_EQ(exitCodeOf(status), 0) << status;
            EXPECT_FALSE(std::filesystem::exists(std::string("/dev/shm") + report.region))
                << report.region;
            if (status == -1) {
                ::kill(report.host, SIGKILL);
                ::waitpid(report.host, nullptr, 0);
            }
            ::shm_unlink(report.region); // whatever the outcome, nothing stays behind
            if (report.holder > 0) {
                ::kill(report.holder, SIGKILL);
                ::waitpid(report.holder, nullptr, 0);
            }
            EXPECT_TRUE(leftoverProcesses().empty());
        }
    }
}

} // namespace
} // namespace kelvarine::test
