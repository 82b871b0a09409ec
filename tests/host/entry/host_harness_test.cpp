// The harness itself, against a stand-in host with known behaviour: launch and REQ_INIT,
// requests and their answers, queued events, audio blocks in both sample sizes with events,
// parameter points and the late-acknowledgement rule, and every way a host ends.
#include "core/host_launch.h"
#include "tests/host/support/host_harness.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvarine::test {
namespace {

HostHarnessOptions standIn(const std::string& name, const std::string& classId = "0") {
    HostHarnessOptions o;
    o.hostPath = KELVARINE_HARNESS_TEST_HOST;
    o.format = "vst2";
    o.targetPath = "/plugins/Gain.vst";
    o.classId = classId;
    o.pluginName = name;
    return o;
}

std::string text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

BridgeEvent noteOn(int32_t pitch, int32_t offset) {
    BridgeEvent e;
    std::memset(&e, 0, sizeof e);
    e.kind = kEventNoteOn;
    e.pitch = pitch;
    e.sampleOffset = offset;
    e.velocity = 0.5f;
    return e;
}

TEST(HostHarness, LaunchesTheHostAndPassesItsArguments) {
    HostHarness h;
    ASSERT_TRUE(h.launch(standIn("normal"))) << h.launchError();
    EXPECT_TRUE(h.hasHost());
    EXPECT_GT(h.pid(), 0);
    EXPECT_TRUE(h.initReply().ok());
    EXPECT_EQ(text(h.initReply().payload), "vst2|/plugins/Gain.vst|0|normal");
    // The region the host opened carries the format's prefix.
    EXPECT_EQ(h.link().region.name.rfind("/kl2_", 0), 0u);
    EXPECT_EQ(h.header()->magic, kShmMagic);
}

TEST(HostHarness, RequestsGetTheirAnswersAndEventsAreQueued) {
    HostHarness h;
    ASSERT_TRUE(h.launch(standIn("normal")));
    EXPECT_TRUE(h.ping().ok());
    const HostReply unknown = h.request(28);
    EXPECT_TRUE(unknown.answered);
    EXPECT_EQ(unknown.status, 3);

    ASSERT_TRUE(h.setParam(7, 0.25).ok());
    // The two calls leave six events queued: begin, perform and end for parameter 7, then the same
    // three for 9.
    ASSERT_TRUE(h.setParam(9, 0.75).ok());
    EXPECT_EQ(h.getParam(7), 0.25);
    EXPECT_EQ(h.getParam(9), 0.75);

    // Every event of a request was sent before its answer. Waiting for one id takes the first
    // event with that id and leaves the others queued in order.
    auto perform = h.waitForEvent(EVT_PERFORM_EDIT, 10s);
    ASSERT_TRUE(perform.has_value());
    PerformEditEvent edit;
    ASSERT_TRUE(decodeRecord(perform->payload, edit));
    EXPECT_EQ(edit.paramId, 7u);
    EXPECT_EQ(edit.value, 0.25);
    auto end = h.waitForEvent(EVT_END_EDIT, 10s);
    ASSERT_TRUE(end.has_value());
    BeginEditEvent gesture;
    ASSERT_TRUE(decodeRecord(end->payload, gesture));
    EXPECT_EQ(gesture.paramId, 7u);
    auto first = h.waitForAnyEvent(10s);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->id, EVT_BEGIN_EDIT);
    // No such event is ever sent, so this wait has to run out, and it must not consume the three
    // events still queued for parameter 9.
    EXPECT_FALSE(h.waitForEvent(EVT_VIEW_RESIZED, 50ms).has_value());

    const std::vector<HostEvent> rest = h.takeEvents();
    ASSERT_EQ(rest.size(), 3u);
    EXPECT_EQ(rest[0].id, EVT_BEGIN_EDIT);
    EXPECT_EQ(rest[1].id, EVT_PERFORM_EDIT);
    EXPECT_EQ(rest[2].id, EVT_END_EDIT);
    ASSERT_TRUE(decodeRecord(rest[2].payload, gesture));
    EXPECT_EQ(gesture.paramId, 9u);
    EXPECT_TRUE(h.takeEvents().empty());
}

