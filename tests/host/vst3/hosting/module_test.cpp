// Loading VST 3 bundles by the Linux convention, the factory's class list and the module
// information, against the fixture bundles.
#include "host/vst3/hosting/module.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include "host/vst3/hosting/module_info.h"
#include "tests/fixtures/vst3/fixture_ids.h"
#include "tests/support/test_support.h"

namespace kelvarine::vst3 {
namespace {

namespace fx = kelvarine::fixtures::vst3;
using test::fixturePath;

// Checks how a bundle path turns into a loaded module and what that module then reports, mostly by
// loading fixture bundles from disk. A typical test calls Module::load with an error string, stops
// at ASSERT_NE when the result is null because the next lines dereference it, and then reads the
// class list through factory() or passes the module to writeModuleInfo. The path and sub-category
// tests need no bundle. No state is shared between tests; the one process-wide change, an
// environment variable naming a log file, is set and unset within a single test.
TEST(Vst3Module, BinaryPathFollowsTheLinuxBundleLayout) {
    EXPECT_EQ(moduleBinaryPath("/p/My Synth.vst3"),
              "/p/My Synth.vst3/Contents/x86_64-linux/My Synth.so");
    // The trailing slash has to be dropped before the name is taken, or the last path component
    // would be empty and the binary would have no stem.
    EXPECT_EQ(moduleBinaryPath("/p/Fx.vst3/"), "/p/Fx.vst3/Contents/x86_64-linux/Fx.so");
}

TEST(Vst3Module, EveryLoadFailureHasItsOwnErrorText) {
    test::TempDir temp;
    struct Case {
        std::string path;
        std::string expectedText;
    };
    // Each row stops the load for a different reason, and the text identifies which. An empty path
    // counts as a path that does not exist, while an existing file, here the binary inside a
    // bundle, is turned down for not being a folder.
    const Case cases[] = {
        {temp.file("Missing.vst3"), "does not exist"},
        {fixturePath(fx::kGainFxBundle) + "/Contents/x86_64-linux/KLGainFx.so", "is not a folder"},
        {"", "does not exist"},
        {fixturePath(fx::kNoModuleBundle), "no module for this platform"},
        {fixturePath(fx::kNoFactoryBundle), "'GetPluginFactory'"},
        {fixturePath(fx::kNullFactoryBundle), "returned no factory"},
        {fixturePath(fx::kEntryFailsBundle), "'ModuleEntry' failed"},
    };
    for (const auto& c : cases) {
        // The preset text contains none of the expected fragments, so a load that fails without
        // writing its own message is caught.
        std::string error = "stale";
        auto module = Module::load(c.path, error);
        EXPECT_EQ(module, nullptr) << c.path;
        EXPECT_NE(error.find(c.expectedText), std::string::npos) << c.path << ": " << error;
    }
}

TEST(Vst3Module, ABinaryThatIsNoSharedObjectReportsTheLoaderMessage) {
    test::TempDir temp;
    const std::string bundle = temp.file("Junk.vst3");
    // The binary's stem matches the bundle name, Junk.so in Junk.vst3, so the load gets past the
    // "no module for this platform" case and reaches the dynamic loader.
    test::makeDirs(bundle + "/Contents/x86_64-linux");
    test::writeFileText(bundle + "/Contents/x86_64-linux/Junk.so", "not an ELF file");
    std::string error;
    EXPECT_EQ(Module::load(bundle, error), nullptr);
    EXPECT_NE(error.find("could not be loaded"), std::string::npos) << error;
}

TEST(Vst3Module, ListsTheGainBundleClassesWithEveryField) {
    std::string error;
    // Loaded with a trailing slash so that the name check below also shows that the slash does not
    // end up in the module name.
    auto module = Module::load(fixturePath(fx::kGainFxBundle) + "/", error);
    ASSERT_NE(module, nullptr) << error;
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(module->name(), "KLGainFx");

    const FactoryInfo info = module->factory().info();
    EXPECT_EQ(info.vendor, fx::kVendor);
    EXPECT_EQ(info.url, fx::kUrl);
    EXPECT_EQ(info.email, fx::kEmail);
    EXPECT_EQ(info.flags, fx::kFactoryFlags);

    const auto classes = module->factory().classInfos();
    // The loop below indexes three entries, so a different count has to stop the test here.
    ASSERT_EQ(classes.size(), 3u);
    // Holds the id both as raw bytes and as hex text, so cid and cidString() are checked
    // independently of each other.
    struct Expected {
        fx::CidBytes cid;
        const char* hex;
        const char* name;
        const char* category;
        const char* subCategories;
        uint32_t flags;
    };
    // Rows are matched by index, so they must stay in the order in which the factory lists its
    // classes.
    const Expected expected[] = {
        {fx::kGainFxCid, fx::kGainFxCidHex, fx::kGainFxName, fx::kAudioCategory,
         fx::kGainFxSubCategories, fx::kGainFxClassFlags},
        {fx::kGainFxControllerCid, fx::kGainFxControllerCidHex, fx::kGainFxControllerName,
         fx::kControllerCategory, "", 0},
        {fx::kInitFailCid, fx::kInitFailCidHex, fx::kInitFailName, fx::kAudioCategory, "Fx", 0},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        const ClassInfo& c = classes[i];
        EXPECT_EQ(c.cid, expected[i].cid) << i;
        EXPECT_EQ(c.cidString(), expected[i].hex);
        EXPECT_EQ(c.name, expected[i].name);
        EXPECT_EQ(c.category, expected[i].category);
        EXPECT_EQ(c.subCategoriesString(), expected[i].subCategories);
        EXPECT_EQ(c.classFlags, expected[i].flags);
        // These four values are the same for all three classes, which is why the table has no
        // columns for them.
        EXPECT_EQ(c.vendor, fx::kVendor);
        EXPECT_EQ(c.version, fx::kClassVersion);
        EXPECT_EQ(c.sdkVersion, fx::kSdkVersion);
        EXPECT_EQ(c.cardinality, fx::kManyInstances);
    }
    // The loop compared the joined string; this checks that the stored form really is two separate
    // entries and not one "Fx|Tools".
    EXPECT_EQ(classes[0].subCategories, (std::vector<std::string>{"Fx", "Tools"}));
}

TEST(Vst3Module, ClassesAreFoundByIdAndByCategory) {
    std::string error;
    auto module = Module::load(fixturePath(fx::kGainFxBundle), error);
    ASSERT_NE(module, nullptr) << error;
    const PluginFactory& factory = module->factory();
    auto initFail = factory.findClass(fx::kInitFailCid);
    ASSERT_TRUE(initFail.has_value());
    EXPECT_EQ(initFail->name, fx::kInitFailName);
    // Works on a copy with a single bit of the first byte flipped, so the id is as close as
    // possible to a real one and a lookup that ignored that byte would wrongly match.
    ClassId unknown = fx::kGainFxCid;
    unknown[0] ^= 1;
    EXPECT_FALSE(factory.findClass(unknown).has_value());
    // Two classes have the audio category, at index 0 and index 2; the one listed first must be
    // returned.
    auto audio = factory.firstClassOfCategory(fx::kAudioCategory);
    ASSERT_TRUE(audio.has_value());
    EXPECT_EQ(audio->name, fx::kGainFxName);
    auto controller = factory.firstClassOfCategory(fx::kControllerCategory);
    ASSERT_TRUE(controller.has_value());
    EXPECT_EQ(controller->name, fx::kGainFxControllerName);
    EXPECT_FALSE(factory.firstClassOfCategory("Nothing").has_value());
}

TEST(Vst3Module, SubCategoriesSplitAndJoinAtBars) {
    EXPECT_EQ(splitSubCategories("Instrument|Synth"),
              (std::vector<std::string>{"Instrument", "Synth"}));
    // Empty pieces are dropped: the bars cut this into "", "Fx", "", "Delay", "" and only the two
    // names remain.
    EXPECT_EQ(splitSubCategories("|Fx||Delay|"), (std::vector<std::string>{"Fx", "Delay"}));
    EXPECT_TRUE(splitSubCategories("").empty());
    ClassInfo info;
    info.subCategories = {"Fx", "Delay"};
    EXPECT_EQ(info.subCategoriesString(), "Fx|Delay");
}

TEST(Vst3Module, EntryAndExitRunOncePerLoad) {
    test::TempDir temp;
    // The file does not exist yet, so its later content can be compared exactly. The variable is
    // set before the load because ModuleEntry runs during it.
    const std::string log = temp.file("module.log");
    ::setenv(fx::kModuleLogEnv, log.c_str(), 1);
    {
        // The inner scope ends the module's lifetime at its closing brace, which is what makes
        // ModuleExit run before the second load.
        std::string error;
        auto module = Module::load(fixturePath(fx::kToneSynthBundle), error);
        ASSERT_NE(module, nullptr) << error;
        // Read while the module is still held: the entry line is there and no exit line has been
        // written.
        EXPECT_EQ(test::readFileText(log), "KLToneSynth ModuleEntry\n");
    }
    std::string error;
    // A module whose ModuleEntry fails must not get a ModuleExit call, so this load adds only one
    // line to the log.
    EXPECT_EQ(Module::load(fixturePath(fx::kEntryFailsBundle), error), nullptr);
    ::unsetenv(fx::kModuleLogEnv);
    EXPECT_EQ(test::readFileText(log),
              "KLToneSynth ModuleEntry\nKLToneSynth ModuleExit\nKLEntryFails ModuleEntry\n");
}

TEST(Vst3ModuleInfo, IsStrictJsonWithFactoryAndClasses) {
    std::string error;
    auto module = Module::load(fixturePath(fx::kToneSynthBundle), error);
    ASSERT_NE(module, nullptr) << error;
    const std::string text = writeModuleInfo(*module);
    const auto json = nlohmann::json::parse(text); // throws on anything but strict JSON
    EXPECT_EQ(json["Name"], "KLToneSynth");
    // The top-level version is expected to equal the class version; a factory without classes
    // gives an empty string instead, as the next test shows.
    EXPECT_EQ(json["Version"], fx::kClassVersion);
    EXPECT_EQ(json["Factory Info"]["Vendor"], fx::kVendor);
    EXPECT_EQ(json["Factory Info"]["URL"], fx::kUrl);
    EXPECT_EQ(json["Factory Info"]["E-Mail"], fx::kEmail);
    // Factory flags are written as named booleans, whereas the class flags further down stay a
    // number.
    EXPECT_EQ(json["Factory Info"]["Flags"]["Unicode"], true);
    EXPECT_EQ(json["Factory Info"]["Flags"]["Classes Discardable"], false);
    ASSERT_EQ(json["Classes"].size(), 1u);
    const auto& entry = json["Classes"][0];
    EXPECT_EQ(entry["CID"], fx::kToneSynthCidHex);
    EXPECT_EQ(entry["Name"], fx::kToneSynthName);
    EXPECT_EQ(entry["Category"], fx::kAudioCategory);
    // The brace list builds a JSON array because its elements are plain strings and not key-value
    // pairs.
    EXPECT_EQ(entry["Sub Categories"], (nlohmann::json{"Instrument", "Synth"}));
    EXPECT_EQ(entry["Class Flags"], fx::kToneSynthClassFlags);
    EXPECT_EQ(entry["Cardinality"], fx::kManyInstances);
    EXPECT_EQ(entry["SDKVersion"], fx::kSdkVersion);
}

TEST(Vst3ModuleInfo, FactoryWithoutClassesGivesAnEmptyClassList) {
    std::string error;
    auto module = Module::load(fixturePath(fx::kEmptyFactoryBundle), error);
    ASSERT_NE(module, nullptr) << error;
    EXPECT_TRUE(module->factory().classInfos().empty());
    const auto json = nlohmann::json::parse(writeModuleInfo(*module));
    // empty() is also true for a JSON null, so the array check is needed to tell an empty list
    // from a missing value.
    EXPECT_TRUE(json["Classes"].is_array());
    EXPECT_TRUE(json["Classes"].empty());
    EXPECT_EQ(json["Version"], "");
}

} // namespace
} // namespace kelvarine::vst3
