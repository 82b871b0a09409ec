// The VST 2 rack in the stand-in DAW: its role from the folder it is installed as (or its
// manifest), the AEffect and every opcode of its table, MIDI and audio through the real host,
// the chunk that carries the rack's state from one instance to a fresh one, the editor with
// its rectangle and size requests, a killed host, and real plug-ins found in a custom folder.
#include "core/messages.h"
#include "platform/appkit/appkit.h"
#include "platform/appkit/window_server.h"
#include "plugins/common/host_numbers.h"
#include "rack/common/intel_plugin_discovery.h"
#include "rack/common/plugin_folders.h"
#include "rack/common/rack_envelope.h"
#include "rack/common/rack_session.h"
#include "rack/common/rack_ui_controller.h"
#include "tests/daw/daw_desktop.h"
#include "tests/daw/daw_window.h"
#include "tests/daw/vst2_daw_plugin.h"
#include "tests/fixtures/au/fixture_ids.h"
#include "tests/fixtures/vst2/fixture_ids.h"
#include "tests/rack/support/rack_bundles.h"
#include "tests/rack/support/rack_view_probe.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

// amsynth, loaded directly for comparison, keeps a few allocations of its own until the
// process ends; they are not ours.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:amsynth_vst.so\n";
}

namespace kelvarine {
namespace {

namespace fx = fixtures::vst2;
using cocoa::kWindowServerDirEnv;
using cocoa::WindowServerEntry;
using cocoa::windowServerList;
using daw::Vst2DawPlugin;
using test::findView;

class RackVst2Test : public ::testing::Test {
protected:
    daw::DawDesktop desktop;
    test::TempDir home;
    test::ScopedEnv env{"HOME", home.path()};

    // The template installed under a name, as the back end does.
    std::string install(const std::string& name) {
        const std::string to = userVst2Folder() + "/" + name;
        test::copyTree(std::string(KELVARINE_BUNDLE_DIR) + "/KelvarineRackVst2.vst", to);
        return to;
    }
    std::unique_ptr<Vst2DawPlugin> load(const std::string& bundle) {
        std::string error;
        auto p = Vst2DawPlugin::load(bundle, error);
        EXPECT_TRUE(p) << error;
        return p;
    }
    std::string installFixture(const char* bundle) {
        const std::string to = userVst2Folder() + "/" + bundle;
        test::copyTree(test::fixturePath(bundle), to);
        return to;
    }
    // An envelope that names a fixture, from a session of our own (the state the host gives).
    std::vector<uint8_t> envelopeFor(const std::string& path, const std::string& name,
                                     float gainOffset = 0) {
        RackSession s(false,
                      test::makeRackBundle(home.path(), "Maker.vst", test::hostExecutablePath()));
        EXPECT_TRUE(s.loadTarget("vst2", path, "", name, {}));
        RackEnvelope e;
        EXPECT_TRUE(decodeRackEnvelope(s.saveEnvelope(), e));
        if (gainOffset != 0) {
            std::memcpy(e.innerState.data() + 5 + fx::kChunkOffsetAt, &gainOffset, 4);
        }
        return encodeRackEnvelope(e);
    }
    static void ramp(Vst2DawPlugin& p) {
        for (size_t c = 0; c < p.inputs.size(); ++c) {
            for (size_t i = 0; i < p.inputs[c].size(); ++i) {
                p.inputs[c][i] = float(c + 1) * 0.01f + float(i % 50) * 1e-4f;
            }
        }
    }
};

TEST_F(RackVst2Test, RoleFollowsTheFolderName) {
    struct Case {
        const char* folder;
        bool instrument;
        VstInt32 id;
        const char* name;
    };
    const Case cases[] = {
        {"Kelvarine FX.vst", false, CCONST('K', 'L', 'g', 'E'), "Kelvarine FX"},
        {"Kelvarine.vst", true, CCONST('K', 'L', 'g', 'I'), "Kelvarine"},
        {"my fx rack.vst", false, CCONST('K', 'L', 'g', 'E'), "Kelvarine FX"},
    };
    for (const auto& c : cases) {
        auto p = load(install(c.folder));
        ASSERT_TRUE(p) << c.folder;
        AEffect* e = p->effect();
        EXPECT_EQ(e->magic, kEffectMagic);
        EXPECT_EQ(e->uniqueID, c.id) << c.folder;
        EXPECT_EQ(e->numInputs, c.instrument ? 0 : 2) << c.folder;
        EXPECT_EQ(e->numOutputs, 2);
        EXPECT_EQ(e->flags, c.instrument ? 0x131 : 0x31) << c.folder;
        EXPECT_EQ(e->numPrograms, 1);
        EXPECT_EQ(e->numParams, 0);
        EXPECT_EQ(e->version, 1000);
        EXPECT_EQ(e->initialDelay, 0);
        EXPECT_EQ(e->processDoubleReplacing, nullptr);
        EXPECT_NE(e->process, nullptr);
        p->open();
        EXPECT_EQ(p->dispatch(effGetPlugCategory), c.instrument ? 2 : 1) << c.folder;
        EXPECT_EQ(p->text(effGetEffectName, kVstMaxEffectNameLen), c.name);
        EXPECT_EQ(p->text(effGetProductString, kVstMaxProductStrLen), c.name);
        EXPECT_EQ(p->text(effGetVendorString, kVstMaxVendorStrLen), "Kelvarine");
        EXPECT_EQ(p->text(effGetProgramName, kVstMaxProgNameLen), "Default");
        EXPECT_EQ(p->text(effGetProgramNameIndexed, kVstMaxProgNameLen, 5), "Default");
    }
}

TEST_F(RackVst2Test, ManifestWithATargetGivesTheRole) {
    const std::string bundle = install("Kelvarine FX.vst");
    const std::string longName(40, 'N');
    test::writeFileText(bundle + "/Contents/Resources/bridge_manifest.json",
                        R"({"hostAppPath":")" + test::hostExecutablePath() +
                            R"(","targetPath":"/x.vst","pluginName":")" + longName +
                            R"(","uniqueId":0,"flags":256})");
    auto p = load(bundle);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->effect()->uniqueID, CCONST('K', 'L', 'g', 'I'));
    EXPECT_EQ(p->effect()->numInputs, 0);
    EXPECT_EQ(p->effect()->flags, 0x131);
    // Names stay within the interface's buffer sizes.
    EXPECT_EQ(p->text(effGetEffectName, kVstMaxEffectNameLen), longName.substr(0, 31));
    EXPECT_EQ(p->text(effGetProductString, kVstMaxProductStrLen), longName);
}

