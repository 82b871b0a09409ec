// KelvarineHost's "vst3" session: which class it hosts, how it fails to load (exit statuses and
// the exact line on standard error), unknown request ids, and every way it ends.
#include "core/shm_region.h"
#include "host/vst3/hosting/module.h"
#include "tests/host/vst3/chatty_fixture_ids.h"
#include "tests/host/vst3/vst3_host_support.h"

#include <atomic>
#include <cctype>

namespace kelvarine::test::vst3host {
namespace {

std::atomic<uint64_t> gRegionCounter{1};

// KelvarineHost "--host" as a child process, with descriptors that are no sockets (-1), a
// region of its own and the given target, class and name.
ProcessResult runHostProcess(const std::string& targetPath, const std::string& classId,
                             const std::string& name = "Fixture") {
    ShmAudioRegion region;
    EXPECT_TRUE(region.createNext("/klv3s_", gRegionCounter));
    TempDir home;
    ProcessOptions options;
    options.setEnv["HOME"] = home.path();
    options.timeout = std::chrono::seconds(120);
    return runProcess({hostExecutablePath(), "--host", "-1", "-1", region.name, "vst3", targetPath,
                       classId, name},
                      options);
}

std::string lower(std::string text) {
    for (char& c : text) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

class Vst3Session : public Vst3HostTest {};

TEST_F(Vst3Session, AnIdThatIsNot32HexDigitsPicksTheFirstAudioClass) {
    for (const std::string& id :
         std::vector<std::string>{"", "not a class id", "4B4C4741494E4658000000000000000",
                                  "4B4C4741494E465800000000000000011"}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(launchGainFx(id)) << host.launchError();
        ASSERT_EQ(init.inputs.audio.size(), 2u);
        EXPECT_EQ(init.inputs.audio[0].name, "Main In");
        EXPECT_EQ(exitCodeOf(host.shutdown()), 0);
    }
    ASSERT_TRUE(launchToneSynth());
    ASSERT_EQ(init.outputs.audio.size(), 1u);
    EXPECT_TRUE(init.inputs.audio.empty());
}

TEST_F(Vst3Session, AClassIdInEitherCaseNamesTheClassAndItsSeparateController) {
    for (const std::string& id : {std::string(fx::kGainFxCidHex), lower(fx::kGainFxCidHex)}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(launchGainFx(id)) << host.launchError();
        EXPECT_EQ(init.paramList.params.size(), std::size_t(fx::kGainFxParamCount));
        // The separate controller was made, initialised and connected to the component
        // (the component's greeting reached it).
        EXPECT_EQ(host.getParam(fx::kParamPeerHello), std::optional<double>(1.0));
        EXPECT_EQ(exitCodeOf(host.shutdown()), 0);
    }
}

TEST_F(Vst3Session, LoadFailuresEndTheHostWithTheirStatusAndOneLine) {
    const std::string gain = fixturePath(fx::kGainFxBundle);
    const std::string unknownId = "00112233445566778899AABBCCDDEEFF";
    struct Case {
        std::string target;
        std::string classId;
        int status;
        std::string line;
    };
    std::vector<Case> cases = {
        // An id that no class has: no fallback to the first audio class.
        {gain, unknownId, 3, "KelvarineHost: Class " + unknownId + " not found in " + gain},
        // No audio class at all.
        {fixturePath(fx::kEmptyFactoryBundle), "", 3,
         "KelvarineHost: Class  not found in " + fixturePath(fx::kEmptyFactoryBundle)},
        // A class that refuses to initialise, and one that is no component.
        {gain, fx::kInitFailCidHex, 4,
         std::string("KelvarineHost: PlugProvider::initialize failed for ") + fx::kInitFailName},
        {gain, fx::kGainFxControllerCidHex, 4,
         std::string("KelvarineHost: PlugProvider::initialize failed for ") +
             fx::kGainFxControllerName},
        // A factory whose class cannot be made.
        {fixturePath(chatty::kBundle), "", 4,
         std::string("KelvarineHost: PlugProvider::initialize failed for ") + chatty::kName},
    };
    // Not loadable: the module loader's own reason.
    for (const std::string& path :
         {std::string("/no/such/plugin.vst3"), fixturePath(fx::kNoModuleBundle),
          fixturePath(fx::kNoFactoryBundle), fixturePath(fx::kEntryFailsBundle)}) {
        std::string reason;
        ASSERT_EQ(vst3::Module::load(path, reason), nullptr);
        cases.push_back(
            {path, "", 2, "KelvarineHost: Failed to load VST3 " + path + ": " + reason});
    }

    for (const Case& k : cases) {
        SCOPED_TRACE(k.target + " " + k.classId);
        const ProcessResult r = runHostProcess(k.target, k.classId);
        EXPECT_EQ(r.exitStatus, k.status);
        const std::string err = r.err;
        // The chatty fixture prints while it loads: the host's line is the last one.
        const std::size_t at = err.rfind("KelvarineHost: ");
        ASSERT_NE(at, std::string::npos) << err;
        EXPECT_EQ(err.substr(at), k.line + "\n");
        if (k.target != fixturePath(chatty::kBundle)) {
            EXPECT_EQ(err, k.line + "\n");
        }
        EXPECT_EQ(r.out.find("KelvarineHost"), std::string::npos);

        // Launched as a plug-in side launches it: REQ_INIT fails and the host's status shows.
        HostHarnessOptions options;
        options.format = "vst3";
        options.targetPath = k.target;
        options.classId = k.classId;
        options.pluginName = "Fixture";
        EXPECT_FALSE(host.launch(options));
        EXPECT_EQ(exitCodeOf(host.lastWaitStatus()), k.status);
    }
}

TEST_F(Vst3Session, AControlDescriptorThatIsNoSocketEndsTheSessionAsAClosedChannel) {
    const ProcessResult r = runHostProcess(fixturePath(fx::kGainFxBundle), "");
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(Vst3Session, RequestsOfOtherFormatsAndUnknownIdsAreAnsweredWithStatus3) {
    ASSERT_TRUE(launchGainFx());
    std::vector<uint32_t> ids = {23, 24, 25, 26, 28, 31, 39, 54, 1000, 0x3FFFFFFF, 0};
    for (uint32_t id = 40; id <= 53; ++id) {
        ids.push_back(id);
    }
    for (const uint32_t id : ids) {
        SCOPED_TRACE(id);
        const HostReply r = host.request(id, {1, 2, 3, 4, 5, 6, 7, 8});
        EXPECT_TRUE(r.answered);
        EXPECT_EQ(r.status, 3);
        EXPECT_TRUE(r.payload.empty());
    }
    const auto ping = host.ping();
    EXPECT_TRUE(ping.ok());
    EXPECT_EQ(ping.payloadBytes, 0u);
}

TEST_F(Vst3Session, ShutdownIsAnsweredAndTheHostExitsWithStatus0) {
    ASSERT_TRUE(launchGainFx());
    startProcessing();
    ASSERT_TRUE(host.runBlock(gainBlock(64)).done());
    ASSERT_TRUE(host.viewCreate().ok());
    ASSERT_TRUE(host.viewAttach().ok());
    const int status = host.shutdown();
    EXPECT_TRUE(host.shutdownReply().ok());
    EXPECT_TRUE(host.shutdownReply().payload.empty());
    EXPECT_EQ(exitCodeOf(status), 0);
}

TEST_F(Vst3Session, AClosedControlChannelEndsTheHostWithStatus0) {
    // Idle, and in the middle of everything (processing, editor attached).
    ASSERT_TRUE(launchToneSynth());
    EXPECT_EQ(exitCodeOf(host.closeControlAndWait()), 0);

    ASSERT_TRUE(launchGainFx());
    startProcessing();
    ASSERT_TRUE(host.runBlock(gainBlock(64)).done());
    ASSERT_TRUE(host.viewCreate().ok());
    ASSERT_TRUE(host.viewAttach().ok());
    EXPECT_EQ(exitCodeOf(host.closeControlAndWait()), 0);
}

TEST_F(Vst3Session, TheHostEndsAlthoughTheAudioChannelIsBusyOrGone) {
    // A block owed when the plug-in side goes: the host still ends on the closed channel.
    ASSERT_TRUE(launchGainFx());
    startProcessing();
    ASSERT_TRUE(host.runBlock(gainBlock(64)).done());
    host.link().audio.close();
    EXPECT_EQ(exitCodeOf(host.shutdown()), 0);
}

} // namespace
} // namespace kelvarine::test::vst3host
