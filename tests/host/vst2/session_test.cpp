// KelvarineHost in "vst2" mode over the real host binary: loading (entry points, failures with
// their texts and status 2), the REQ_INIT reply, the host identity and answers the plug-in
// sees, processing set-up, shell sub-plug-ins chosen by class id, ids outside the VST 2
// catalogue, and both ways the host ends.
#include "core/shm_region.h"
#include "tests/host/vst2/hosting_support.h"

#include <atomic>
#include <unistd.h>

namespace {

using namespace kelvarine;
using namespace kelvarine::test;
using namespace kelvarine::test::vst2host;
using namespace kelvarine::fixtures::vst2;

using Vst2Session = Vst2HostTest;

TEST_F(Vst2Session, InitReplyDescribesThePluginAndItsParameters) {
    ASSERT_TRUE(launchFixture(kGainBundle));
    EXPECT_EQ(init.numPrograms, kGainNumPrograms);
    EXPECT_EQ(init.numParams, kGainNumParams);
    EXPECT_EQ(init.numInputs, kGainInputs);
    EXPECT_EQ(init.numOutputs, kGainOutputs);
    EXPECT_EQ(init.flags, kGainFlags);
    EXPECT_EQ(init.initialDelay, kGainLatency);
    EXPECT_EQ(init.uniqueId, kGainUniqueId);
    EXPECT_EQ(init.version, kVendorVersion);
    EXPECT_EQ(init.category, kGainCategory);
    ASSERT_EQ(init.params.size(), std::size_t(kGainNumParams));
    EXPECT_EQ(init.params[0], (Vst2ParamRecord{"Gain", kGainDefaultValue, true}));
    EXPECT_EQ(init.params[1], (Vst2ParamRecord{"Action", 0.0, false}));
    // Nothing follows the records.
    PayloadWriter w;
    writeRecord(w, init);
    EXPECT_EQ(w.data(), host.initReply().payload);
    EXPECT_EQ(host.shutdown(), 0);
    EXPECT_EQ(exitCodeOf(host.lastWaitStatus()), 0);
}

TEST_F(Vst2Session, InitReplyOfAPluginWithoutParametersEndsAfterTheCategory) {
    ASSERT_TRUE(launchFixture(kShellBundle));
    EXPECT_EQ(init.numParams, 0);
    EXPECT_EQ(init.category, kPlugCategShell);
    EXPECT_EQ(host.initReply().payload.size(), 9u * 4u);
}

TEST_F(Vst2Session, MachoOnlyBundleLoads) {
    ASSERT_TRUE(launchFixture(kMachoOnlyBundle));
    EXPECT_EQ(init.uniqueId, kMachoOnlyUniqueId);
}

// What the plug-in is told when it asks the host, before and after the processing set-up.
TEST_F(Vst2Session, PluginSeesTheHostIdentityAndTheSetUp) {
    ASSERT_TRUE(launchFixture(kGainBundle));
    startProcessing(48000, 256);
    ASSERT_TRUE(host.ping().ok());

    const std::vector<LogLine> lines = log();
    std::vector<const LogLine*> calls;
    for (const LogLine& line : lines) {
        if (line.kind == 'H') {
            calls.push_back(&line);
        }
    }
    auto answers = [&](VstInt32 opcode) {
        std::vector<int64_t> out;
        for (const LogLine* c : calls) {
            if (c->code == opcode) {
                out.push_back(c->result);
            }
        }
        return out;
    };
    EXPECT_EQ(answers(audioMasterVersion), (std::vector<int64_t>{2400}));
    // At effOpen (defaults), then at effMainsChanged(1) (the set-up's values).
    EXPECT_EQ(answers(audioMasterGetSampleRate), (std::vector<int64_t>{44100, 48000}));
    EXPECT_EQ(answers(audioMasterGetBlockSize), (std::vector<int64_t>{512, 256}));
    EXPECT_EQ(answers(audioMasterGetCurrentProcessLevel), (std::vector<int64_t>{2, 2}));
    EXPECT_EQ(answers(audioMasterGetVendorString), (std::vector<int64_t>{1, 1}));
    EXPECT_EQ(answers(audioMasterGetProductString), (std::vector<int64_t>{1}));
    EXPECT_EQ(answers(audioMasterGetVendorVersion), (std::vector<int64_t>{12000}));
    EXPECT_EQ(answers(audioMasterGetLanguage), (std::vector<int64_t>{1}));
    EXPECT_EQ(answers(audioMasterGetAutomationState), (std::vector<int64_t>{1}));
    // "sizeWindow" yes; one that merely starts with it and an unknown one no.
    EXPECT_EQ(answers(audioMasterCanDo), (std::vector<int64_t>{1, 0, 0}));
    std::vector<std::string> vendorTexts;
    for (const LogLine* c : calls) {
        if (c->code == audioMasterGetVendorString || c->code == audioMasterGetProductString) {
            vendorTexts.push_back(c->extra);
        }
    }
    EXPECT_EQ(vendorTexts, (std::vector<std::string>{"Ableton", "", "Live"}));

    // The set-up reached the plug-in in order: rate, block size, precision.
    std::vector<std::pair<int32_t, int64_t>> setup;
    for (const LogLine& line : lines) {
        if (line.kind == 'D' && (line.code == effSetSampleRate || line.code == effSetBlockSize ||
                                 line.code == effSetProcessPrecision)) {
            setup.emplace_back(line.code,
                               line.code == effSetSampleRate ? int64_t(line.opt) : line.value);
        }
    }
    EXPECT_EQ(setup,
              (std::vector<std::pair<int32_t, int64_t>>{
                  {effSetSampleRate, 48000}, {effSetBlockSize, 256}, {effSetProcessPrecision, 0}}));
    const auto mains = logOf('D', effMainsChanged);
    ASSERT_EQ(mains.size(), 1u);
    EXPECT_EQ(mains[0].value, 1);
    EXPECT_EQ(logOf('D', effStartProcess).size(), 1u);
}

TEST_F(Vst2Session, SetUpActiveAndProcessingAreRefusedWithoutTheirPayload) {
    ASSERT_TRUE(launchFixture(kGainBundle));
    const std::vector<uint8_t> nineteen(19, 0);
    EXPECT_EQ(host.request(REQ_SETUP_PROCESSING, nineteen).status, -1);
    EXPECT_EQ(host.request(REQ_SET_ACTIVE, {}).status, -1);
    EXPECT_EQ(host.request(REQ_SET_PROCESSING, {}).status, -1);
    EXPECT_TRUE(logOf('D', effSetSampleRate).empty());
    EXPECT_TRUE(logOf('D', effMainsChanged).empty());
    EXPECT_TRUE(logOf('D', effStartProcess).empty());
    EXPECT_TRUE(host.send(Vst2SetupProcessingRequest{2, 1, 1024, 96000}).ok());
    const auto precision = logOf('D', effSetProcessPrecision);
    ASSERT_EQ(precision.size(), 1u);
    EXPECT_EQ(precision[0].value, 1);
    EXPECT_TRUE(host.setProcessing(false).ok());
    EXPECT_EQ(logOf('D', effStopProcess).size(), 1u);
}

// Request ids outside the VST 2 catalogue, the Audio Unit ones included, are refused.
TEST_F(Vst2Session, IdsOutsideTheCatalogueAnswerMinusOne) {
    ASSERT_TRUE(launchFixture(kGainBundle));
    std::vector<uint32_t> ids = {4,  5,  10, 11, 16, 17,   21,        22,
                                 27, 28, 31, 39, 54, 1000, 0x3FFFFFFF};
    for (uint32_t id = 40; id <= 53; ++id) {
        ids.push_back(id);
    }
    for (uint32_t id : ids) {
        SCOPED_TRACE(id);
        const HostReply reply = host.request(id, {1, 2, 3, 4, 5, 6, 7, 8});
        EXPECT_TRUE(reply.answered);
        EXPECT_EQ(reply.status, -1);
        EXPECT_TRUE(reply.payload.empty());
    }
    EXPECT_TRUE(host.ping().ok());
}

TEST_F(Vst2Session, ShutdownAnswersThenClosesThePluginAndExitsZero) {
    ASSERT_TRUE(launchFixture(kGainBundle));
    startProcessing();
    EXPECT_EQ(exitCodeOf(host.shutdown()), 0);
    EXPECT_TRUE(host.shutdownReply().ok());
    EXPECT_TRUE(host.shutdownReply().payload.empty());
    // Mains off and stop processing, then the plug-in is closed.
    std::vector<std::string> tail;
    for (const LogLine& line : log()) {
        if (line.kind == 'D' && (line.code == effMainsChanged || line.code == effStopProcess ||
                                 line.code == effClose || line.code == effEditClose)) {
            tail.push_back(line.name + " " + std::to_string(line.value));
        }
    }
    EXPECT_EQ(tail,
              (std::vector<std::string>{"effMainsChanged 1", "effEditClose 0", "effMainsChanged 0",
                                        "effStopProcess 0", "effClose 0"}));
}

TEST_F(Vst2Session, InactivePluginGetsNoMainsOffAtShutdown) {
    ASSERT_TRUE(launchFixture(kGainBundle));
    EXPECT_EQ(exitCodeOf(host.shutdown()), 0);
    EXPECT_TRUE(logOf('D', effMainsChanged).empty());
    EXPECT_EQ(logOf('D', effStopProcess).size(), 1u);
    EXPECT_EQ(logOf('D', effClose).size(), 1u);
}

TEST_F(Vst2Session, ClosedControlChannelEndsTheHostWithStatusZero) {
    ASSERT_TRUE(launchFixture(kToneBundle));
    startProcessing();
    const int status = host.closeControlAndWait();
    EXPECT_EQ(exitCodeOf(status), 0) << status;
    EXPECT_EQ(logOf('D', effClose).size(), 1u);
    const auto mains = logOf('D', effMainsChanged);
    ASSERT_EQ(mains.size(), 2u);
    EXPECT_EQ(mains[1].value, 0);
}

// A sub-plug-in of a shell is chosen by the class id: decimal and 0x hexadecimal name the same
// one; an empty id or one that starts with a letter gives 0, and the shell itself loads.
TEST_F(Vst2Session, ShellSubPluginChosenByClassId) {
    const VstInt32 second = kShellSubIds[1];
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(second));
    const struct {
        std::string classId;
        VstInt32 expected;
    } cases[] = {
        {std::to_string(second), second},
        {hex, second},
        {std::to_string(kShellSubIds[2]) + "xyz", kShellSubIds[2]},
        {"", kShellUniqueId},
        {"KLs2", kShellUniqueId},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.classId);
        SetUp(); // a fresh log
        ASSERT_TRUE(launchFixture(kShellBundle, c.classId));
        EXPECT_EQ(init.uniqueId, c.expected);
        const auto asked = notes("currentId");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].value, c.expected == kShellUniqueId ? 0 : c.expected);
        EXPECT_EQ(asked[0].result, c.expected);
        if (c.expected == second) {
            // Sub-plug-in two doubles its input.
            startProcessing();
            const BlockResult r = host.runBlock(rampBlock(64, 2));
            ASSERT_TRUE(r.done());
            for (int i = 0; i < 64; ++i) {
                ASSERT_EQ(r.outputs[0][std::size_t(i)], 2.0 * double(i + 1) / 2048.0) << i;
            }
        }
        EXPECT_EQ(exitCodeOf(host.shutdown()), 0);
        TearDown();
    }
}