TEST(HostHarness, BlocksCarryChannelsEventsAndParameterPointsBothWays) {
    HostHarness h;
    ASSERT_TRUE(h.launch(standIn("normal")));
    for (int32_t sampleSize : {kSampleSize32, kSampleSize64}) {
        AudioBlock b;
        b.numSamples = 64;
        b.symbolicSampleSize = sampleSize;
        b.inputBusChannels = {2, 1};
        b.outputBusChannels = {2, 1};
        b.inputSilenceFlags = 0b10;
        std::vector<double> ramp(64);
        for (int i = 0; i < 64; ++i) {
            // Multiples of 1/128 are exact in 32-bit floats and stay so when doubled, which lets
            // both sample sizes be compared without a tolerance: i = 63 gives 0.4921875 in and
            // 0.984375 out.
            ramp[size_t(i)] = i / 128.0;
        }
        b.inputs = {ramp, std::vector<double>(64, 0.125), {1.0, 2.0}}; // the third is padded
        b.events = {noteOn(60, 0), noteOn(64, 32)};
        b.paramChanges = {{3, 0, 0.5}, {4, 10, 1.0}};
        // Doubling these inputs gives at most 4.0, so a 9.0 read back can only be the fill.
        b.outputFill = 9.0;
        BridgeProcessContext ctx{};
        ctx.tempo = 133;
        b.context = ctx;

        const BlockResult r = h.runBlock(b);
        ASSERT_TRUE(r.done()) << int(r.outcome);
        EXPECT_EQ(r.frames, 64);
        ASSERT_EQ(r.outputs.size(), size_t(kMaxChannels));
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(r.outputs[0][size_t(i)], 2 * ramp[size_t(i)]);
            EXPECT_EQ(r.outputs[1][size_t(i)], 0.25);
            EXPECT_EQ(r.outputs[2][size_t(i)], i == 0 ? 2.0 : (i == 1 ? 4.0 : 0.0));
            EXPECT_EQ(r.outputs[3][size_t(i)], 9.0); // a slot the host did not write
        }
        EXPECT_EQ(r.outputSilenceFlags, 0b10u);
        EXPECT_EQ(r.latencySamples, 64);
        EXPECT_EQ(r.tailSeconds, 133.0);
        ASSERT_EQ(r.events.size(), 2u);
        EXPECT_EQ(r.events[0].pitch, 61);
        EXPECT_EQ(r.events[1].pitch, 65);
        EXPECT_EQ(r.events[1].sampleOffset, 32);
        ASSERT_EQ(r.paramChanges.size(), 2u);
        EXPECT_EQ(r.paramChanges[1].paramId, 4u);
        EXPECT_EQ(r.paramChanges[1].sampleOffset, 10);
        EXPECT_EQ(r.paramChanges[1].value, 0.5);
    }

    // No context, more frames than a block holds, fewer slots read back.
    AudioBlock big;
    big.numSamples = 10000;
    big.inputBusChannels = {1};
    big.inputs = {std::vector<double>(10000, 0.5)};
    big.outputSlots = 1;
    // This runs on the same host after blocks that carried two events and two points. The empty
    // lists below show that their counts do not linger in the region.
    const BlockResult r = h.runBlock(big);
    ASSERT_TRUE(r.done());
    EXPECT_EQ(r.frames, kMaxBlockFrames);
    ASSERT_EQ(r.outputs.size(), 1u);
    EXPECT_EQ(r.outputs[0].size(), size_t(kMaxBlockFrames));
    // The last frame is checked because it shows that the shortened block was processed right up
    // to its end.
    EXPECT_EQ(r.outputs[0].back(), 1.0);
    EXPECT_EQ(r.latencySamples, kMaxBlockFrames);
    EXPECT_EQ(r.tailSeconds, -1.0);
    EXPECT_TRUE(r.events.empty());
    EXPECT_TRUE(r.paramChanges.empty());
}

TEST(HostHarness, ALateAcknowledgementKeepsTheRegionUntouched) {
    HostHarness h;
    ASSERT_TRUE(h.launch(standIn("slow-block")));
    AudioBlock first;
    first.numSamples = 16;
    first.inputBusChannels = {1};
    first.inputs = {std::vector<double>(16, 0.25)};
    first.timeoutMs = 100; // the host takes 3 s over this block
    EXPECT_EQ(h.runBlock(first).outcome, BlockOutcome::TimedOut);

    // The new input value tells the blocks apart: 0.25 doubles to 0.5 and 0.375 to 0.75. The
    // longer timeout matters for the final run, since the copy would otherwise keep the first
    // block's 100 ms.
    AudioBlock second = first;
    second.inputs = {std::vector<double>(16, 0.375)};
    second.timeoutMs = kHarnessBlockTimeoutMs;
    // While an acknowledgement is owed the host may still be using the region, so runBlock turns
    // the block away before writing its inputs.
    EXPECT_EQ(h.runBlock(second).outcome, BlockOutcome::AckOwed);
    EXPECT_EQ(h.link().audio.owedAcks(), 1u);

    // The output slot may be read only after this wait, because until the acknowledgement arrives
    // the host can still be writing it.
    ASSERT_TRUE(h.waitForOwedAck(30s));
    // The late block processed the first block's inputs: the second was never written.
    EXPECT_EQ(h.link().region.outputSlot<float>(0)[0], 0.5f);
    const BlockResult r = h.runBlock(second);
    ASSERT_TRUE(r.done());
    EXPECT_EQ(r.outputs[0][0], 0.75);
}

TEST(HostHarness, ShutdownIsAnsweredAndTheExitStatusIsTheHosts) {
    for (const std::string code : {"0", "7"}) {
        HostHarness h;
        ASSERT_TRUE(h.launch(standIn("normal", code)));
        // This is a raw wait status, not an exit code, so it goes through exitCodeOf before it is
        // compared. The second code, 7, shows that the value comes from the child and is not a
        // constant zero.
        const int status = h.shutdown();
        EXPECT_TRUE(h.shutdownReply().ok());
        EXPECT_EQ(exitCodeOf(status), std::stoi(code));
        EXPECT_EQ(h.lastWaitStatus(), status);
        EXPECT_FALSE(h.hasHost());
        EXPECT_EQ(h.shutdown(), -1); // nothing left to stop
    }
}