TEST_F(RackVst2Test, Opcodes) {
    auto p = load(install("Kelvarine FX.vst"));
    ASSERT_TRUE(p);
    p->open();
    for (const char* can :
         {"receiveVstEvents", "receiveVstMidiEvent", "receiveVstTimeInfo", "bypass"}) {
        EXPECT_EQ(p->dispatch(effCanDo, 0, 0, const_cast<char*>(can)), 1) << can;
    }
    EXPECT_EQ(p->dispatch(effCanDo, 0, 0, const_cast<char*>("sendVstEvents")), 0);
    EXPECT_EQ(p->dispatch(effGetVendorVersion), 1000);
    EXPECT_EQ(p->dispatch(effGetVstVersion), 2400);
    EXPECT_EQ(p->dispatch(effGetNumMidiInputChannels), 16); // opcode 78
    EXPECT_EQ(p->dispatch(effGetNumMidiOutputChannels), 0);
    EXPECT_EQ(p->dispatch(effSetBypass, 0, 1), 1);
    EXPECT_EQ(p->dispatch(effGetTailSize), 0);
    // Opcodes that need a pointer answer 0 without one.
    for (VstInt32 op :
         {effGetProgramName, effGetEffectName, effGetVendorString, effGetProductString, effEditOpen,
          effProcessEvents, effGetChunk, effCanDo}) {
        EXPECT_EQ(p->dispatch(op), 0) << op;
    }
    EXPECT_EQ(p->dispatch(effSetChunk, 0, 0, nullptr), 0);
    std::vector<uint8_t> one(1);
    EXPECT_EQ(p->dispatch(effSetChunk, 0, 0, one.data()), 0); // length 0
    EXPECT_EQ(p->effect()->getParameter(p->effect(), 0), 0.f);
}

