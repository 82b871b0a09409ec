// The fixture VST 2 plug-ins hosted in-process: identities, chunk and parameter state,
// processing paths, triggers, the tone, MIDI echo, the shell and the opcode log.
#include "tests/fixtures/vst2/fixture_ids.h"
#include "tests/platform/vst2/vst2_test_host.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using namespace kelvarine::test::vst2;
namespace fx = kelvarine::fixtures::vst2;
using kelvarine::test::fixturePath;
using kelvarine::test::TempDir;

// Maps a fixture's name to the executable in its bundle. The name serves twice, for the bundle
// directory and for the file inside it.
std::string fixtureBinary(const std::string& name) {
    return fixturePath(name + ".vst") + "/Contents/MacOS/" + name;
}

// Loads a fixture and calls its entry point; null (with a test failure) when that fails.
AEffect* loadFixture(const std::string& name, const char** symbol = nullptr) {
    // The handle is not kept or closed here, because the returned effect's code and function
    // pointers live in the loaded image.
    void* handle = openImage(fixtureBinary(name));
    if (handle == nullptr) {
        ADD_FAILURE() << "dlopen " << name << ": " << dlerror();
        return nullptr;
    }
    kelvarine::vst2::EntryPoint entry = kelvarine::vst2::findEntryPoint(handle);
    if (!entry) {
        ADD_FAILURE() << name << " has no entry point";
        return nullptr;
    }
    // Written only once an entry was found, so after a failure the caller's pointer keeps its
    // former value.
    if (symbol != nullptr) {
        *symbol = entry.symbol;
    }
    // The plug-in may call the host from within its entry, which is why the tests construct a
    // TestHost before they load anything. A null effect is passed on without a failure of its own,
    // so callers assert on the result.
    return entry.proc(&TestHost::callback);
}

