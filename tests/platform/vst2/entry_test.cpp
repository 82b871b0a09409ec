// Entry-point lookup over dlopen handles: VSTPluginMain, main_macho, and `main` standing in
// for main_macho; and the opcode name tables.
#include "platform/vst2/entry.h"
#include "platform/vst2/opcode_names.h"
#include "tests/platform/vst2/vst2_test_host.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>

namespace {

using kelvarine::test::fixturePath;
using kelvarine::test::vst2::openImage;
namespace v2 = kelvarine::vst2;

// Builds the path of the executable inside a macOS-style bundle: "KLGainVst2" becomes
// "KLGainVst2.vst/Contents/MacOS/KLGainVst2" below whatever fixturePath() puts in front.
std::string fixtureBinary(const std::string& name) {
    return fixturePath(name + ".vst") + "/Contents/MacOS/" + name;
}

TEST(Vst2Entry, FindsTheNamesOurOwnImagesExport) {
    const struct {
        const char* fixture;
        // A null symbol selects the first branch of the loop, which expects the image to load but
        // findEntryPoint() to come back empty.
        const char* symbol; // null: no entry
    } cases[] = {
        {"KLGainVst2", "VSTPluginMain"},
        {"KLMachoOnlyVst2", "main_macho"},
        {"KLNoEntryVst2", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        void* handle = openImage(fixtureBinary(c.fixture));
        ASSERT_NE(handle, nullptr) << dlerror();
        v2::EntryPoint entry = v2::findEntryPoint(handle);
        if (c.symbol == nullptr) {
            EXPECT_FALSE(entry);
            EXPECT_EQ(entry.symbol, nullptr);
            // No main_macho, and no `main` of another object (the test program has one).
            EXPECT_EQ(v2::lookupEntrySymbol(handle, "main_macho"), nullptr);
            // Other names are plain dlsym.
            EXPECT_EQ(v2::lookupEntrySymbol(handle, "kelvarineFixtureNotAnEntry"),
                      dlsym(handle, "kelvarineFixtureNotAnEntry"));
            // Keeps the comparison above from holding emptily: if the fixture exported no such
            // name, both lookups would be null and still compare equal.
            EXPECT_NE(dlsym(handle, "kelvarineFixtureNotAnEntry"), nullptr);
        } else {
            ASSERT_TRUE(entry);
            EXPECT_STREQ(entry.symbol, c.symbol);
            // Comparing with dlsym() on the same handle ties the address to this image, so an
            // equally named symbol elsewhere in the process would not pass.
            EXPECT_EQ(reinterpret_cast<void*>(entry.proc), dlsym(handle, c.symbol));
        }
    }
}

TEST(Vst2Entry, MainStandsInForMainMachoOnly) {
    const std::string path = "/usr/lib/vst/MaFreeverb-vst.so";
    // The test needs a real plug-in that exports `main` but not VSTPluginMain, so it is skipped on
    // machines without that file.
    if (!std::filesystem::exists(path)) {
        GTEST_SKIP() << path << " is not installed (Debian package dpf-plugins-vst)";
    }
    void* handle = openImage(path);
    ASSERT_NE(handle, nullptr) << dlerror();
    void* main = dlsym(handle, "main");
    ASSERT_NE(main, nullptr);
    // Asking for main_macho yields the address of `main`, while the next line shows that
    // VSTPluginMain gets no such substitute and stays null.
    EXPECT_EQ(v2::lookupEntrySymbol(handle, "main_macho"), main);
    EXPECT_EQ(v2::lookupEntrySymbol(handle, "VSTPluginMain"), nullptr);
    v2::EntryPoint entry = v2::findEntryPoint(handle);
    ASSERT_TRUE(entry);
    // The entry reports the name that was really found in the image, not the main_macho under
    // which the lookup asked for it.
    EXPECT_STREQ(entry.symbol, "main");
    EXPECT_EQ(reinterpret_cast<void*>(entry.proc), main);
}

TEST(Vst2Entry, PrefersVstPluginMainOverTheLegacyName) {
    const std::string path = "/usr/lib/vst/amsynth_vst.so";
    if (!std::filesystem::exists(path)) {
        GTEST_SKIP() << path << " is not installed (Debian package amsynth)";
    }
    void* handle = openImage(path);
    ASSERT_NE(handle, nullptr) << dlerror();
    // A precondition of the test: without a `main` to pass over, finding VSTPluginMain would say
    // nothing about preference.
    ASSERT_NE(dlsym(handle, "main"), nullptr); // it exports both
    v2::EntryPoint entry = v2::findEntryPoint(handle);
    ASSERT_TRUE(entry);
    EXPECT_STREQ(entry.symbol, "VSTPluginMain");
    EXPECT_EQ(reinterpret_cast<void*>(entry.proc), dlsym(handle, "VSTPluginMain"));
}

TEST(Vst2Entry, NullArgumentsFindNothing) {
    EXPECT_FALSE(v2::findEntryPoint(nullptr));
    EXPECT_EQ(v2::lookupEntrySymbol(nullptr, "VSTPluginMain"), nullptr);
    // dlopen() with a null path gives a handle for the running program. The handle is therefore
    // valid, and the null result below can come only from the null name.
    void* self = dlopen(nullptr, RTLD_NOW);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(v2::lookupEntrySymbol(self, nullptr), nullptr);
}

TEST(Vst2OpcodeNames, NamesSitAtTheirNumbers) {
    // Samples spread over the table catch a missing or extra entry, which would shift the names
    // after it. The numbers -1 and 80 lie outside the named range and must give the placeholder
    // instead of reading past the table.
    const struct {
        VstInt32 opcode;
        const char* name;
    } effects[] = {{effOpen, "effOpen"},
                   {effEditIdle, "effEditIdle"},
                   {effGetChunk, "effGetChunk"},
                   {effProcessEvents, "effProcessEvents"},
                   {effGetPlugCategory, "effGetPlugCategory"},
                   {effSetBypass, "effSetBypass"},
                   {effGetTailSize, "effGetTailSize"},
                   {effShellGetNextPlugin, "effShellGetNextPlugin"},
                   {effSetProcessPrecision, "effSetProcessPrecision"},
                   {effGetNumMidiOutputChannels, "effGetNumMidiOutputChannels"},
                   {-1, "eff?"},
                   {80, "eff?"}};
    for (const auto& c : effects) {
        EXPECT_STREQ(v2::effectOpcodeName(c.opcode), c.name) << c.opcode;
    }
    // The same check for host opcodes. Here 5 is a gap between named opcodes, so the placeholder
    // is needed inside the table as well as at 50, beyond its last name.
    const struct {
        VstInt32 opcode;
        const char* name;
    } hosts[] = {{audioMasterAutomate, "audioMasterAutomate"},
                 {5, "audioMaster?"},
                 {audioMasterGetTime, "audioMasterGetTime"},
                 {audioMasterIOChanged, "audioMasterIOChanged"},
                 {audioMasterGetCurrentProcessLevel, "audioMasterGetCurrentProcessLevel"},
                 {audioMasterCanDo, "audioMasterCanDo"},
                 {audioMasterEndEdit, "audioMasterEndEdit"},
                 {audioMasterGetInputSpeakerArrangement, "audioMasterGetInputSpeakerArrangement"},
                 {50, "audioMaster?"}};
    for (const auto& c : hosts) {
        EXPECT_STREQ(v2::hostOpcodeName(c.opcode), c.name) << c.opcode;
    }
}

} // namespace
