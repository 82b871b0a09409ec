// Our VST 2.4 interface against real Linux VST 2 plug-ins that Debian ships: amsynth (exports
// VSTPluginMain) and the DISTRHO-based dpf-plugins-vst (export only `main`), hosted in-process
// through the entry lookup with a minimal host callback.
#include "platform/vst2/entry.h"
#include "tests/platform/vst2/vst2_test_host.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

// amsynth keeps a few allocations of its own until the process ends; they are not ours.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    // LeakSanitizer calls this hook by name, so it needs C linkage and a visible symbol. A "leak:"
    // line hides reports whose stack has a matching module, function or source name; leaks with no
    // amsynth_vst.so frame still fail the run.
    return "leak:amsynth_vst.so\n";
}

namespace {

using namespace kelvarine::test::vst2;
namespace v2 = kelvarine::vst2;
namespace fs = std::filesystem;

const char* const kVstDir = "/usr/lib/vst";
const char* const kAmsynth = "/usr/lib/vst/amsynth_vst.so";

// Loads a real plug-in and calls its entry; null (with a failure) when that fails.
AEffect* load(const std::string& path, const char** symbol = nullptr) {
    void* handle = openImage(path);
    if (handle == nullptr) {
        ADD_FAILURE() << "dlopen " << path << ": " << dlerror();
        return nullptr;
    }
    v2::EntryPoint entry = v2::findEntryPoint(handle);
    if (!entry) {
        ADD_FAILURE() << path << ": no VST 2 entry point";
        return nullptr;
    }
    // Stored before the entry runs, so the caller learns the symbol even when the entry then
    // returns null.
    if (symbol != nullptr) {
        *symbol = entry.symbol;
    }
    // The plug-in may call the host from inside this call, as the audioMasterVersion count in the
    // DISTRHO test shows. Each test therefore constructs its TestHost before calling load.
    AEffect* e = entry.proc(&TestHost::callback);
    if (e == nullptr) {
        // ADD_FAILURE records the failure without returning, so the null still reaches the caller,
        // which has to check it before use.
        ADD_FAILURE() << path << ": entry returned null";
    }
    return e;
}

// Plug-ins write settings under the user's folders: point them at a temporary one.
class RealVst2 : public ::testing::Test {
protected:
    // Runs once per test suite, and Amsynth inherits it, so it can run twice in one process. The
    // second run builds a new folder, drops the old one and points the variables at the new paths.
    // It must finish before a plug-in is loaded that reads these variables.
    static void SetUpTestSuite() {
        gHome = std::make_unique<kelvarine::test::TempDir>();
        // The final 1 overwrites a value that is already set; with 0 the user's real HOME would
        // stay in force.
        setenv("HOME", gHome->path().c_str(), 1);
        for (const char* sub : {"config", "data", "cache"}) {
            kelvarine::test::makeDirs(gHome->file(sub));
        }
        setenv("XDG_CONFIG_HOME", gHome->file("config").c_str(), 1);
        setenv("XDG_DATA_HOME", gHome->file("data").c_str(), 1);
        setenv("XDG_CACHE_HOME", gHome->file("cache").c_str(), 1);
    }