// Copies the chunk out of memory that the plug-in provides, so that the result can be edited or
// compared after later calls. No data, a null pointer and a size of zero or less all give an empty
// vector.
std::vector<uint8_t> getChunk(AEffect* e, VstInt32 isPreset = 0) {
    void* data = nullptr;
    const VstIntPtr size = dispatch(e, effGetChunk, isPreset, 0, &data);
    if (size <= 0 || data == nullptr) {
        return {};
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}

// Takes the bytes by value because the dispatcher wants a non-const pointer: the plug-in gets a
// private copy and the caller's vector stays as it was. Returns the plug-in's answer, which the
// tests expect to be 1 for accepted and 0 for refused.
VstIntPtr setChunk(AEffect* e, std::vector<uint8_t> bytes, VstInt32 isPreset = 0) {
    return dispatch(e, effSetChunk, isPreset, static_cast<VstIntPtr>(bytes.size()), bytes.data());
}

// Writes four bytes, lowest first, whatever the byte order of the machine: 0x01020304 is stored as
// 04 03 02 01. There is no bounds check, so at + 3 must lie inside the vector.
void putU32(std::vector<uint8_t>& c, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        c[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
// Stores the bit pattern of the float, not its rounded value. For example 0.25f is 0x3E800000 and
// ends up as 00 00 80 3E.
void putF32(std::vector<uint8_t>& c, size_t at, float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    putU32(c, at, u);
}

// processReplacing over one stereo block whose input sample i is (i - 32) / 64.
std::vector<std::vector<float>> runFloat(AEffect* e, int frames, bool accumulate = false,
                                         float prefill = 0.0f) {
    // Channel counts come from the effect itself, so an instrument without inputs gets an empty
    // input set. With zero frames the loops below do nothing, but the plug-in is still called.
    Buffers<float> in(e->numInputs, frames);
    Buffers<float> out(e->numOutputs, frames);
    for (auto& ch : in.data) {
        for (int i = 0; i < frames; ++i) {
            // For 64 frames this runs from -0.5 to 31/64. Dividing by a power of two keeps each
            // sample exact in a float, which lets the tests compare results with == instead of a
            // tolerance.
            ch[i] = static_cast<float>(i - 32) / 64.0f;
        }
    }
    // Matters for the accumulating path, which adds to what the buffer already holds. With a
    // prefill of 1.0 the sum shows whether the plug-in added or overwrote.
    for (auto& ch : out.data) {
        std::fill(ch.begin(), ch.end(), prefill);
    }
    (accumulate ? e->process : e->processReplacing)(e, in.get(), out.get(), frames);
    return out.data;
}

// ---- identities ----

struct Identity {
    // One row of expected values: the bundle name, the entry symbol it exports, and what the
    // AEffect fields and the dispatcher must report for it.
    const char* name;
    const char* symbol;
    VstInt32 uniqueId;
    const char* effectName;
    // Compared as a whole, so an extra flag fails the test just as a missing one does.
    VstInt32 flags;
    VstInt32 inputs, outputs, params, programs, category;
};

TEST(Vst2Fixtures, IdentitiesMatchTheirIds) {
    const Identity table[] = {
        {fx::kGainName, "VSTPluginMain", fx::kGainUniqueId, fx::kGainEffectName, fx::kGainFlags, 2,
         2, fx::kGainNumParams, fx::kGainNumPrograms, kPlugCategEffect},
        {fx::kGainNoChunkName, "VSTPluginMain", fx::kGainNoChunkUniqueId,
         fx::kGainNoChunkEffectName, fx::kGainNoChunkFlags, 2, 2, fx::kGainNumParams,
         fx::kGainNumPrograms, kPlugCategEffect},
        {fx::kMachoOnlyName, "main_macho", fx::kMachoOnlyUniqueId, fx::kMachoOnlyEffectName,
         fx::kGainFlags, 2, 2, fx::kGainNumParams, fx::kGainNumPrograms, kPlugCategEffect},
        {fx::kToneName, "VSTPluginMain", fx::kToneUniqueId, fx::kToneEffectName, fx::kToneFlags, 0,
         fx::kToneOutputs, fx::kToneNumParams, fx::kToneNumPrograms, kPlugCategSynth},
        {fx::kToneWideName, "VSTPluginMain", fx::kToneWideUniqueId, fx::kToneWideEffectName,
         fx::kToneFlags, 0, fx::kToneWideOutputs, fx::kToneNumParams, fx::kToneNumPrograms,
         kPlugCategSynth},
        {fx::kShellName, "VSTPluginMain", fx::kShellUniqueId, fx::kShellEffectName,
         effFlagsCanReplacing, 2, 2, 0, 1, kPlugCategShell},
    };
    for (const Identity& id : table) {
        SCOPED_TRACE(id.name);
        // A new host for each row, so that no calls or settings carry over from the plug-in
        // before.
        TestHost host;
        const char* symbol = nullptr;
        AEffect* e = loadFixture(id.name, &symbol);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(symbol, id.symbol);
        EXPECT_EQ(e->magic, kEffectMagic);
        EXPECT_EQ(e->uniqueID, id.uniqueId);
        // The AEffect fields are checked before effOpen is sent, since a host reads them straight
        // after the entry returns. The texts are asked for only after effOpen.
        EXPECT_EQ(e->flags, id.flags);
        EXPECT_EQ(e->numInputs, id.inputs);
        EXPECT_EQ(e->numOutputs, id.outputs);
        EXPECT_EQ(e->numParams, id.params);
        EXPECT_EQ(e->numPrograms, id.programs);
        EXPECT_EQ(e->version, fx::kVendorVersion);
        // The flag and the function pointer must agree in both directions: a host that trusts the
        // flag would otherwise call a null pointer, or never use a path that exists.
        EXPECT_EQ((e->flags & effFlagsCanDoubleReplacing) != 0,
                  e->processDoubleReplacing != nullptr);
        EXPECT_NE(e->processReplacing, nullptr);
        dispatch(e, effOpen);
        EXPECT_EQ(dispatchText(e, effGetEffectName), id.effectName);
        EXPECT_EQ(dispatchText(e, effGetVendorString), fx::kVendor);
        // The product string carries the fixture's bundle name, whereas the effect name is a
        // separate text from the table.
        EXPECT_EQ(dispatchText(e, effGetProductString), id.name);
        EXPECT_EQ(dispatch(e, effGetVendorVersion), fx::kVendorVersion);
        EXPECT_EQ(dispatch(e, effGetVstVersion), kVstVersion);
        EXPECT_EQ(dispatch(e, effGetPlugCategory), id.category);
        dispatch(e, effClose);
    }
}

TEST(Vst2Fixtures, BrokenFixturesFailAsDocumented) {
    TestHost host;
    // This image loads without trouble and simply exports no entry, which separates a failed
    // lookup from a failed dlopen().
    void* noEntry = openImage(fixtureBinary("KLNoEntryVst2"));
    ASSERT_NE(noEntry, nullptr) << dlerror();
    EXPECT_FALSE(kelvarine::vst2::findEntryPoint(noEntry));

    // Only the magic number is looked at. Without the right magic the other fields and function
    // pointers cannot be relied on, so nothing is dispatched to this effect.
    AEffect* bad = loadFixture("KLBadMagicVst2");
    ASSERT_NE(bad, nullptr);
    EXPECT_NE(bad->magic, kEffectMagic);

    // Does the steps of loadFixture() by hand, so that the test can assert that an entry was found
    // and that the null comes from calling it.
    void* nullImage = openImage(fixtureBinary("KLNullEffectVst2"));
    ASSERT_NE(nullImage, nullptr) << dlerror();
    kelvarine::vst2::EntryPoint entry = kelvarine::vst2::findEntryPoint(nullImage);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry.proc(&TestHost::callback), nullptr);
}

// ---- gain effect: state ----

TEST(Vst2Fixtures, GainChunkRoundTripsByteForByteAndChangesProcessing) {
    TestHost host;
    AEffect* e = loadFixture(fx::kGainName);
    ASSERT_NE(e, nullptr);
    dispatch(e, effOpen);
    std::vector<uint8_t> chunk = getChunk(e);
    ASSERT_EQ(chunk.size(), fx::kChunkHeaderSize + fx::kChunkDefaultExtra);
    EXPECT_EQ(std::memcmp(chunk.data(), "KLGC", 4), 0);
    // Checks one byte of the default extra data against its formula. For index 3 that is 3 * 73 +
    // 5 = 224, or 0xE0.
    EXPECT_EQ(chunk[fx::kChunkExtraAt + 3], static_cast<uint8_t>((3 * 73 + 5) & 0xFF));

    // Program 2 with gain factor 0.25, offset 0.25, a new name and 1,000 extra bytes of
    // every value (zeros included).
    const size_t extra = 1000;
    // Resizing changes only the tail. The header fields keep their values until the lines below
    // overwrite them one by one.
    chunk.resize(fx::kChunkHeaderSize + extra);
    putU32(chunk, fx::kChunkProgramAt, 2);
    putF32(chunk, fx::kChunkOffsetAt, 0.25f);
    // The gains are four-byte floats, one per program, so program 2 sits 8 bytes in. The stored
    // value is the parameter, and the factor is twice that: 0.125 gives 0.25.
    putF32(chunk, fx::kChunkGainsAt + 8, 0.125f);
    // Clears the whole name field first. The six letters copied next bring no terminator of their
    // own, and a name without a zero is refused.
    std::memset(&chunk[fx::kChunkNamesAt + 2 * kVstMaxProgNameLen], 0, kVstMaxProgNameLen);
    std::memcpy(&chunk[fx::kChunkNamesAt + 2 * kVstMaxProgNameLen], "Edited", 6);
    // Must equal the number of bytes that really follow the header, or the plug-in refuses the
    // chunk.
    putU32(chunk, fx::kChunkExtraSizeAt, extra);
    for (size_t i = 0; i < extra; ++i) {
        // Since 31 is odd, any 256 consecutive indices produce all 256 byte values. A path that
        // treated the chunk as text would stop at the first zero.
        chunk[fx::kChunkExtraAt + i] = static_cast<uint8_t>((i * 31) ^ 0xA5);
    }
    EXPECT_EQ(setChunk(e, chunk), 1);
    EXPECT_EQ(getChunk(e), chunk);
    EXPECT_EQ(getChunk(e, 1), chunk); // the preset form has the same layout
    // The chunk also carries the current program, so restoring it switches to program 2. The name
    // and gain read next are therefore those edited above.
    EXPECT_EQ(dispatch(e, effGetProgram), 2);
    EXPECT_EQ(dispatchText(e, effGetProgramName), "Edited");
    EXPECT_FLOAT_EQ(e->getParameter(e, fx::kGainParamGain), 0.125f);
    auto out = runFloat(e, 64);
    for (int i = 0; i < 64; ++i) {
        const float in = static_cast<float>(i - 32) / 64.0f;
        // Input 0 is -0.5 and must come out as -0.5 * 0.25 + 0.25 = 0.125. All terms are exact
        // binary fractions, so plain equality holds.
        ASSERT_EQ(out[0][i], in * 0.25f + 0.25f) << i;
        ASSERT_EQ(out[1][i], in * 0.25f + 0.25f) << i;
    }

    // A second instance restored from the chunk gives back the same bytes.
    AEffect* other = loadFixture(fx::kGainName);
    ASSERT_NE(other, nullptr);
    // Sets the chunk in its preset form and reads it back in the bank form, this time on an
    // instance that has not been sent effOpen.
    EXPECT_EQ(setChunk(other, chunk, 1), 1);
    EXPECT_EQ(getChunk(other), chunk);
    dispatch(other, effClose);
    dispatch(e, effClose);
}

TEST(Vst2Fixtures, GainRefusesMalformedChunksAndKeepsItsState) {
    TestHost host;
    AEffect* e = loadFixture(fx::kGainName);
    ASSERT_NE(e, nullptr);
    // The reference state. Each case below spoils a copy of it and then compares the plug-in's
    // chunk with it again.
    const std::vector<uint8_t> good = getChunk(e);
    ASSERT_FALSE(good.empty());
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*mutate)(std::vector<uint8_t>&);
    };
    const Case cases[] = {
        {"shorter than the header", [](std::vector<uint8_t>& c) { c.resize(100); }},
        {"wrong magic", [](std::vector<uint8_t>& c) { c[0] ^= 0xFF; }},
        {"wrong version", [](std::vector<uint8_t>& c) { putU32(c, fx::kChunkVersionAt, 2); }},
        {"extra size beyond the data",
         [](std::vector<uint8_t>& c) { putU32(c, fx::kChunkExtraSizeAt, 201); }},
        {"extra size short of the data",
         [](std::vector<uint8_t>& c) { putU32(c, fx::kChunkExtraSizeAt, 199); }},
        {"program 3", [](std::vector<uint8_t>& c) { putU32(c, fx::kChunkProgramAt, 3); }},
        {"program -1",
         [](std::vector<uint8_t>& c) { putU32(c, fx::kChunkProgramAt, 0xFFFFFFFFu); }},
        {"name without a zero",
         [](std::vector<uint8_t>& c) {
             // Fills the whole name field of program 1, leaving no room for a terminator. A
             // plug-in that accepted it could read on into the next field when asked for the name.
             std::memset(&c[fx::kChunkNamesAt + kVstMaxProgNameLen], 'A', kVstMaxProgNameLen);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy each time, so every case has exactly one defect and a refusal can be put
        // down to it.
        std::vector<uint8_t> bad = good;
        c.mutate(bad);
        EXPECT_EQ(setChunk(e, bad), 0);
        // Requires that a chunk is checked completely before any of it is applied. A late refusal
        // after some fields were copied would show up here as a difference.
        EXPECT_EQ(getChunk(e), good);
    }
    // A null pointer with size zero must be refused as well, without being read.
    EXPECT_EQ(dispatch(e, effSetChunk, 0, 0, nullptr), 0);
    dispatch(e, effClose);
}

TEST(Vst2Fixtures, GainWithoutChunksHasNone) {
    TestHost host;
    AEffect* e = loadFixture(fx::kGainNoChunkName);
    ASSERT_NE(e, nullptr);
    // Starts as null so that the check below can tell whether the plug-in wrote to the pointer
    // despite answering 0.
    void* data = nullptr;
    EXPECT_EQ(dispatch(e, effGetChunk, 0, 0, &data), 0);
    EXPECT_EQ(data, nullptr);
    std::vector<uint8_t> bytes(304, 0);
    // Setting is refused too, so a host cannot take the plug-in for one that merely has nothing to
    // save.
    EXPECT_EQ(setChunk(e, bytes), 0);
    dispatch(e, effClose);
}

TEST(Vst2Fixtures, GainParametersProgramsAndTexts) {
    TestHost host;
    AEffect* e = loadFixture(fx::kGainName);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(dispatchText(e, effGetParamName, fx::kGainParamGain), "Gain");
    EXPECT_EQ(dispatchText(e, effGetParamName, fx::kGainParamAction), "Action");
    EXPECT_EQ(dispatchText(e, effGetParamLabel, fx::kGainParamGain), "x");
    // The display shows the factor, not the parameter. At the default it reads 1.000, and the text
    // 1.5 entered below becomes a parameter of 0.75 for the same reason.
    EXPECT_EQ(dispatchText(e, effGetParamDisplay, fx::kGainParamGain), "1.000");
    EXPECT_EQ(dispatch(e, effCanBeAutomated, fx::kGainParamGain), 1);
    EXPECT_EQ(dispatch(e, effCanBeAutomated, fx::kGainParamAction), 0);

    // A writable array, because the dispatcher takes a non-const pointer and a string literal
    // would not convert to one.
    char text[] = "1.5";
    EXPECT_EQ(dispatch(e, effString2Parameter, fx::kGainParamGain, 0, text), 1);
    EXPECT_FLOAT_EQ(e->getParameter(e, fx::kGainParamGain), 0.75f);
    EXPECT_EQ(dispatchText(e, effGetParamDisplay, fx::kGainParamGain), "1.500");
    // The same text that the gain accepted is refused for the action parameter, which is a trigger
    // and has no value to type in.
    EXPECT_EQ(dispatch(e, effString2Parameter, fx::kGainParamAction, 0, text), 0);

    for (int p = 0; p < fx::kGainNumPrograms; ++p) {
        EXPECT_EQ(dispatchText(e, effGetProgramNameIndexed, p), fx::kGainProgramNames[p]);
    }
    // The program number travels in the value argument; the index argument stays 0.
    dispatch(e, effSetProgram, 0, 1);
    EXPECT_EQ(dispatch(e, effGetProgram), 1);
    EXPECT_FLOAT_EQ(e->getParameter(e, fx::kGainParamGain), fx::kGainProgramValues[1]);
    char name[] = "Renamed";
    // Renames the current program, which is 1 at this point. Both the plain and the indexed query
    // must then see the new name.
    dispatch(e, effSetProgramName, 0, 0, name);
    EXPECT_EQ(dispatchText(e, effGetProgramName), "Renamed");
    EXPECT_EQ(dispatchText(e, effGetProgramNameIndexed, 1), "Renamed");
    // Written while program 1 is current, so it must change that program alone. Switching to 0 and
    // back checks that each program keeps its own gain: 0.75 from the text entry and 0.6 from
    // here.
    e->setParameter(e, fx::kGainParamGain, 0.6f);
    dispatch(e, effSetProgram, 0, 0);
    EXPECT_FLOAT_EQ(e->getParameter(e, fx::kGainParamGain), 0.75f); // program 0 kept its own
    dispatch(e, effSetProgram, 0, 1);
    EXPECT_FLOAT_EQ(e->getParameter(e, fx::kGainParamGain), 0.6f);
    dispatch(e, effClose);
}

// ---- gain effect: processing ----

TEST(Vst2Fixtures, GainProcessingPathsAreDistinguishable) {
    TestHost host;
    AEffect* e = loadFixture(fx::kGainName);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->initialDelay, fx::kGainLatency);
    EXPECT_EQ(dispatch(e, effGetTailSize), fx::kGainTailSamples);
    e->setParameter(e, fx::kGainParamGain, 0.25f); // factor 0.5
    const int n = 64;
    auto replaced = runFloat(e, n);
    // Runs the accumulating path over buffers filled with 1.0, so its result differs from that of
    // the replacing path by exactly that 1.0.
    auto accumulated = runFloat(e, n, true, 1.0f);
    Buffers<double> in(2, n), out(2, n);
    for (auto& ch : in.data) {
        for (int i = 0; i < n; ++i) {
            // The same ramp as in runFloat(), built separately because that helper handles only
            // float buffers.
            ch[i] = static_cast<double>(i - 32) / 64.0;
        }
    }
    e->processDoubleReplacing(e, in.get(), out.get(), n);
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < n; ++i) {
            const float x = static_cast<float>(i - 32) / 64.0f;
            ASSERT_EQ(replaced[c][i], x * 0.5f);
            ASSERT_EQ(accumulated[c][i], 1.0f + x * 0.5f);
            // The double path adds an offset that the float paths lack, so a test can tell from
            // the samples alone which path a host has used. For frame 0 the float results are
            // -0.25 replaced and 0.75 accumulated.
            ASSERT_EQ(out.data[c][i], in.data[c][i] * 0.5 + fx::kGainDoublePathOffset);
        }
    }
    dispatch(e, effClose);
}