TEST(HostHarness, ClosingTheControlChannelEndsTheHost) {
    HostHarness h;
    ASSERT_TRUE(h.launch(standIn("normal", "3")));
    EXPECT_EQ(exitCodeOf(h.closeControlAndWait()), 3);
    EXPECT_FALSE(h.hasHost());
    // Nothing was sent at the end: the host saw the channel close, not REQ_SHUTDOWN.
    EXPECT_FALSE(h.shutdownReply().answered);
}

TEST(HostHarness, AKilledHostIsSeenOnBothChannelsAndReaped) {
    HostHarness h;
    ASSERT_TRUE(h.launch(standIn("normal")));
    ASSERT_TRUE(h.signal(SIGKILL));
    // Waiting for the exit does not use up the wait status: stop() below still returns it.
    ASSERT_TRUE(h.waitForExit(30s));
    EXPECT_TRUE(h.waitForControlClosed(30s));
    EXPECT_FALSE(h.ping().answered);
    AudioBlock b;
    b.numSamples = 8;
    EXPECT_EQ(h.runBlock(b).outcome, BlockOutcome::HostGone);
    const int status = h.stop();
    EXPECT_EQ(termSignalOf(status), SIGKILL);
    // A process ended by a signal has no exit code, which exitCodeOf reports as -1.
    EXPECT_EQ(exitCodeOf(status), -1);
    EXPECT_EQ(h.runBlock(b).outcome, BlockOutcome::HostGone);

    HostHarness t;
    ASSERT_TRUE(t.launch(standIn("normal")));
    EXPECT_EQ(termSignalOf(t.killAndWait(SIGTERM)), SIGTERM);
    EXPECT_FALSE(t.hasHost());
}

TEST(HostHarness, AFailedInitStopsTheHostAndLeavesNothing) {
    struct Case {
        std::string name;
        int exitCode;
    };
    // The two codes tell the endings apart. "fail-init" answers, is shut down and exits with its
    // class id, 4; "die-on-init" leaves at once with its own 5 and ignores the class id.
    for (const Case& k : {Case{"fail-init", 4}, Case{"die-on-init", 5}}) {
        HostHarness h;
        EXPECT_FALSE(h.launch(standIn(k.name, "4"))) << k.name;
        EXPECT_EQ(h.launchFailure(), HostLaunchFailure::Init);
        EXPECT_FALSE(h.initReply().ok());
        EXPECT_FALSE(h.hasHost());
        EXPECT_EQ(exitCodeOf(h.lastWaitStatus()), k.exitCode) << k.name;
        EXPECT_FALSE(h.link().region.isOpen());
    }
    // fail-init is answered with its status and then asked to shut down.
    HostHarness h;
    EXPECT_FALSE(h.launch(standIn("fail-init")));
    EXPECT_TRUE(h.initReply().answered);
    EXPECT_EQ(h.initReply().status, 1);
    EXPECT_TRUE(h.shutdownReply().ok());
}

TEST(HostHarness, AHostThatCannotBeFoundFailsBeforeAnyRequest) {
    if (::access(kHostSystemPath, X_OK) == 0) {
        GTEST_SKIP() << "a host is installed system-wide";
    }
    // No host in the Application Support folder of this HOME either.
    TempDir home;
    const char* oldHome = std::getenv("HOME");
    // The text is copied before setenv, which may invalidate the pointer getenv returned.
    // Afterwards oldHome is only tested for null, never read through.
    const std::string saved = oldHome ? oldHome : "";
    ::setenv("HOME", home.path().c_str(), 1);
    HostHarness h;
    HostHarnessOptions o = standIn("normal");
    o.hostPath = home.file("KelvarineHost"); // not there
    const bool launched = h.launch(o);
    // HOME is put back before the checks so that later tests in this process see the old value. A
    // variable that was unset is removed again, since setting it to an empty text would not be the
    // same state.
    if (oldHome) {
        ::setenv("HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
    EXPECT_FALSE(launched);
    EXPECT_EQ(h.launchFailure(), HostLaunchFailure::NoHost);
    EXPECT_EQ(h.launchError(), "KelvarineHost.app not found");
    EXPECT_FALSE(h.hasHost());
    EXPECT_FALSE(h.initReply().answered);
}

TEST(HostHarness, WithoutInitTheFirstRequestIsTheTestsOwn) {
    HostHarness h;
    HostHarnessOptions o = standIn("normal");
    // Launch then succeeds without any exchange, and initReply() stays unanswered even after the
    // test sends REQ_INIT itself, whose reply comes back from request().
    o.sendInit = false;
    ASSERT_TRUE(h.launch(o));
    EXPECT_FALSE(h.initReply().answered);
    EXPECT_TRUE(h.ping().ok());
    EXPECT_EQ(text(h.request(REQ_INIT).payload), "vst2|/plugins/Gain.vst|0|normal");
}

} // namespace
} // namespace kelvarine::test