    static inline std::unique_ptr<kelvarine::test::TempDir> gHome;
};

// Collects both layouts of plug-in under kVstDir. A missing folder gives an empty list, which the
// caller turns into a skip instead of a failure.
std::vector<std::string> dpfPlugins() {
    std::vector<std::string> paths;
    if (!fs::is_directory(kVstDir)) {
        return paths;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(kVstDir)) {
        const std::string name = entry.path().filename().string();
        // The suffix "-vst.so" has 7 characters. Requiring more than 7 leaves at least one for the
        // name and keeps the unsigned size() - 7 from wrapping on short names. "amsynth_vst.so"
        // ends in "_vst.so", so it is not picked up here.
        if (entry.is_regular_file() && name.size() > 7 &&
            name.compare(name.size() - 7, 7, "-vst.so") == 0) {
            paths.push_back(entry.path().string());
        }
        // Some ship as a folder NAME.vst holding NAME.so.
        if (entry.is_directory() && entry.path().extension() == ".vst") {
            const fs::path inner = entry.path() / (entry.path().stem().string() + ".so");
            if (fs::is_regular_file(inner)) {
                paths.push_back(inner.string());
            }
        }
    }
    // Directory iteration has no defined order; sorting makes runs and their traces comparable.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Rate and block size go in while the plug-in is still switched off; only then is it resumed with
// effMainsChanged 1 and told that processing starts. The rate travels in the float argument, the
// block size in the integer value.
void startProcessing(AEffect* e, float rate, VstIntPtr block) {
    dispatch(e, effSetSampleRate, 0, 0, nullptr, rate);
    dispatch(e, effSetBlockSize, 0, block);
    dispatch(e, effMainsChanged, 0, 1);
    dispatch(e, effStartProcess);
}

// Undoes startProcessing in reverse: processing stops first, then the plug-in is suspended. Call
// it before effClose.
void stopProcessing(AEffect* e) {
    dispatch(e, effStopProcess);
    dispatch(e, effMainsChanged, 0, 0);
}

TEST_F(RealVst2, EveryDistrhoPluginOpensThroughTheLegacyEntry) {
    const std::vector<std::string> paths = dpfPlugins();
    if (paths.empty()) {
        GTEST_SKIP() << "no " << kVstDir << "/*-vst.so (Debian package dpf-plugins-vst)";
    }
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        // A new host for each plug-in keeps the callback count below from including calls made by
        // the previous one.
        TestHost host;
        const char* symbol = nullptr;
        AEffect* e = load(path, &symbol);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(symbol, "main");
        EXPECT_EQ(e->magic, kEffectMagic);
        EXPECT_NE(e->dispatcher, nullptr);
        EXPECT_NE(e->processReplacing, nullptr);
        EXPECT_NE(e->flags & effFlagsCanReplacing, 0);
        EXPECT_NE(e->uniqueID, 0);
        EXPECT_GE(e->numParams, 0);
        EXPECT_LT(e->numParams, 1000);
        EXPECT_GE(e->numPrograms, 0);
        EXPECT_GE(e->numInputs, 0);
        EXPECT_LE(e->numInputs, 32);
        EXPECT_GE(e->numOutputs, 1);
        EXPECT_LE(e->numOutputs, 32);
        // Checked before effOpen, so the single version query must have come from within the entry
        // call.
        EXPECT_EQ(host.callsOf(audioMasterVersion).size(), 1u); // DPF asks before it builds
        dispatch(e, effOpen);
        EXPECT_FALSE(dispatchText(e, effGetEffectName).empty());
        EXPECT_FALSE(dispatchText(e, effGetVendorString).empty());
        EXPECT_FALSE(dispatchText(e, effGetProductString).empty());
        EXPECT_EQ(dispatch(e, effGetVstVersion), kVstVersion);
        const VstIntPtr category = dispatch(e, effGetPlugCategory);
        // Compares two truth values, so it holds for effects and synths alike: the category says
        // synth exactly when the flag does.
        EXPECT_EQ(category == kPlugCategSynth, (e->flags & effFlagsIsSynth) != 0) << category;
        for (VstInt32 i = 0; i < e->numParams; ++i) {
            EXPECT_FALSE(dispatchText(e, effGetParamName, i).empty()) << i;
            const float v = e->getParameter(e, i);
            // A NaN fails both comparisons, so it is rejected along with values outside 0 to 1.
            EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << i << " " << v;
        }
        dispatch(e, effClose);
    }
}

// A DISTRHO effect processes a sine through processReplacing into finite, non-silent output.
TEST_F(RealVst2, DistrhoEffectsProcessAudio) {
    for (const char* name : {"MaFreeverb-vst.so", "3BandEQ-vst.so"}) {
        const std::string path = std::string(kVstDir) + "/" + name;
        SCOPED_TRACE(path);
        if (!fs::exists(path)) {
            GTEST_SKIP() << path << " is not installed (Debian package dpf-plugins-vst)";
        }
        TestHost host;
        AEffect* e = load(path);
        ASSERT_NE(e, nullptr);
        ASSERT_GT(e->numInputs, 0);
        ASSERT_GT(e->numOutputs, 0);
        EXPECT_EQ(e->flags & effFlagsIsSynth, 0);
        dispatch(e, effOpen);
        const int block = 256;
        startProcessing(e, 48000.0f, block);
        Buffers<float> in(e->numInputs, block);
        Buffers<float> out(e->numOutputs, block);
        double peak = 0;
        int64_t frame = 0;
        // 40 blocks of 256 frames are 10240 frames, about 213 ms at 48 kHz, which leaves time for
        // delayed output to show up in the peak.
        for (int b = 0; b < 40; ++b) {
            for (auto& ch : in.data) {
                for (int i = 0; i < block; ++i) {
                    // The phase runs on through frame + i. A block holds about 2.35 cycles of 440
                    // Hz, so restarting at zero for each block would put a jump at every block
                    // edge.
                    ch[i] =
                        0.5f * static_cast<float>(std::sin(
                                   2.0 * M_PI * 440.0 * static_cast<double>(frame + i) / 48000.0));
                }
            }
            frame += block;
            for (auto& ch : out.data) {
                // 12345 lies above the limit of 100 checked below, so a sample the plug-in leaves
                // untouched fails the test.
                std::fill(ch.begin(), ch.end(), 12345.0f); // must be overwritten
            }
            e->processReplacing(e, in.get(), out.get(), block);
            for (const auto& ch : out.data) {
                for (float v : ch) {
                    ASSERT_TRUE(std::isfinite(v));
                    ASSERT_LT(std::fabs(v), 100.0f);
                    peak = std::max(peak, static_cast<double>(std::fabs(v)));
                }
            }
        }
        EXPECT_GT(peak, 1e-3);
        stopProcessing(e);
        dispatch(e, effClose);
    }
}

class Amsynth : public RealVst2 {
protected:
    // A skip raised in SetUp keeps the test body from running, so the tests below can load
    // kAmsynth without checking for it.
    void SetUp() override {
        if (!fs::exists(kAmsynth)) {
            GTEST_SKIP() << kAmsynth << " is not installed (Debian package amsynth)";
        }
    }
};

TEST_F(Amsynth, IdentityThroughVstPluginMain) {
    TestHost host;
    const char* symbol = nullptr;
    AEffect* e = load(kAmsynth, &symbol);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(symbol, "VSTPluginMain");
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_NE(e->flags & effFlagsIsSynth, 0);
    EXPECT_NE(e->flags & effFlagsCanReplacing, 0);
    EXPECT_NE(e->flags & effFlagsProgramChunks, 0);
    EXPECT_EQ(e->numInputs, 0);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_GT(e->numParams, 10);
    EXPECT_LT(e->numParams, 1000);
    EXPECT_GT(e->numPrograms, 0);
    EXPECT_NE(e->uniqueID, 0);
    dispatch(e, effOpen);
    EXPECT_EQ(dispatchText(e, effGetEffectName), "amsynth");
    EXPECT_FALSE(dispatchText(e, effGetVendorString).empty());
    EXPECT_EQ(dispatch(e, effGetPlugCategory), kPlugCategSynth);
    EXPECT_NE(e->flags & effFlagsHasEditor, 0); // not opened here
    EXPECT_FALSE(dispatchText(e, effGetParamName, 0).empty());
    dispatch(e, effClose);
}

TEST_F(Amsynth, SoundsAfterANoteOn) {
    TestHost host;
    // Keep these two equal to the rate and block size passed to startProcessing below, so that
    // host and plug-in agree.
    host.sampleRate = 44100;
    host.blockSize = 512;
    AEffect* e = load(kAmsynth);
    ASSERT_NE(e, nullptr);
    dispatch(e, effOpen);
    const int block = 512;
    startProcessing(e, 44100.0f, block);
    // amsynth has no inputs, as the identity test checks, so the processReplacing calls here pass
    // null for them.
    Buffers<float> out(e->numOutputs, block);
    // Silent before the note.
    e->processReplacing(e, nullptr, out.get(), block);
    double before = 0;
    for (const auto& ch : out.data) {
        for (float v : ch) {
            before = std::max(before, static_cast<double>(std::fabs(v)));
        }
    }
    // Note on, first MIDI channel, key 60, velocity 110. It is sent between blocks, so the next
    // processReplacing call is the first that can sound it.
    std::vector<VstMidiEvent> noteOn = {midiEvent(16, 0x90, 60, 110)};
    sendEvents(e, noteOn);
    double peak = 0;
    // 20 blocks of 512 frames are about 232 ms at 44.1 kHz, so a slow attack can still reach the
    // threshold.
    for (int b = 0; b < 20; ++b) {
        e->processReplacing(e, nullptr, out.get(), block);
        for (const auto& ch : out.data) {
            for (float v : ch) {
                ASSERT_TRUE(std::isfinite(v));
                peak = std::max(peak, static_cast<double>(std::fabs(v)));
            }
        }
    }
    EXPECT_LT(before, 1e-6);
    EXPECT_GT(peak, 1e-3);
    // The note is released and one more block rendered before stopping; that block's output is not
    // checked.
    std::vector<VstMidiEvent> noteOff = {midiEvent(0, 0x80, 60, 0)};
    sendEvents(e, noteOff);
    e->processReplacing(e, nullptr, out.get(), block);
    stopProcessing(e);
    dispatch(e, effClose);
}

// The plug-in stores the address of its own memory in data and returns the length in bytes. The
// bytes are copied out at once, so the result does not depend on how long that memory stays valid.
// An empty vector means there was no chunk.
std::vector<uint8_t> chunkOf(AEffect* e) {
    void* data = nullptr;
    const VstIntPtr size = dispatch(e, effGetChunk, 0, 0, &data);
    if (size <= 0 || data == nullptr) {
        return {};
    }
    return std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// Returns an opened instance that the caller must end with effClose, or null when loading failed.
AEffect* restoredFrom(const std::vector<uint8_t>& chunk) {
    AEffect* e = load(kAmsynth);
    if (e != nullptr) {
        dispatch(e, effOpen);
        // amsynth reads its chunk as a C string: it runs past `size` to a zero byte. Hosts
        // therefore hand effSetChunk a copy with one zero byte after the data.
        std::vector<uint8_t> copy = chunk;
        copy.push_back(0);
        // The length passed leaves out the added zero: for a chunk of 1000 bytes, copy holds 1001
        // and 1000 is passed. The copy is gone once this block ends.
        dispatch(e, effSetChunk, 0, static_cast<VstIntPtr>(chunk.size()), copy.data());
    }
    return e;
}

// The chunk carries every parameter to another instance. amsynth writes an empty preset name
// that its own reader takes differently, so only the name line changes on the first hop; from
// a restored instance on, the chunk round-trips byte for byte.
TEST_F(Amsynth, ChunkRoundTripsThroughOtherInstances) {
    TestHost host;
    AEffect* a = load(kAmsynth);
    ASSERT_NE(a, nullptr);
    dispatch(a, effOpen);
    const VstInt32 param = a->numParams / 2;
    // Moves the parameter by at least 0.375 whatever its value: 0.5 becomes 0.875, 0.6 becomes
    // 0.125. Both targets are exact in binary floating point.
    a->setParameter(a, param, a->getParameter(a, param) > 0.5f ? 0.125f : 0.875f);
    const std::vector<uint8_t> first = chunkOf(a);
    ASSERT_FALSE(first.empty());

    AEffect* b = restoredFrom(first);
    ASSERT_NE(b, nullptr);
    for (VstInt32 i = 0; i < a->numParams; ++i) {
        // Compares exactly, with no tolerance, so a value that loses precision on its way through
        // the chunk fails.
        EXPECT_EQ(b->getParameter(b, i), a->getParameter(a, i)) << i;
    }
    const std::vector<uint8_t> second = chunkOf(b);
    ASSERT_FALSE(second.empty());
    AEffect* c = restoredFrom(second);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(chunkOf(c), second);
    // All three instances stay open until here, so the chunk moves between live instances side by
    // side; they close in reverse order of creation.
    for (AEffect* e : {c, b, a}) {
        dispatch(e, effClose);
    }
}

} // namespace