// ---- gain effect: triggers ----

TEST(Vst2Fixtures, GainActionsCallTheHost) {
    // One expected callback to the host, with the arguments that the plug-in has to pass.
    struct Expected {
        VstInt32 opcode, index;
        VstIntPtr value;
        float opt;
    };
    // An action and the callbacks it must cause at once, in order. An empty list means that the
    // host hears nothing during setParameter().
    struct Case {
        VstInt32 action;
        std::vector<Expected> calls;
    };
    // The order of the rows matters, because one instance runs them all: the latency is restored
    // after it was changed, and the gesture armed near the end has to survive the row with action
    // 0 until the process calls below.
    const Case cases[] = {
        {fx::kActionEditGesture,
         {{audioMasterBeginEdit, fx::kGainParamGain, 0, 0},
          {audioMasterAutomate, fx::kGainParamGain, 0, fx::kGainGestureValue},
          {audioMasterEndEdit, fx::kGainParamGain, 0, 0}}},
        {fx::kActionLatencyChange, {{audioMasterIOChanged, 0, 0, 0}}},
        {fx::kActionLatencyRestore, {{audioMasterIOChanged, 0, 0, 0}}},
        {fx::kActionUpdateDisplay, {{audioMasterUpdateDisplay, 0, 0, 0}}},
        {fx::kActionSizeWindow,
         {{audioMasterSizeWindow, fx::kGainResizedWidth, fx::kGainResizedHeight, 0}}},
        {fx::kActionGestureInProcess, {}},
        {0, {}},
    };
    TestHost host;
    AEffect* e = loadFixture(fx::kGainName);
    ASSERT_NE(e, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        // Drops the calls recorded so far, including those made while loading, so that the list
        // below belongs to this action alone.
        host.clear();
        e->setParameter(e, fx::kGainParamAction, fx::actionValue(c.action));
        // The parameter reads 0 again straight after the trigger, so no action stays set.
        EXPECT_EQ(e->getParameter(e, fx::kGainParamAction), 0.0f);
        const std::vector<HostCall> calls = host.calls();
        // Stops the test when the counts differ, because the loop below indexes both lists with
        // the same i.
        ASSERT_EQ(calls.size(), c.calls.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].opcode, c.calls[i].opcode);
            EXPECT_EQ(calls[i].index, c.calls[i].index);
            EXPECT_EQ(calls[i].value, c.calls[i].value);
            EXPECT_EQ(calls[i].opt, c.calls[i].opt);
        }
        if (c.action == fx::kActionLatencyChange) {
            EXPECT_EQ(e->initialDelay, fx::kGainChangedLatency);
        } else if (c.action == fx::kActionLatencyRestore) {
            EXPECT_EQ(e->initialDelay, fx::kGainLatency);
        } else if (c.action == fx::kActionEditGesture) {
            // The gesture not only reports the new value to the host but also stores it in the
            // parameter.
            EXPECT_EQ(e->getParameter(e, fx::kGainParamGain), fx::kGainGestureValue);
        } else if (c.action == fx::kActionSizeWindow) {
            ERect* rect = nullptr;
            // The window size was requested through the host, and the editor rectangle must agree
            // with it from then on.
            EXPECT_EQ(dispatch(e, effEditGetRect, 0, 0, &rect), 1);
            ASSERT_NE(rect, nullptr);
            EXPECT_EQ(rect->right - rect->left, fx::kGainResizedWidth);
            EXPECT_EQ(rect->bottom - rect->top, fx::kGainResizedHeight);
        }
    }

    // The armed gesture runs in the next process call, on that call's thread, once.
    host.clear();
    // Written by the thread below and read only after join(), which orders the two accesses, so no
    // lock is needed.
    std::thread::id audioThread;
    std::thread([&] {
        audioThread = std::this_thread::get_id();
        runFloat(e, 32);
        // A second block shows that the gesture is spent after the first. Were it to run again,
        // six calls would be recorded instead of three.
        runFloat(e, 32);
    }).join();
    const std::vector<HostCall> calls = host.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].opcode, audioMasterBeginEdit);
    EXPECT_EQ(calls[1].opcode, audioMasterAutomate);
    EXPECT_EQ(calls[2].opcode, audioMasterEndEdit);
    for (const HostCall& call : calls) {
        EXPECT_EQ(call.thread, audioThread);
    }
    dispatch(e, effClose);
}