TEST_F(RackVst2Test, InstrumentSoundsThroughTheHostAndAccumulates) {
    const std::string tone = installFixture(fx::kToneBundle);
    auto p = load(install("Kelvarine.vst"));
    ASSERT_TRUE(p);
    p->open(44100, 256);
    const size_t ioBefore = p->callCount(audioMasterIOChanged);
    ASSERT_EQ(p->setChunk(envelopeFor(tone, "Tone")), 1);
    EXPECT_EQ(p->callCount(audioMasterIOChanged), ioBefore + 1);
    p->layOutBuffers(256);
    p->queueMidi(10, 0x90, 60, 64);
    p->process(256);
    for (int f : {0, 9, 10, 50, 255}) {
        const float want = f < 10 ? 0.f : fx::toneVoiceSample(60, 64, 1.0f, f - 10);
        EXPECT_FLOAT_EQ(p->outputs[0][size_t(f)], want) << f;
    }
    EXPECT_GE(p->callCount(audioMasterGetTime), 1u); // transport asked for every block
    // Accumulating: added to what the DAW's buffers hold.
    for (auto& c : p->outputs) {
        std::fill(c.begin(), c.end(), 1.0f);
    }
    p->process(256, true);
    EXPECT_FLOAT_EQ(p->outputs[0][0], 1.0f + fx::toneVoiceSample(60, 64, 1.0f, 246));
    EXPECT_FLOAT_EQ(p->outputs[1][100],
                    1.0f + fx::toneVoiceSample(60, 64, 1.0f, 346) * fx::toneChannelGain(1));
}

// A block longer than the region holds, replacing and accumulating: the note sounds at its
// place in the DAW's block, whichever piece it falls in.
TEST_F(RackVst2Test, ALongBlockGoesInPiecesWithItsEventsInPlace) {
    const std::string tone = installFixture(fx::kToneBundle);
    auto p = load(install("Kelvarine.vst"));
    ASSERT_TRUE(p);
    p->open(44100, 256);
    ASSERT_EQ(p->setChunk(envelopeFor(tone, "Tone")), 1);
    p->layOutBuffers(10000);
    for (const bool accumulate : {false, true}) {
        SCOPED_TRACE(accumulate ? "accumulating" : "replacing");
        for (auto& c : p->outputs) {
            std::fill(c.begin(), c.end(), 0.0f);
        }
        p->queueMidi(9000, 0x90, 60, 64);
        p->process(10000, accumulate);
        for (int f : {0, 8191, 8192, 8999}) {
            EXPECT_EQ(p->outputs[0][size_t(f)], 0.0f) << f;
        }
        EXPECT_FLOAT_EQ(p->outputs[0][9000], fx::toneVoiceSample(60, 64, 1.0f, 0));
        EXPECT_FLOAT_EQ(p->outputs[0][9500], fx::toneVoiceSample(60, 64, 1.0f, 500));
        p->queueMidi(0, 0x80, 60, 0); // the note ends before the next case
        p->process(256);
    }
}

TEST_F(RackVst2Test, EffectStateLatencyAndTail) {
    const std::string gain = installFixture(fx::kGainBundle);
    test::TempDir logDir;
    test::ScopedEnv log(fx::kLogEnv, logDir.file("fixture.log"));
    auto p = load(install("Kelvarine FX.vst"));
    ASSERT_TRUE(p);
    p->open(48000, 512);
    ASSERT_EQ(p->setChunk(envelopeFor(gain, "Gain", 0.25f)), 1);
    EXPECT_EQ(p->effect()->initialDelay, fx::kGainLatency);
    p->layOutBuffers(512);
    ramp(*p);
    p->process(512);
    EXPECT_FLOAT_EQ(p->outputs[1][77], p->inputs[1][77] + 0.25f);
    EXPECT_EQ(p->dispatch(effGetTailSize), fx::kGainTailSamples); // its tail at 48 kHz
    // A rate of 0 is taken as 44.1 kHz; the plug-in hears it through the host.
    p->dispatch(effSetSampleRate, 0, 0, nullptr, 0.0f);
    double lastRate = 0;
    for (const auto& line : fx::readLog(logDir.file("fixture.log"))) {
        if (line.kind == 'D' && line.code == effSetSampleRate) {
            lastRate = line.opt;
        }
    }
    EXPECT_EQ(lastRate, 44100);
    // Bypass: a copy of the input.
    p->dispatch(effSetBypass, 0, 1);
    p->process(512);
    EXPECT_EQ(p->outputs, p->inputs);
    p->dispatch(effSetBypass, 0, 0);
    // An empty slot: delay 0 and the DAW told again.
    const size_t io = p->callCount(audioMasterIOChanged);
    RackSession empty(false, test::makeRackBundle(home.path(), "E.vst", ""));
    ASSERT_EQ(p->setChunk(empty.saveEnvelope()), 1);
    EXPECT_EQ(p->effect()->initialDelay, 0);
    EXPECT_EQ(p->callCount(audioMasterIOChanged), io + 1);
    EXPECT_EQ(p->text(effGetProgramName, kVstMaxProgNameLen), "Default");
}

