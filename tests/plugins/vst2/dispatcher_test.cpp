// The VST 2 wrapper's entry and dispatcher through the stand-in DAW, the real KelvarineHost and
// the VST 2 fixtures: the record from the manifest and then from the host, the lazy host start,
// programs, parameter names and texts, chunks across two instances, parameter changes from the
// main and the audio thread, host events turned into host calls, and a host that cannot start.
#include "tests/plugins/vst2/wrapper_support.h"

#include "tests/daw/daw_desktop.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

namespace kelvarine::test {
namespace {

using json = nlohmann::json;

class Vst2WrapperDispatcher : public ::testing::Test {
protected:
    FixtureLog log;
    TempDir dir;
};

TEST_F(Vst2WrapperDispatcher, AWrapperWithoutAManifestGivesNoEffectUntilOneIsWritten) {
    const std::string bundle = makeWrapperCopy(BridgeFormat::Vst2, dir.path(), "Later", nullptr);
    std::string error;
    EXPECT_FALSE(daw::Vst2DawPlugin::load(bundle, error));
    // A manifest without a target counts as none.
    writeFileText(bundle + "/Contents/Resources/bridge_manifest.json", R"({"pluginName": "x"})");
    EXPECT_FALSE(daw::Vst2DawPlugin::load(bundle, error));
    json m = bridgeManifest(kGainBridge);
    writeFileText(bundle + "/Contents/Resources/bridge_manifest.json", m.dump());
    auto p = loadVst2(bundle); // the next call reads it
    ASSERT_TRUE(p);
    EXPECT_EQ(p->text(effGetEffectName, kVstMaxEffectNameLen), "KL Gain VST2");
}

TEST_F(Vst2WrapperDispatcher, TheRecordComesFromTheManifestAndNoHostStartsBeforeAnOpcodeNeedsIt) {
    json m = bridgeManifest(kGainBridge);
    m["numPrograms"] = 0;
    m["numParams"] = -3;
    m["numInputs"] = -1;
    m["flags"] = effFlagsCanReplacing | effFlagsHasEditor; // no 64-bit processing
    m["pluginName"] = std::string(40, 'N');
    m["vendor"] = std::string(70, 'V');
    m["hostAppPath"] = "/nonexistent/KelvarineHost"; // never needed here
    auto p = loadVst2(makeWrapperCopy(BridgeFormat::Vst2, dir.path(), "Identity", m));
    ASSERT_TRUE(p);
    const AEffect* e = p->effect();
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_EQ(e->numPrograms, 1);
    EXPECT_EQ(e->numParams, 0);
    EXPECT_EQ(e->numInputs, 0);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(e->uniqueID, fx::kGainUniqueId);
    EXPECT_EQ(e->version, 1100);
    EXPECT_EQ(e->initialDelay, 64);
    EXPECT_NE(e->processReplacing, nullptr);
    EXPECT_NE(e->process, nullptr);
    EXPECT_EQ(e->processDoubleReplacing, nullptr);
    // Names within the sizes the interface promises; identity needs no host.
    EXPECT_EQ(p->text(effGetEffectName, kVstMaxEffectNameLen), std::string(31, 'N'));
    EXPECT_EQ(p->text(effGetProductString, kVstMaxProductStrLen), std::string(40, 'N'));
    EXPECT_EQ(p->text(effGetVendorString, kVstMaxVendorStrLen), std::string(63, 'V'));
    for (VstInt32 op : {effGetEffectName, effGetVendorString, effGetProductString}) {
        EXPECT_EQ(p->dispatch(op, 0, 0, nullptr), 1);
    }
    EXPECT_EQ(p->dispatch(effGetVendorVersion), 1100);
    EXPECT_EQ(p->dispatch(effGetVstVersion), 2400);
    EXPECT_EQ(p->dispatch(effGetPlugCategory), kPlugCategEffect);
    // Opcodes that only ask a running host send nothing and answer their fallbacks.
    char name[kVstMaxProgNameLen] = {};
    EXPECT_EQ(p->dispatch(effGetProgram), 0);
    EXPECT_EQ(p->dispatch(effGetProgramName, 0, 0, name), 0);
    EXPECT_EQ(p->dispatch(effGetParamDisplay, 0, 0, name), 0);
    EXPECT_EQ(p->dispatch(effCanBeAutomated, 0), 1);
    p->dispatch(effSetSampleRate, 0, 0, nullptr, 48000);
    EXPECT_TRUE(hostChildren().empty());
    // The editor rectangle without a host: 600 x 400, and the host start was tried once.
    ERect* rect = nullptr;
    EXPECT_EQ(p->dispatch(effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->right - rect->left, 600);
    EXPECT_EQ(rect->bottom - rect->top, 400);
}

TEST_F(Vst2WrapperDispatcher,
       TheFirstOpcodeThatNeedsTheHostStartsItAndTheHostsValuesReplaceTheManifests) {
    json m = bridgeManifest(kGainBridge);
    m["numParams"] = 7; // the host knows better
    m["initialDelay"] = 5;
    auto p = loadVst2(makeWrapperCopy(BridgeFormat::Vst2, dir.path(), "Lazy", m));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->effect()->numParams, 7);
    p->dispatch(effMainsChanged, 0, 1); // no effOpen
    ASSERT_EQ(hostChildren().size(), 1u);
    const auto args = commandLineOf(hostChildren()[0]);
    ASSERT_EQ(args.size(), 11u);
    EXPECT_EQ(args[1], "--host");
    EXPECT_EQ(args[4].rfind("/kl2_", 0), 0u) << args[4];
    EXPECT_EQ(args[5], "vst2");
    EXPECT_EQ(args[7], std::to_string(fx::kGainUniqueId));
    EXPECT_EQ(args[8], "KL Gain VST2");
    // The DAW's rate and block size as it answers them before it set any.
    EXPECT_EQ(args[9], "44100");
    EXPECT_EQ(args[10], "512");
    EXPECT_EQ(p->effect()->numParams, fx::kGainNumParams);
    EXPECT_EQ(p->effect()->initialDelay, fx::kGainLatency);
    EXPECT_EQ(p->effect()->flags, fx::kGainFlags);
    // Set-up goes before every mains change, also when switching off.
    p->dispatch(effMainsChanged, 0, 0);
    p->dispatch(effSetSampleRate, 0, 0, nullptr, 48000);
    p->dispatch(effSetSampleRate, 0, 0, nullptr, 0); // 44,100
    p->dispatch(effSetBlockSize, 0, 256);
    p->dispatch(effSetBlockSize, 0, 0); // 512
    p->close();
    EXPECT_TRUE(drainUntil([] { return hostChildren().empty(); }));
    const auto mains = log.find('D', "effMainsChanged");
    ASSERT_GE(mains.size(), 2u);
    EXPECT_EQ(mains[0].value, 1);
    EXPECT_EQ(mains[1].value, 0);
    const auto rates = log.find('D', "effSetSampleRate");
    ASSERT_GE(rates.size(), 3u);
    EXPECT_EQ(rates.back().opt, 44100);
    EXPECT_EQ(log.find('D', "effSetBlockSize").back().value, 512);
}

TEST_F(Vst2WrapperDispatcher, ProgramsParameterTextsAndCapabilities) {
    auto p = loadVst2(fixturePath(kGainBridge));
    ASSERT_TRUE(p);
    p->open();
    EXPECT_EQ(p->dispatch(effGetProgram), 0);
    p->dispatch(effSetProgram, 0, 2);
    EXPECT_EQ(p->dispatch(effGetProgram), 2);
    EXPECT_EQ(p->text(effGetProgramName, kVstMaxProgNameLen), "Loud");
    EXPECT_EQ(p->text(effGetProgramNameIndexed, kVstMaxProgNameLen, 1), "Quiet");
    char renamed[] = "A program name longer than twenty-three bytes";
    p->dispatch(effSetProgramName, 0, 0, renamed);
    EXPECT_EQ(p->text(effGetProgramName, kVstMaxProgNameLen), std::string(renamed).substr(0, 23));

    EXPECT_EQ(p->text(effGetParamName, 8, fx::kGainParamGain), "Gain"); // from the cache
    EXPECT_EQ(p->text(effGetParamLabel, 8, fx::kGainParamGain), "x");
    EXPECT_EQ(p->text(effGetParamDisplay, 8, fx::kGainParamGain), "2.000"); // program "Loud"
    EXPECT_EQ(p->dispatch(effGetParamName, 0, 0, nullptr), 0);
    char factor[] = "1.5";
    EXPECT_EQ(p->dispatch(effString2Parameter, fx::kGainParamGain, 0, factor), 1);
    EXPECT_EQ(p->dispatch(effString2Parameter, fx::kGainParamAction, 0, factor), 0);
    EXPECT_EQ(p->text(effGetParamDisplay, 8, fx::kGainParamGain), "1.500");

    EXPECT_EQ(p->dispatch(effCanBeAutomated, fx::kGainParamGain), 1);
    EXPECT_EQ(p->dispatch(effCanBeAutomated, fx::kGainParamAction), 0);
    EXPECT_EQ(p->dispatch(effCanBeAutomated, -1), 1);
    EXPECT_EQ(p->dispatch(effCanBeAutomated, 99), 1);

    struct CanDo {
        const char* text;
        VstIntPtr effect, synth;
    } cases[] = {{"receiveVstEvents", 0, 1},
                 {"receiveVstMidiEvent", 0, 1},
                 {"receiveVstTimeInfo", 1, 1},
                 {"sendVstEvents", 0, 0},
                 {"anythingElse", 0, 0}};
    auto tone = loadVst2(fixturePath(kToneBridge));
    ASSERT_TRUE(tone);
    tone->open();
    for (const CanDo& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(p->dispatch(effCanDo, 0, 0, text.data()), c.effect) << c.text;
        EXPECT_EQ(tone->dispatch(effCanDo, 0, 0, text.data()), c.synth) << c.text;
    }
    EXPECT_EQ(p->dispatch(effCanDo, 0, 0, nullptr), 0);
    EXPECT_EQ(p->dispatch(effGetNumMidiInputChannels), 0);
    EXPECT_EQ(tone->dispatch(effGetNumMidiInputChannels), 16);
    EXPECT_EQ(tone->dispatch(effGetPlugCategory), kPlugCategSynth);
    // Opcodes the wrapper leaves alone.
    for (VstInt32 op : std::initializer_list<VstInt32>{
             effGetVu, effEditIdle, effIdentify, effGetInputProperties, effSetBypass,
             effVendorSpecific, effShellGetNextPlugin, VstInt32(80), VstInt32(4000)}) {
        EXPECT_EQ(p->dispatch(op, 0, 0, nullptr), 0) << op;
    }
}

// A program change loads the program's values: before effSetProgram returns the wrapper holds
// them and the DAW hears audioMasterUpdateDisplay; between effBeginSetProgram and
// effEndSetProgram the values come in once, at the end.
TEST_F(Vst2WrapperDispatcher, AProgramChangeBringsItsValuesBeforeTheCallReturns) {
    auto p = loadVst2(fixturePath(kGainBridge));
    ASSERT_TRUE(p);
    p->open();
    AEffect* e = p->effect();
    ASSERT_EQ(e->getParameter(e, fx::kGainParamGain), fx::kGainProgramValues[0]);
    struct Step {
        const char* what;
        std::vector<std::pair<VstInt32, VstIntPtr>> opcodes;
        float gain;
        size_t updates;
    } steps[] = {
        {"a program", {{effSetProgram, 2}}, fx::kGainProgramValues[2], 1},
        {"a program between begin and end",
         {{effBeginSetProgram, 0}, {effSetProgram, 1}, {effEndSetProgram, 0}},
         fx::kGainProgramValues[1],
         1},
        {"the same program again", {{effSetProgram, 1}}, fx::kGainProgramValues[1], 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        p->clearCalls();
        for (const auto& [opcode, value] : step.opcodes) {
            p->dispatch(opcode, 0, value);
            if (step.opcodes.size() > 1 && opcode != effEndSetProgram) {
                EXPECT_EQ(p->callCount(audioMasterUpdateDisplay), 0u) << "not before the end";
            }
        }
        EXPECT_EQ(e->getParameter(e, fx::kGainParamGain), step.gain);
        EXPECT_EQ(p->callCount(audioMasterUpdateDisplay), step.updates);
    }
}

TEST_F(Vst2WrapperDispatcher, AChunkSavedFromOneInstanceRestoresAnotherByteForByte) {
    auto a = loadVst2(fixturePath(kGainBridge));
    ASSERT_TRUE(a);
    a->open();
    a->dispatch(effSetProgram, 0, 1);
    a->effect()->setParameter(a->effect(), fx::kGainParamGain, 0.9f);
    const std::vector<uint8_t> bank = a->getChunk();
    ASSERT_EQ(bank.size(), fx::kChunkHeaderSize + fx::kChunkDefaultExtra);
    EXPECT_EQ(a->getChunk(true), bank);

    // A second instance (a second host) of the same wrapper.
    auto b = loadVst2(fixturePath(kGainBridge));
    ASSERT_TRUE(b);
    b->open();
    EXPECT_NE(b->getChunk(), bank);
    EXPECT_EQ(b->setChunk(bank), 1);
    EXPECT_EQ(b->getChunk(), bank);
    EXPECT_EQ(b->dispatch(effGetProgram), 1);
    EXPECT_EQ(log.find('D', "effSetChunk").back().extra, "isPreset=0");
    EXPECT_EQ(b->setChunk(bank, true), 1);
    EXPECT_EQ(log.find('D', "effSetChunk").back().extra, "isPreset=1");
    // A chunk the plug-in refuses answers its 0; a negative size sends an empty chunk.
    EXPECT_EQ(b->setChunk({1, 2, 3}), 0);
    EXPECT_EQ(b->dispatch(effSetChunk, 0, -5, nullptr), 0);
    EXPECT_EQ(b->getChunk(), bank);
    // A plug-in that gives no chunk: null pointer and 0.
    b->effect()->setParameter(b->effect(), fx::kGainParamAction,
                              fx::actionValue(fx::kActionEmptyChunk));
    void* data = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(b->dispatch(effGetChunk, 0, 0, &data), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(b->dispatch(effGetChunk, 0, 0, nullptr), 0);
    // A plug-in without chunks: its host answers program values, which are no chunk.
    auto tone = loadVst2(fixturePath(kToneBridge));
    ASSERT_TRUE(tone);
    tone->open();
    tone->dispatch(effSetProgram, 0, 1);
    data = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(tone->dispatch(effGetChunk, 0, 0, &data), 0);
    EXPECT_EQ(data, nullptr);
}

TEST_F(Vst2WrapperDispatcher,
       ParameterChangesFromTheMainThreadAreSentAndFromTheAudioThreadGoWithTheNextBlock) {
    auto p = loadVst2(fixturePath(kGainBridge));
    ASSERT_TRUE(p);
    AEffect* e = p->effect();
    e->setParameter(e, fx::kGainParamGain, 0.3f); // no host yet: only cached
    EXPECT_FLOAT_EQ(e->getParameter(e, fx::kGainParamGain), 0.3f);
    p->open();
    EXPECT_FLOAT_EQ(e->getParameter(e, fx::kGainParamGain), fx::kGainDefaultValue); // the host's
    EXPECT_EQ(e->getParameter(e, -1), 0.0f);
    EXPECT_EQ(e->getParameter(e, 5), 0.0f);
    e->setParameter(e, fx::kGainParamGain, 0.25f);
    ASSERT_EQ(log.find('S', "setParameter").size(), 1u); // answered before setParameter returned
    EXPECT_EQ(p->text(effGetParamDisplay, 8, fx::kGainParamGain), "0.500");

    // The DAW's audio thread: the change waits for the block, which carries it.
    p->layOutBuffers(64);
    for (auto& c : p->inputs) {
        std::fill(c.begin(), c.end(), 1.0f);
    }
    std::thread audio([&] {
        p->process(64); // this thread becomes the audio thread
        e->setParameter(e, fx::kGainParamGain, 1.0f);
        EXPECT_FLOAT_EQ(e->getParameter(e, fx::kGainParamGain), 1.0f);
        p->process(64);
    });
    audio.join();
    EXPECT_FLOAT_EQ(p->outputs[0][0], 2.0f); // factor 2 in the block that carried it
    const auto sets = log.find('S', "setParameter");
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[1].opt, 1.0);
}

// Between two blocks the audio thread changes the gain 5,001 times: the next block carries one
// change, the newest, and the plug-in ends at the value the DAW set last.
TEST_F(Vst2WrapperDispatcher, ChangesOffTheMainThreadAreCoalescedSoTheNewestWins) {
    auto p = loadVst2(fixturePath(kGainBridge));
    ASSERT_TRUE(p);
    AEffect* e = p->effect();
    p->open();
    p->layOutBuffers(64);
    for (auto& c : p->inputs) {
        std::fill(c.begin(), c.end(), 1.0f);
    }
    const size_t before = log.find('S', "setParameter").size();
    std::thread audio([&] {
        p->process(64);
        for (int i = 0; i < 5000; ++i) {
            e->setParameter(e, fx::kGainParamGain, float(i % 100) / 200.0f);
        }
        e->setParameter(e, fx::kGainParamGain, 1.0f);
        p->process(64);
    });
    audio.join();
    EXPECT_FLOAT_EQ(p->outputs[0][0], 2.0f); // factor 2: gain 1.0
    const auto sets = log.find('S', "setParameter");
    ASSERT_EQ(sets.size(), before + 1);
    EXPECT_EQ(sets.back().opt, 1.0);
    EXPECT_FLOAT_EQ(e->getParameter(e, fx::kGainParamGain), 1.0f);
}

// A change from a thread other than the main thread never waits for the host, even a stopped
// one: before the first block, and from a thread other than the one that ran the last block.
// The next block carries it; while no blocks run, the main thread's next call sends it.
TEST_F(Vst2WrapperDispatcher, ChangesOffTheMainThreadNeverWaitForTheHost) {
    using Clock = std::chrono::steady_clock;
    auto p = loadVst2(fixturePath(kGainBridge));
    ASSERT_TRUE(p);
    AEffect* e = p->effect();
    p->open();
    const auto hosts = hostChildren();
    ASSERT_EQ(hosts.size(), 1u);
    p->layOutBuffers(64);
    for (auto& c : p->inputs) {
        std::fill(c.begin(), c.end(), 1.0f);
    }
    auto setFromAnotherThread = [&](float value) {
        const auto start = Clock::now();
        std::thread([&] { e->setParameter(e, fx::kGainParamGain, value); }).join();
        return Clock::now() - start;
    };
    auto blockOnAnotherThread = [&] { std::thread([&] { p->process(64); }).join(); };
    const size_t sets = log.find('S', "setParameter").size();

    ASSERT_EQ(::kill(hosts[0], SIGSTOP), 0);
    EXPECT_LT(setFromAnotherThread(0.75f), std::chrono::seconds(5)); // a request waits 15 s
    ASSERT_EQ(::kill(hosts[0], SIGCONT), 0);
    blockOnAnotherThread();
    EXPECT_FLOAT_EQ(p->outputs[0][0], 1.5f);

    ASSERT_EQ(::kill(hosts[0], SIGSTOP), 0);
    EXPECT_LT(setFromAnotherThread(0.25f), std::chrono::seconds(5));
    ASSERT_EQ(::kill(hosts[0], SIGCONT), 0);
    blockOnAnotherThread();
    EXPECT_FLOAT_EQ(p->outputs[0][0], 0.5f);
    EXPECT_EQ(log.find('S', "setParameter").back().opt, 0.25);

    // No block for over a second: the main thread's next call of the DAW sends the change.
    setFromAnotherThread(0.375f);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    p->dispatch(effGetProgram);
    EXPECT_EQ(log.find('S', "setParameter").back().opt, 0.375);
    blockOnAnotherThread(); // and no block gives it again
    EXPECT_FLOAT_EQ(p->outputs[0][0], 0.75f);
    EXPECT_EQ(log.find('S', "setParameter").size(), sets + 3);
}

TEST_F(Vst2WrapperDispatcher, HostEventsBecomeHostCallsOnTheMainThread) {
    auto p = loadVst2(fixturePath(kGainBridge));
    ASSERT_TRUE(p);
    p->open();
    AEffect* e = p->effect();
    p->clearCalls();
    e->setParameter(e, fx::kGainParamAction, fx::actionValue(fx::kActionEditGesture));
    ASSERT_TRUE(drainUntil([&] { return p->callCount(audioMasterEndEdit) == 1; }));
    const auto begin = p->callsOf(audioMasterBeginEdit);
    const auto automate = p->callsOf(audioMasterAutomate);
    ASSERT_EQ(begin.size(), 1u);
    ASSERT_EQ(automate.size(), 1u);
    EXPECT_EQ(begin[0].index, fx::kGainParamGain);
    EXPECT_TRUE(begin[0].mainThread);
    EXPECT_EQ(automate[0].index, fx::kGainParamGain);
    EXPECT_FLOAT_EQ(automate[0].opt, fx::kGainGestureValue);
    EXPECT_TRUE(automate[0].mainThread);
    EXPECT_FLOAT_EQ(e->getParameter(e, fx::kGainParamGain), fx::kGainGestureValue);

    e->setParameter(e, fx::kGainParamAction, fx::actionValue(fx::kActionLatencyChange));
    ASSERT_TRUE(drainUntil([&] { return p->callCount(audioMasterIOChanged) == 1; }));
    EXPECT_EQ(p->callsOf(audioMasterIOChanged)[0].initialDelay, fx::kGainChangedLatency);
    EXPECT_EQ(e->initialDelay, fx::kGainChangedLatency);

    e->setParameter(e, fx::kGainParamAction, fx::actionValue(fx::kActionUpdateDisplay));
    ASSERT_TRUE(drainUntil([&] { return p->callCount(audioMasterUpdateDisplay) == 1; }));

    e->setParameter(e, fx::kGainParamAction, fx::actionValue(fx::kActionSizeWindow));
    ASSERT_TRUE(drainUntil([&] { return p->callCount(audioMasterSizeWindow) == 1; }));
    EXPECT_EQ(p->callsOf(audioMasterSizeWindow)[0].index, fx::kGainResizedWidth);
    EXPECT_EQ(p->callsOf(audioMasterSizeWindow)[0].value, fx::kGainResizedHeight);
    const ERect rect = p->editorRect();
    EXPECT_EQ(rect.right, fx::kGainResizedWidth);
    EXPECT_EQ(rect.bottom, fx::kGainResizedHeight);
}

TEST_F(Vst2WrapperDispatcher, AMissingHostFailsCleanlyAndEveryOpcodeFallsBack) {
    ScopedEnv home("HOME", dir.path()); // no host in the user's folder either
    json m = bridgeManifest(kGainBridge);
    m["hostAppPath"] = dir.file("missing/KelvarineHost");
    const int fds = openDescriptorCount();
    daw::DawDesktop desktop;
    auto p = loadVst2(makeWrapperCopy(BridgeFormat::Vst2, dir.path(), "NoHost", m));
    ASSERT_TRUE(p);
    const int loaded = openDescriptorCount();
    p->open();
    EXPECT_TRUE(hostChildren().empty());
    EXPECT_EQ(p->getChunk(), std::vector<uint8_t>{});
    EXPECT_EQ(p->setChunk({1, 2}), 0);
    ERect* rect = nullptr;
    EXPECT_EQ(p->dispatch(effEditGetRect, 0, 0, &rect), 1);
    daw::DawWindow window;
    EXPECT_EQ(p->dispatch(effEditOpen, 0, 0, window.parentView()), 0);
    EXPECT_TRUE(window.labels().empty());
    p->layOutBuffers(32);
    for (auto& c : p->outputs) {
        std::fill(c.begin(), c.end(), 0.5f);
    }
    p->process(32);
    EXPECT_EQ(p->outputs[0][0], 0.0f);
    p->process(32, true); // accumulating leaves the outputs alone
    p->outputs[1][3] = 0.25f;
    p->process(32, true);
    EXPECT_EQ(p->outputs[1][3], 0.25f);
    p->close();
    EXPECT_EQ(openDescriptorCount(), loaded);
    EXPECT_LE(loaded, fds + 2);
    EXPECT_TRUE(zombieChildren().empty());
}

} // namespace
} // namespace kelvarine::test