TEST(Vst2Fixtures, GainActionsChangeWhatItAnswers) {
    TestHost host;
    AEffect* e = loadFixture(fx::kGainName);
    ASSERT_NE(e, nullptr);
    ERect* rect = nullptr;
    // Establishes that the rectangle and the chunk are there at first, so their absence below is
    // the effect of the actions.
    ASSERT_EQ(dispatch(e, effEditGetRect, 0, 0, &rect), 1);
    ASSERT_FALSE(getChunk(e).empty());
    e->setParameter(e, fx::kGainParamAction, fx::actionValue(fx::kActionNoEditorRect));
    e->setParameter(e, fx::kGainParamAction, fx::actionValue(fx::kActionEmptyChunk));
    // The host's list is not cleared in this test, so the single call comes from loading. The two
    // actions themselves tell the host nothing.
    EXPECT_EQ(host.calls().size(), 1u); // only the entry's version question
    // Forgets the pointer from the first query. Otherwise the null check below would fail on a
    // stale value even if the plug-in wrote nothing.
    rect = nullptr;
    EXPECT_EQ(dispatch(e, effEditGetRect, 0, 0, &rect), 0);
    EXPECT_EQ(rect, nullptr);
    void* data = nullptr;
    EXPECT_EQ(dispatch(e, effGetChunk, 0, 0, &data), 0);
    EXPECT_EQ(data, nullptr);
    dispatch(e, effClose);
}