TEST_F(RackVst2Test, ChunkRestoresInAFreshInstanceByteForByte) {
    const std::string gain = installFixture(fx::kGainBundle);
    const std::string bundle = install("Kelvarine FX.vst");
    std::vector<uint8_t> saved;
    {
        auto a = load(bundle);
        ASSERT_TRUE(a);
        a->open();
        const std::string longName = "A Plug-In Name Of Thirty Chars";
        ASSERT_EQ(longName.size(), 30u);
        ASSERT_EQ(a->setChunk(envelopeFor(gain, longName, 0.5f)), 1);
        EXPECT_EQ(a->text(effGetProgramName, kVstMaxProgNameLen), longName.substr(0, 23));
        saved = a->getChunk();
        EXPECT_EQ(a->getChunk(), saved); // kept by the instance until the next request
    }
    auto b = load(bundle);
    ASSERT_TRUE(b);
    b->open();
    ASSERT_EQ(b->setChunk(saved), 1);
    EXPECT_EQ(b->getChunk(), saved);
    b->layOutBuffers(64);
    ramp(*b);
    b->process(64);
    EXPECT_FLOAT_EQ(b->outputs[0][3], b->inputs[0][3] + 0.5f);
    // What is not an envelope changes nothing.
    const std::string junk = "not a rack";
    EXPECT_EQ(b->setChunk(std::vector<uint8_t>(junk.begin(), junk.end())), 0);
    EXPECT_EQ(b->getChunk(), saved);
}

// A chunk whose plug-in state no host could read (REQ_SET_STATE adds 5 bytes to the program
// values): refused, the hosted plug-in and its host as they were.
TEST_F(RackVst2Test, AChunkWithAStateBeyondTheFrameLimitIsRefused) {
    const std::string gain = installFixture(fx::kGainBundle);
    auto p = load(install("Kelvarine FX.vst"));
    ASSERT_TRUE(p);
    p->open();
    ASSERT_EQ(p->setChunk(envelopeFor(gain, "Gain", 0.25f)), 1);
    const std::vector<uint8_t> saved = p->getChunk();
    const int host = test::childProcessWith(gain);
    ASSERT_GT(host, 0);
    RackEnvelope big;
    ASSERT_TRUE(decodeRackEnvelope(saved, big));
    big.pluginName = "Big";
    big.innerState.assign(kMaxFramePayload - 4, 0);
    EXPECT_EQ(p->setChunk(encodeRackEnvelope(big)), 0);
    big = {};
    EXPECT_EQ(test::childProcessWith(gain), host);
    EXPECT_EQ(p->getChunk(), saved);
    p->layOutBuffers(64);
    ramp(*p);
    p->process(64);
    EXPECT_FLOAT_EQ(p->outputs[0][3], p->inputs[0][3] + 0.25f);
}

TEST_F(RackVst2Test, EditorPickerLoadAndWindowSizes) {
    installFixture(fx::kGainBundle);
    daw::DawWindow window;
    auto p = load(install("Kelvarine FX.vst"));
    ASSERT_TRUE(p);
    p->open();
    ERect r = p->editorRect();
    EXPECT_EQ(r.right - r.left, 680);
    EXPECT_EQ(r.bottom - r.top, 460);
    ASSERT_TRUE(p->openEditor(window));
    EXPECT_EQ(window.editorArea()->frame().size, cocoa::NSMakeSize(680, 460));
    auto* table = findView<cocoa::NSTableView>(window.editorArea());
    ASSERT_TRUE(table);
    ASSERT_EQ(table->numberOfRows(), 1);
    const size_t sizeCalls = p->callCount(audioMasterSizeWindow);
    EXPECT_TRUE(window.clickButton("Load Plug-In"));
    p->idle();
    EXPECT_EQ(p->callCount(audioMasterSizeWindow), sizeCalls + 1);
    for (const auto& c : p->calls()) {
        if (c.opcode == audioMasterSizeWindow) {
            EXPECT_EQ(c.index, 580);
            EXPECT_EQ(c.value, 338);
        }
    }
    r = p->editorRect();
    EXPECT_EQ(r.right, 580);
    EXPECT_EQ(r.bottom, 338);
    EXPECT_EQ(window.editorArea()->frame().size, cocoa::NSMakeSize(580, 338));
    // Reopened, the view reports its size while the editor is not open yet: only the rectangle.
    p->closeEditor();
    EXPECT_TRUE(window.editorArea()->subviews().empty());
    const size_t calls = p->callCount(audioMasterSizeWindow);
    ASSERT_TRUE(p->openEditor(window));
    EXPECT_EQ(p->callCount(audioMasterSizeWindow), calls);
    EXPECT_EQ(p->editorRect().right, 580);
    // A state restored while the editor is open re-shows the right face on the main queue.
    RackSession empty(false, test::makeRackBundle(home.path(), "E.vst", ""));
    ASSERT_EQ(p->setChunk(empty.saveEnvelope()), 1);
    desktop.drainMainQueue();
    EXPECT_EQ(p->editorRect().right, 680);
    EXPECT_EQ(p->callCount(audioMasterSizeWindow), calls + 1);
    // The instance ends before the posted refresh runs: the refresh does nothing.
    const std::string gain = userVst2Folder() + "/" + fx::kGainBundle;
    ASSERT_EQ(p->setChunk(envelopeFor(gain, "Gain")), 1);
    p->close();
    desktop.drainMainQueue();
}