// Load failures: one line on standard error and exit status 2. The host is started directly
// (with a real region and socket pairs), so its standard error can be read.
TEST_F(Vst2Session, LoadFailuresPrintTheirTextAndExitTwo) {
    ShmAudioRegion region;
    std::atomic<uint64_t> counter{1};
    ASSERT_TRUE(region.createNext(kVst2ShmPrefix, counter));
    const std::string noEntry = fixturePath(kNoEntryBundle);
    const std::string badMagic = fixturePath(kBadMagicBundle);
    const std::string nullEffect = fixturePath(kNullEffectBundle);
    const std::string missing = fixturePath("KLMissing.vst");
    TempDir dir;
    const std::string notElf = dir.file("NotElf.vst");
    makeDirs(notElf + "/Contents/MacOS");
    writeFileText(notElf + "/Contents/MacOS/NotElf", "text\n");
    const struct {
        std::string path;
        std::string text; // empty: only the prefix is checked
    } cases[] = {
        {noEntry, "Neither VSTPluginMain nor main_macho exported"},
        {badMagic, "Invalid AEffect returned by plugin"},
        {nullEffect, "Invalid AEffect returned by plugin"},
        {missing, "CFBundleCreate failed"},
        {"", "Invalid bundle URL"},
        {notElf, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ProcessOptions options;
        options.timeout = std::chrono::milliseconds(60000);
        const ProcessResult r = runProcess(
            {hostExecutablePath(), "--host", "3", "4", region.name, "vst2", c.path, "", "Broken"},
            options);
        EXPECT_EQ(r.exitStatus, 2);
        const std::string prefix = "KelvarineHost: Failed to load VST2 " + c.path + ": ";
        ASSERT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        if (!c.text.empty()) {
            EXPECT_EQ(r.err, prefix + c.text + "\n");
        } else {
            EXPECT_GT(r.err.size(), prefix.size() + 1);
        }
    }
}

// Through the harness a failed load shows as a host that ends before answering REQ_INIT.
TEST_F(Vst2Session, FailedLoadEndsTheHostBeforeInit) {
    HostHarnessOptions options;
    options.format = "vst2";
    options.targetPath = fixturePath(kBadMagicBundle);
    EXPECT_FALSE(host.launch(options));
    EXPECT_EQ(host.launchFailure(), HostLaunchFailure::Init);
    EXPECT_EQ(exitCodeOf(host.lastWaitStatus()), 2);
}

} // namespace