TEST(Vst2Fixtures, GainEditorRectangles) {
    const struct {
        const char* name;
        VstInt16 width, height;
    } cases[] = {{fx::kGainName, fx::kGainEditorWidth, fx::kGainEditorHeight},
                 {fx::kGainNoChunkName, fx::kGainNoChunkEditorWidth, fx::kGainNoChunkEditorHeight}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        AEffect* e = loadFixture(c.name);
        ASSERT_NE(e, nullptr);
        // Without a place to store the rectangle the plug-in must answer 0 and not write through
        // the null pointer.
        EXPECT_EQ(dispatch(e, effEditGetRect, 0, 0, nullptr), 0);
        ERect* rect = nullptr;
        EXPECT_EQ(dispatch(e, effEditGetRect, 0, 0, &rect), 1);
        ASSERT_NE(rect, nullptr);
        // With the top left corner at 0, right and bottom are directly the width and height
        // compared below.
        EXPECT_EQ(rect->top, 0);
        EXPECT_EQ(rect->left, 0);
        EXPECT_EQ(rect->right, c.width);
        EXPECT_EQ(rect->bottom, c.height);
        dispatch(e, effClose);
    }
}

// ---- the opcode log ----

class ScopedLog {
public:
    // Directs the fixtures' log to a file in a fresh temporary directory by way of an environment
    // variable. The tests create this object before loading a plug-in, so calls made during
    // loading are logged too.
    ScopedLog() : path_(dir_.file("fixture.log")) { setenv(fx::kLogEnv, path_.c_str(), 1); }
    // The destructor body runs before the members are destroyed, so the variable is gone by the
    // time the directory is.
    ~ScopedLog() { unsetenv(fx::kLogEnv); }
    // Reads the file anew on each call, so it returns what has been written up to that moment.
    std::vector<fx::LogLine> lines() const { return fx::readLog(path_); }

private:
    // Must stay declared before path_: members are initialized in declaration order, and path_ is
    // made from this directory.
    TempDir dir_;
    std::string path_;
};

// Returns the first line at or after `from` that matches both kind and name, or null. The pointer
// refers into the caller's vector and lasts only as long as that is neither changed nor destroyed.
// In these tests D goes with dispatcher opcodes, H with host callbacks, S with setParameter and N
// with notes such as process.
const fx::LogLine* findLine(const std::vector<fx::LogLine>& lines, char kind,
                            const std::string& name, size_t from = 0) {
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i].kind == kind && lines[i].name == name) {
            return &lines[i];
        }
    }
    return nullptr;
}