// The hosted editor seen from outside: the rack's host puts the plug-in's editor panel exactly
// over the rack view's editor area (as the window server lists it across processes), and the
// panel follows the DAW window.
TEST_F(RackVst2Test, TheHostsEditorPanelLiesOverTheRackView) {
    test::TempDir windowServer;
    test::ScopedEnv windowServerEnv{kWindowServerDirEnv, windowServer.path()};
    const std::string gain = installFixture(fx::kGainBundle);
    daw::DawWindow window;
    auto p = load(install("Kelvarine FX.vst"));
    ASSERT_TRUE(p);
    p->open();
    ASSERT_TRUE(p->openEditor(window));
    EXPECT_TRUE(window.clickButton("Load Plug-In"));
    p->idle();
    const pid_t host = test::childProcessWith(gain);
    ASSERT_GT(host, 0);
    cocoa::NSButton* show = test::findButton(window.editorArea(), "Show Bridged UI");
    ASSERT_TRUE(show);
    cocoa::NSView* placeholder = show->superview();
    auto expectPanelOverPlaceholder = [&] {
        std::vector<WindowServerEntry> shown;
        for (const WindowServerEntry& e : windowServerList(host)) {
            if (e.onScreen) {
                shown.push_back(e);
            }
        }
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].bounds, placeholder->convertRectToScreen(placeholder->bounds()));
        EXPECT_EQ(shown[0].bounds.size, cocoa::NSMakeSize(400, 300)); // the fixture's editor
    };
    {
        SCOPED_TRACE("loaded");
        expectPanelOverPlaceholder();
    }
    window.moveBy(60, -40);
    p->idle();
    {
        SCOPED_TRACE("moved");
        expectPanelOverPlaceholder();
    }
    // Switch Plug-In: the editor goes, the picker shows.
    EXPECT_TRUE(window.clickButton("Switch Plug-In"));
    p->idle();
    for (const WindowServerEntry& e : windowServerList(host)) {
        EXPECT_FALSE(e.onScreen) << e.title;
    }
    p->closeEditor();
}

TEST_F(RackVst2Test, KilledHostPassesInputThroughAndTheViewRestartsIt) {
    const std::string gain = installFixture(fx::kGainBundle);
    daw::DawWindow window;
    auto p = load(install("Kelvarine FX.vst"));
    ASSERT_TRUE(p);
    p->open();
    ASSERT_EQ(p->setChunk(envelopeFor(gain, "Gain", 0.25f)), 1);
    ASSERT_TRUE(p->openEditor(window));
    p->layOutBuffers(128);
    ramp(*p);
    p->process(128);
    ASSERT_FLOAT_EQ(p->outputs[0][5], p->inputs[0][5] + 0.25f);
    RackEnvelope e;
    ASSERT_TRUE(decodeRackEnvelope(p->getChunk(), e));
    const pid_t host = test::childProcessWith(gain);
    ASSERT_GT(host, 0);
    ASSERT_TRUE(daw::DawDesktop::killProcess(host));
    ASSERT_TRUE(desktop.runMainQueueUntil([&] {
        p->idle();
        p->process(128);
        return test::findLabel(window.editorArea(), kRackHostGoneText) != nullptr;
    }));
    p->process(128);
    EXPECT_EQ(p->outputs, p->inputs); // passed through
    EXPECT_TRUE(window.clickButton("Restart Plugin"));
    p->process(128);
    EXPECT_FLOAT_EQ(p->outputs[0][5], p->inputs[0][5] + 0.25f); // back with its state
}