TEST(Vst2Fixtures, OpcodeLogRecordsDispatcherCallsAndHostAnswers) {
    ScopedLog log;
    TestHost host;
    // Values for the host to hand out when the plug-in asks for the time. They reappear field by
    // field in the text compared further down.
    host.timeInfo.samplePos = 4800;
    host.timeInfo.sampleRate = 48000;
    host.timeInfo.tempo = 120;
    host.timeInfo.ppqPos = 2.5;
    host.timeInfo.timeSigNumerator = 3;
    host.timeInfo.timeSigDenominator = 4;
    host.timeInfo.flags = kVstTransportPlaying | kVstTempoValid | kVstPpqPosValid;
    AEffect* e = loadFixture(fx::kGainName);
    ASSERT_NE(e, nullptr);
    dispatch(e, effOpen);
    // The rate is passed in the float argument and the block size below in the value argument,
    // which is where the log lines must show them.
    dispatch(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch(e, effSetBlockSize, 0, 256);
    dispatch(e, effMainsChanged, 0, 1);
    dispatch(e, effStartProcess);
    ERect* rect = nullptr;
    dispatch(e, effEditGetRect, 0, 0, &rect);
    // A made-up window handle that only has to turn up in the log as parent=0x1234.
    dispatch(e, effEditOpen, 0, 0, reinterpret_cast<void*>(uintptr_t{0x1234}));
    for (int i = 0; i < 3; ++i) {
        dispatch(e, effEditIdle);
    }
    dispatch(e, effEditClose);
    // Arms the logging of the time info, which the process call on the next line then carries out.
    e->setParameter(e, fx::kGainParamAction, fx::actionValue(fx::kActionLogTimeInfo));
    runFloat(e, 32);
    e->setParameter(e, fx::kGainParamAction, fx::actionValue(fx::kActionLogProcess));
    // A block of zero frames, processed after arming the process log, must still produce a log
    // line.
    runFloat(e, 0);
    e->setParameter(e, fx::kGainParamAction, fx::actionValue(fx::kActionLogProcess));
    Buffers<double> in64(2, 16), out64(2, 16);
    e->processDoubleReplacing(e, in64.get(), out64.get(), 16);
    // Sent on purpose although the log leaves it out. The loop below could not show the omission
    // if the call had never been made.
    dispatch(e, effGetTailSize);
    dispatch(e, effStopProcess);
    dispatch(e, effMainsChanged, 0, 0);
    dispatch(e, effClose);

    const std::vector<fx::LogLine> lines = log.lines();
    ASSERT_FALSE(lines.empty());
    for (const fx::LogLine& line : lines) {
        EXPECT_EQ(line.fixture, fx::kGainName);
        EXPECT_NE(line.name, "effGetTailSize");
        EXPECT_NE(line.name, "effProcessEvents");
    }
    // The version question is asked while the plug-in loads, so finding it proves that logging was
    // already active then.
    const fx::LogLine* version = findLine(lines, 'H', "audioMasterVersion");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->result, kVstVersion);
    const fx::LogLine* open = findLine(lines, 'D', "effOpen");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->code, effOpen);
    const fx::LogLine* rate = findLine(lines, 'H', "audioMasterGetSampleRate");
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->result, 48000);
    const fx::LogLine* vendor = findLine(lines, 'H', "audioMasterGetVendorString");
    ASSERT_NE(vendor, nullptr);
    EXPECT_EQ(vendor->extra, "Kelvarine Tests");
    const fx::LogLine* canDo = findLine(lines, 'H', "audioMasterCanDo");
    ASSERT_NE(canDo, nullptr);
    // For this callback the extra text holds the capability that the plug-in asked about.
    EXPECT_EQ(canDo->extra, "sizeWindow");
    const fx::LogLine* setRate = findLine(lines, 'D', "effSetSampleRate");
    ASSERT_NE(setRate, nullptr);
    EXPECT_EQ(setRate->opt, 48000.0);
    // The search yields the first match, which is the call that switched processing on; the one
    // with value 0 comes later in the log.
    const fx::LogLine* mains = findLine(lines, 'D', "effMainsChanged");
    ASSERT_NE(mains, nullptr);
    EXPECT_EQ(mains->value, 1);
    // The resume questions come before the mains line, which is written after the call.
    const fx::LogLine* block = findLine(lines, 'H', "audioMasterGetBlockSize",
                                        static_cast<size_t>(rate - lines.data()) + 1);
    // The search began one past the rate line, its index taken from the pointer difference, so a
    // match also proves that the block size was asked for after the sample rate.
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->result, 256);
    EXPECT_NE(findLine(lines, 'D', "effStartProcess"), nullptr);
    const fx::LogLine* editOpen = findLine(lines, 'D', "effEditOpen");
    ASSERT_NE(editOpen, nullptr);
    EXPECT_EQ(editOpen->extra, "parent=0x1234");
    EXPECT_EQ(editOpen->result, 1);
    int idles = 0;
    std::string lastIdle;
    for (const fx::LogLine& line : lines) {
        if (line.name == "effEditIdle") {
            ++idles;
            // Overwritten on each match, so it ends up as the text of the last idle line. Its
            // running count must agree with the number of lines found.
            lastIdle = line.extra;
        }
    }
    EXPECT_EQ(idles, 3);
    EXPECT_EQ(lastIdle, "count=3");
    const fx::LogLine* setParam = findLine(lines, 'S', "setParameter");
    ASSERT_NE(setParam, nullptr);
    EXPECT_EQ(setParam->index, fx::kGainParamAction);
    // The log holds the value as a double, so it is brought back to float before the comparison.
    // The first setParameter line belongs to the first action sent above.
    EXPECT_FLOAT_EQ(static_cast<float>(setParam->opt), fx::actionValue(fx::kActionLogTimeInfo));
    const fx::LogLine* time = findLine(lines, 'H', "audioMasterGetTime");
    ASSERT_NE(time, nullptr);
    // The value argument of the time request tells the host which fields are wanted, and the log
    // must show that mask.
    EXPECT_EQ(time->value, fx::kTimeInfoRequestMask);
    // Fields that the test did not set are expected as 0. The flags add up to 2 for playing, 512
    // for a valid ppqPos and 1024 for a valid tempo, which makes 1538.
    EXPECT_EQ(time->extra,
              "samplePos=4800 sampleRate=48000 nanoSeconds=0 ppqPos=2.5 tempo=120 barStartPos=0 "
              "cycleStartPos=0 cycleEndPos=0 timeSigNumerator=3 timeSigDenominator=4 "
              "smpteOffset=0 smpteFrameRate=0 samplesToNextClock=0 flags=1538");
    std::vector<const fx::LogLine*> processLines;
    for (const fx::LogLine& line : lines) {
        if (line.kind == 'N' && line.name == "process") {
            processLines.push_back(&line);
        }
    }
    // Three blocks were processed, but only two of them after arming the process log. Each line
    // gives the frame count as value and the sample width in bits as opt.
    ASSERT_EQ(processLines.size(), 2u);
    EXPECT_EQ(processLines[0]->value, 0);
    EXPECT_EQ(processLines[0]->opt, 32.0);
    EXPECT_EQ(processLines[0]->extra, "replacing");
    EXPECT_EQ(processLines[1]->value, 16);
    EXPECT_EQ(processLines[1]->opt, 64.0);
    EXPECT_EQ(processLines[1]->extra, "doubleReplacing");
    int vendorQuestions = 0;
    for (const fx::LogLine& line : lines) {
        // The comparison adds 1 or 0, which counts the matching lines.
        vendorQuestions += line.name == "audioMasterGetVendorString";
    }
    EXPECT_EQ(vendorQuestions, 2); // with a buffer and with a null pointer
    EXPECT_EQ(lines.back().name, "effClose");
}

// ---- the instrument ----

struct Note {
    int note, velocity;
    // The range is half open: a note sounds in frame `on` and is already silent in frame `off`.
    int64_t on, off; // absolute frames; off = -1 while held
};

// The tone as fixture_ids.h defines it, summed in note-on order.
float expectedTone(const std::vector<Note>& notes, int64_t frame, float level) {
    // Notes must be added in the same order as in the plug-in. Float addition is not associative,
    // so another order could change the last bit and break the exact comparison.
    float s = 0.0f;
    for (const Note& n : notes) {
        if (frame >= n.on && (n.off < 0 || frame < n.off)) {
            // The voice gets its time relative to the note's start, so its phase begins at zero
            // wherever the note falls.
            s += fx::toneVoiceSample(n.note, n.velocity, level, frame - n.on);
        }
    }
    return s;
}

TEST(Vst2Fixtures, ToneIsExactToTheSample) {
    for (const char* name : {fx::kToneName, fx::kToneWideName}) {
        SCOPED_TRACE(name);
        TestHost host;
        AEffect* e = loadFixture(name);
        ASSERT_NE(e, nullptr);
        dispatch(e, effOpen);
        dispatch(e, effMainsChanged, 0, 1);
        const int n = 256;
        // Positions are relative to the coming block. The two notes use different channels, 0 and
        // 1, which the status bytes 0x90 and 0x91 carry in their low four bits.
        std::vector<VstMidiEvent> first = {midiEvent(10, 0x90, 60, 100),
                                           midiEvent(100, 0x91, 72, 64)};
        EXPECT_EQ(sendEvents(e, first), 1);
        Buffers<float> out1(e->numOutputs, n);
        // The instrument has no inputs, so a null input array is passed.
        e->processReplacing(e, nullptr, out1.get(), n);
        // Ends the notes in both ways MIDI allows: a note-off message for 60, and a note-on with
        // velocity 0 for 72.
        std::vector<VstMidiEvent> second = {midiEvent(50, 0x80, 60, 0),
                                            midiEvent(200, 0x91, 72, 0)};
        sendEvents(e, second);
        Buffers<float> out2(e->numOutputs, n);
        e->processReplacing(e, nullptr, out2.get(), n);
        // Converts the block positions to absolute frames: the second block starts at 256, so the
        // notes end at 306 and 456.
        const std::vector<Note> notes = {{60, 100, 10, n + 50}, {72, 64, 100, n + 200}};
        int nonZero = 0;
        for (int c = 0; c < e->numOutputs; ++c) {
            for (int i = 0; i < 2 * n; ++i) {
                // Frames 0 to 255 come from the first block and 256 to 511 from the second, so a
                // jump of phase at the border would show.
                const float got = i < n ? out1.data[c][i] : out2.data[c][i - n];
                const float want = expectedTone(notes, i, 1.0f) * fx::toneChannelGain(c);
                ASSERT_EQ(got, want) << "channel " << c << " frame " << i;
                nonZero += got != 0.0f;
            }
        }
        // Guards against two silences that match. Some note sounds from frame 10 to 455, which is
        // 446 frames per channel, and 300 leaves room for samples that happen to be zero.
        EXPECT_GT(nonZero, e->numOutputs * 300);
        dispatch(e, effClose);
    }
}

TEST(Vst2Fixtures, ToneEchoesEveryMidiEventUnchanged) {
    TestHost host;
    AEffect* e = loadFixture(fx::kToneName);
    ASSERT_NE(e, nullptr);
    dispatch(e, effMainsChanged, 0, 1);
    // The positions 3, 0 and 40 are deliberately unsorted: the echo must keep the order of
    // arrival, not sort by time.
    std::vector<VstMidiEvent> events = {midiEvent(3, 0x90, 64, 90), midiEvent(0, 0xB2, 7, 100),
                                        midiEvent(40, 0x80, 64, 12)};
    // Fills fields that play no part in the sound, so that an echo rebuilt from only the MIDI
    // bytes and the position would fail the memory comparison.
    events[0].flags = kVstMidiEventIsRealtime;
    events[0].noteLength = 5;
    events[0].noteOffset = 3;
    events[0].detune = -7;
    events[0].noteOffVelocity = 40;
    // The fourth byte is beyond any three-byte message, yet it has to come back as well.
    events[1].midiData[3] = 9;
    sendEvents(e, events);
    Buffers<float> out(2, 64);
    e->processReplacing(e, nullptr, out.get(), 64);
    e->processReplacing(e, nullptr, out.get(), 64); // nothing queued: nothing sent
    const auto sent = host.midiOut();
    // Two blocks were processed but only one batch arrived, so the queue is emptied once sent and
    // an empty one causes no call.
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), events.size());
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(std::memcmp(&sent[0][i], &events[i], sizeof(VstMidiEvent)), 0) << i;
    }
    dispatch(e, effClose);
}