// The rack installed with the stand-in host of tests/rack/common as its host, and an envelope
// that has it play the plug-in named `mode` (its fault) as the format's plug-in at path.
class RackVst2StandInHostTest : public RackVst2Test {
protected:
    std::string installWithStandInHost(const std::string& name) {
        const std::string bundle = install(name);
        test::writeFileText(bundle + "/Contents/Resources/bridge_manifest.json",
                            R"({"hostAppPath":")" + std::string(KELVARINE_RACK_TEST_HOST) +
                                R"("})");
        return bundle;
    }
    static std::vector<uint8_t> envelopeNaming(const std::string& format, const std::string& path,
                                               const std::string& classId,
                                               const std::string& mode) {
        RackEnvelope e;
        e.loaded = true;
        e.format = format;
        e.targetPath = path;
        e.classId = classId;
        e.pluginName = mode;
        return encodeRackEnvelope(e);
    }
};

// A host that reports a NaN latency, a tail of 1e300 s and an editor of 40000 x 40000: the
// DAW gets an initial delay of 0, the longest tail a 32-bit count holds and a rectangle of the
// largest 16-bit sides, never a wrapped or negative number.
TEST_F(RackVst2StandInHostTest, WildHostNumbersReachTheDawWithinRange) {
    const std::string synth = test::fixturePath(fixture::au::kSynthBundle);
    char synthId[40];
    std::snprintf(synthId, sizeof synthId, "%x_%x_%x", fixture::au::kSynthType,
                  fixture::au::kSynthSubtype, fixture::au::kManufacturer);
    daw::DawWindow window;
    auto p = load(installWithStandInHost("Kelvarine.vst"));
    ASSERT_TRUE(p);
    p->open();
    ASSERT_EQ(p->setChunk(envelopeNaming("au", synth, synthId, "wild-numbers")), 1);
    EXPECT_EQ(p->effect()->initialDelay, 0);
    EXPECT_EQ(p->dispatch(effGetTailSize), INT32_MAX);
    ASSERT_TRUE(p->openEditor(window));
    const ERect r = p->editorRect();
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.bottom, kMaxEditorSide);
    EXPECT_EQ(r.right, kMaxEditorSide);
    for (const auto& c : p->callsOf(audioMasterSizeWindow)) {
        EXPECT_GT(c.index, 0);
        EXPECT_GT(c.value, 0);
    }
    p->closeEditor();
    // Blocks report a latency of -7 and a NaN tail: no tail.
    p->layOutBuffers(64);
    p->process(64);
    EXPECT_EQ(p->dispatch(effGetTailSize), 0);
}

// The DAW's transport with a NaN sample position and a system time beyond 64 bits: the block
// carries 0 and the largest time, never the integer a conversion of those gives.
TEST_F(RackVst2StandInHostTest, TheDawsWildTransportValuesReachTheHostGuarded) {
    const std::string gain = installFixture(fx::kGainBundle);
    auto p = load(installWithStandInHost("Kelvarine FX.vst"));
    ASSERT_TRUE(p);
    p->open();
    ASSERT_EQ(p->setChunk(envelopeNaming("vst2", gain, "", "echo-transport")), 1);
    p->layOutBuffers(64);
    VstTimeInfo& t = p->timeInfo;
    t.samplePos = std::nan("");
    t.nanoSeconds = 1e300;
    t.sampleRate = std::nan("");
    t.timeSigNumerator = 3;
    t.flags = kVstNanosValid | kVstTimeSigValid;
    p->process(64);
    EXPECT_EQ(p->outputs[0][0], 0.0f);
    EXPECT_EQ(p->outputs[0][1], float(INT64_MAX));
    EXPECT_EQ(p->outputs[0][2], 3.0f);
    t.samplePos = -1e300;
    t.nanoSeconds = 1.5e9;
    p->process(64);
    EXPECT_EQ(p->outputs[0][0], float(INT64_MIN));
    EXPECT_EQ(p->outputs[0][1], 1.5e9f);
}

// A block longer than the region holds: each piece carries the DAW's transport moved to its
// first frame.
TEST_F(RackVst2StandInHostTest, EachPieceOfALongBlockCarriesItsOwnTransport) {
    const std::string gain = installFixture(fx::kGainBundle);
    auto p = load(installWithStandInHost("Kelvarine FX.vst"));
    ASSERT_TRUE(p);
    p->open();
    ASSERT_EQ(p->setChunk(envelopeNaming("vst2", gain, "", "echo-transport")), 1);
    p->layOutBuffers(10000);
    VstTimeInfo& t = p->timeInfo;
    t.samplePos = 1000;
    t.nanoSeconds = 2e9;
    t.timeSigNumerator = 5;
    t.flags = kVstNanosValid | kVstTimeSigValid;
    for (const bool accumulate : {false, true}) {
        SCOPED_TRACE(accumulate ? "accumulating" : "replacing");
        for (auto& c : p->outputs) {
            std::fill(c.begin(), c.end(), 0.0f);
        }
        p->process(10000, accumulate);
        EXPECT_EQ(p->outputs[0][0], 1000.0f);
        EXPECT_EQ(p->outputs[0][2], 5.0f);
        EXPECT_EQ(p->outputs[0][8192], 9192.0f);
        EXPECT_EQ(p->outputs[0][8193], 2e9f); // the system time stays the block's
        EXPECT_EQ(p->outputs[0][8194], 5.0f);
    }
}

// Real Intel-style plug-ins of the system, placed as NAME.vst/Contents/MacOS/NAME in a custom
// folder: discovery lists them, the rack loads them through the real host and they sound.
TEST_F(RackVst2Test, RealPluginsFromACustomFolder) {
    const std::string amsynth = "/usr/lib/vst/amsynth_vst.so";
    const std::string reverb = "/usr/lib/vst/MaFreeverb-vst.so";
    if (!std::filesystem::exists(amsynth) || !std::filesystem::exists(reverb)) {
        GTEST_SKIP() << "amsynth and DISTRHO plug-ins are installed by scripts/setup.sh --test";
    }
    const std::string folder = home.file("Plugins");
    for (const auto& [so, name] : {std::pair{amsynth, std::string("amsynth")},
                                   std::pair{reverb, std::string("MaFreeverb")}}) {
        test::makeDirs(folder + "/" + name + ".vst/Contents/MacOS");
        std::filesystem::copy_file(so, folder + "/" + name + ".vst/Contents/MacOS/" + name);
    }
    test::makeDirs(home.path() + "/Library/Application Support/Kelvarine");
    test::writeFileText(rackConfigPath(),
                        R"({"customDirs":[{"path":")" + folder + R"(","format":"vst2"}]})");
    auto found = discoverIntelPlugins();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].name, "amsynth");
    EXPECT_EQ(found[1].name, "MaFreeverb");

    // Their editors need a display, which the tests do not have: the rack loads them as a
    // project restore does, from an envelope naming what discovery found.
    auto envelope = [](const DiscoveredIntelPlugin& plugin) {
        RackEnvelope e;
        e.loaded = true;
        e.format = plugin.format;
        e.targetPath = plugin.path;
        e.pluginName = plugin.name;
        return encodeRackEnvelope(e);
    };
    auto synth = load(install("Kelvarine.vst"));
    ASSERT_TRUE(synth);
    synth->open(44100, 512);
    ASSERT_EQ(synth->setChunk(envelope(found[0])), 1);
    synth->layOutBuffers(512);
    synth->queueMidi(0, 0x90, 60, 110);
    float energy = 0;
    for (int block = 0; block < 20; ++block) {
        synth->process(512);
        for (float v : synth->outputs[0]) {
            energy += v * v;
        }
    }
    EXPECT_GT(energy, 0.f);
    RackEnvelope saved;
    ASSERT_TRUE(decodeRackEnvelope(synth->getChunk(), saved));
    EXPECT_FALSE(saved.innerState.empty()); // amsynth's own state travels in the rack's

    auto fxRack = load(install("Kelvarine FX.vst"));
    ASSERT_TRUE(fxRack);
    fxRack->open(44100, 512);
    ASSERT_EQ(fxRack->setChunk(envelope(found[1])), 1);
    fxRack->layOutBuffers(512);
    for (auto& c : fxRack->inputs) {
        for (size_t i = 0; i < c.size(); ++i) {
            c[i] = (i % 64) < 32 ? 0.5f : -0.5f;
        }
    }
    float diff = 0, out = 0;
    for (int block = 0; block < 8; ++block) {
        fxRack->process(512);
        for (size_t i = 0; i < 512; ++i) {
            diff += std::fabs(fxRack->outputs[0][i] - fxRack->inputs[0][i]);
            out += std::fabs(fxRack->outputs[0][i]);
        }
    }
    EXPECT_GT(out, 0.f);
    EXPECT_GT(diff, 0.f); // the reverb changed the sound
}