TEST(Vst2Fixtures, ToneBurstSendsMoreThanABlockHolds) {
    TestHost host;
    AEffect* e = loadFixture(fx::kToneName);
    ASSERT_NE(e, nullptr);
    std::vector<VstMidiEvent> events = {midiEvent(5, 0xB0, fx::kToneBurstController, 1)};
    sendEvents(e, events);
    Buffers<float> out(2, 64);
    e->processReplacing(e, nullptr, out.get(), 64);
    const auto sent = host.midiOut();
    ASSERT_EQ(sent.size(), 1u);
    // The echo of the triggering event and the whole burst must arrive together in a single batch.
    ASSERT_EQ(sent[0].size(), 1u + fx::kToneBurstCount);
    EXPECT_EQ(sent[0][0].deltaFrames, 5);
    for (int i = 0; i < fx::kToneBurstCount; ++i) {
        const VstMidiEvent& m = sent[0][1 + i];
        ASSERT_EQ(m.midiData[1], fx::kToneBurstEventController);
        // MIDI data bytes have seven bits, so the running number starts again at 0 after 127. It
        // still reveals lost or reordered events.
        ASSERT_EQ(m.midiData[2], i % 128);
        ASSERT_EQ(m.deltaFrames, 0);
    }
    dispatch(e, effClose);
}

TEST(Vst2Fixtures, ToneSendsMidiFromAThreadOfItsOwn) {
    ScopedLog log;
    TestHost host;
    AEffect* e = loadFixture(fx::kToneName);
    ASSERT_NE(e, nullptr);
    const int count = 20;
    // The controller's value tells the plug-in how many events its thread is to send.
    std::vector<VstMidiEvent> events = {midiEvent(0, 0xB0, fx::kToneThreadController, count)};
    sendEvents(e, events);
    Buffers<float> out(2, 64);
    e->processReplacing(e, nullptr, out.get(), 64);
    // A limit for a sender that stalls: the loop then ends and the count check below reports a
    // failure instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits for one call more than the count, because the echo of the controller event is sent
    // through the same callback.
    while (host.callsOf(audioMasterProcessEvents).size() < 1u + count &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    dispatch(e, effClose); // joins the sender
    const auto calls = host.callsOf(audioMasterProcessEvents);
    ASSERT_EQ(calls.size(), 1u + count);
    // Starts at 1 because call 0 is the echo, made inside processReplacing() on this thread. The
    // sent batches below are offset by one for the same reason.
    for (int i = 1; i <= count; ++i) {
        EXPECT_NE(calls[i].thread, std::this_thread::get_id());
    }
    const auto sent = host.midiOut();
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(sent[1 + i].size(), 1u);
        EXPECT_EQ(sent[1 + i][0].midiData[1], fx::kToneThreadEventController);
        EXPECT_EQ(sent[1 + i][0].midiData[2], i);
    }
    const auto lines = log.lines();
    const fx::LogLine* done = findLine(lines, 'N', "threadSent");
    ASSERT_NE(done, nullptr);
    // The plug-in's own record of how many events its thread sent must match what the host
    // received.
    EXPECT_EQ(done->value, count);
}

// ---- the shell ----

TEST(Vst2Fixtures, ShellChoosesItsIdentityFromTheCurrentId) {
    // The shell itself, for 0 and for an id it does not know.
    for (VstIntPtr id : {VstIntPtr{0}, VstIntPtr{12345}}) {
        SCOPED_TRACE(id);
        TestHost host;
        // Has to be set before loading, because the shell asks for the current id inside its entry
        // and settles its identity there.
        host.currentId = id;
        AEffect* e = loadFixture(fx::kShellName);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(host.callsOf(audioMasterCurrentId).size(), 1u);
        EXPECT_EQ(e->uniqueID, fx::kShellUniqueId);
        EXPECT_EQ(dispatch(e, effGetPlugCategory), kPlugCategShell);
        // Goes through the list twice: after the closing 0 the next question must start again at
        // the first sub-plug-in.
        for (int round = 0; round < 2; ++round) {
            for (int k = 0; k < fx::kShellSubCount; ++k) {
                // A new zeroed buffer for each question, so a name left from the one before cannot
                // pass for an answer.
                char name[128] = {};
                EXPECT_EQ(dispatch(e, effShellGetNextPlugin, 0, 0, name), fx::kShellSubIds[k]);
                EXPECT_STREQ(name, fx::kShellSubNames[k]);
            }
            char name[128] = {};
            EXPECT_EQ(dispatch(e, effShellGetNextPlugin, 0, 0, name), 0);
        }
        dispatch(e, effClose);
    }
    // Each sub-plug-in.
    for (int k = 0; k < fx::kShellSubCount; ++k) {
        SCOPED_TRACE(k);
        TestHost host;
        host.currentId = fx::kShellSubIds[k];
        AEffect* e = loadFixture(fx::kShellName);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->uniqueID, fx::kShellSubIds[k]);
        EXPECT_EQ(dispatch(e, effGetPlugCategory), kPlugCategEffect);
        EXPECT_EQ(dispatchText(e, effGetEffectName), fx::kShellSubNames[k]);
        char name[128] = {};
        // A chosen sub-plug-in is an ordinary effect and has nothing to list, so it answers 0 at
        // the first question.
        EXPECT_EQ(dispatch(e, effShellGetNextPlugin, 0, 0, name), 0);
        auto out = runFloat(e, 64);
        // Each sub-plug-in multiplies by its position plus one, which makes them distinguishable
        // by sound. Frame 40 holds 8/64 = 0.125, so for k = 1 the output is 0.25; frame 32 would
        // be 0 for all of them.
        EXPECT_EQ(out[0][40], static_cast<float>(40 - 32) / 64.0f * static_cast<float>(k + 1));
        dispatch(e, effClose);
    }
}

TEST(Vst2Fixtures, ShellLogsTheIdItWasGiven) {
    ScopedLog log;
    TestHost host;
    // Picks the second sub-plug-in, so an id that was merely left at 0 cannot satisfy the checks.
    host.currentId = fx::kShellSubIds[1];
    AEffect* e = loadFixture(fx::kShellName);
    ASSERT_NE(e, nullptr);
    dispatch(e, effClose);
    const auto lines = log.lines();
    const fx::LogLine* line = findLine(lines, 'N', "currentId");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->value, fx::kShellSubIds[1]);
    // The note carries the id in both its value and its result field, and both have to match what
    // the host gave.
    EXPECT_EQ(line->result, fx::kShellSubIds[1]);
}

} // namespace