// A project whose slot holds amsynth with a changed parameter: restored in a rack, the hosted
// amsynth has every parameter as amsynth loaded directly with the same chunk, the slot holds
// those values before the restore returns, and the DAW is told to read again.
TEST_F(RackVst2Test, AnAmsynthChunkRestoredInTheRackLeavesEveryParameterAsAmsynthHasIt) {
    const std::string amsynth = "/usr/lib/vst/amsynth_vst.so";
    if (!std::filesystem::exists(amsynth)) {
        GTEST_SKIP() << "amsynth is installed by scripts/setup.sh --test";
    }
    // amsynth reads its chunk as a C string: hosts hand it over with a zero byte behind it.
    auto setChunk = [](Vst2DawPlugin& p, const std::vector<uint8_t>& chunk) {
        std::vector<uint8_t> copy = chunk;
        copy.push_back(0);
        return p.dispatch(effSetChunk, 0, VstIntPtr(chunk.size()), copy.data());
    };
    auto first = load(amsynth);
    ASSERT_TRUE(first);
    first->open();
    first->effect()->setParameter(first->effect(), 1, 0.77f);
    const std::vector<uint8_t> chunk = first->getChunk();
    ASSERT_FALSE(chunk.empty());
    auto direct = load(amsynth);
    ASSERT_TRUE(direct);
    direct->open();
    setChunk(*direct, chunk);
    AEffect* d = direct->effect();
    ASSERT_EQ(d->getParameter(d, 1), 0.77f);

    // Placed as a rack finds a Linux VST 2 plug-in: a bundle around it.
    const std::string bundle = home.file("Plugins") + "/amsynth.vst";
    test::makeDirs(bundle + "/Contents/MacOS");
    std::filesystem::copy_file(amsynth, bundle + "/Contents/MacOS/amsynth");
    RackEnvelope e;
    e.loaded = true;
    e.format = "vst2";
    e.targetPath = bundle;
    e.pluginName = "amsynth";
    e.innerState = encodeRecord(Vst2StateReply{true, chunk, {}});
    const std::vector<uint8_t> envelope = encodeRackEnvelope(e);

    RackSession slot(true,
                     test::makeRackBundle(home.path(), "Slot.vst", test::hostExecutablePath()));
    ASSERT_TRUE(slot.loadEnvelope(envelope));
    const std::vector<ParamIdValue> values = slot.hostedParamValues();
    ASSERT_EQ(values.size(), size_t(d->numParams));
    for (VstInt32 i = 0; i < d->numParams; ++i) {
        EXPECT_EQ(values[size_t(i)].paramId, uint32_t(i));
        EXPECT_EQ(values[size_t(i)].value, double(d->getParameter(d, i))) << "parameter " << i;
    }

    auto rack = load(install("Kelvarine.vst"));
    ASSERT_TRUE(rack);
    rack->open(44100, 512);
    rack->clearCalls();
    ASSERT_EQ(rack->setChunk(envelope), 1);
    EXPECT_GE(rack->callCount(audioMasterUpdateDisplay), 1u);
}

// A plug-in loaded into a slot is created with the rate and block size the DAW gave the rack
// (it asks for them at its creation and keeps part of what it derives).
TEST_F(RackVst2Test, APlugInLoadedIntoASlotIsCreatedWithTheDawsRateAndBlock) {
    const std::string quirk = installFixture(fx::kQuirkBundle);
    RackSession slot(false,
                     test::makeRackBundle(home.path(), "Slot.vst", test::hostExecutablePath()));
    slot.setSampleRateAndBlockSize(96000, 128, false);
    ASSERT_TRUE(slot.loadTarget("vst2", quirk, "", "Quirk", {}));
    const std::vector<ParamIdValue> values = slot.hostedParamValues();
    ASSERT_EQ(values.size(), size_t(fx::kQuirkNumParams));
    EXPECT_EQ(values[fx::kQuirkParamRate].value, double(96000.0f / fx::kQuirkRateScale));
    EXPECT_EQ(values[fx::kQuirkParamBlock].value, double(128.0f / fx::kQuirkBlockScale));
}

} // namespace
} // namespace kelvarine
