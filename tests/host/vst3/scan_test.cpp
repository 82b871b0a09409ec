// KelvarineHost --scan-vst3 as a child process: the report of every fixture bundle field by
// field, the failure report of bundles that cannot be loaded, the exit statuses, and a module
// that prints to standard output while it is scanned without getting into the report.
#include "host/vst3/hosting/module.h"
#include "pluginterfaces/base/funknown.h"
#include "tests/fixtures/vst3/fixture_ids.h"
#include "tests/host/vst3/chatty_fixture_ids.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kelvarine::test::vst3host {
namespace {

namespace fx = ::kelvarine::fixtures::vst3;
using nlohmann::json;

// Runs the host binary once per path through runScan, which hands back the finished process
// together with its standard output parsed as JSON, and compares both with what the test expects.
// For bundles that load, the expected values come from the table in expectedBundles. For paths
// that do not, the test calls vst3::Module::load in its own process and expects the child to
// report the same reason. The report stays empty when the output is not JSON, so each test asserts
// that it has a value before looking inside.
struct ScanRun {
    ProcessResult process;
    std::optional<json> report; // the whole standard output as JSON
};

ScanRun runScan(const std::string& path) {
    // Lives until runScan returns, which is after the child has ended, so HOME is not the caller's
    // own at any time during the scan.
    TempDir home;
    ProcessOptions options;
    options.setEnv = {{"HOME", home.path()}};
    options.timeout = std::chrono::milliseconds(120000);
    ScanRun run;
    run.process = runProcess({hostExecutablePath(), "--scan-vst3", path}, options);
    // With exceptions turned off, a parse error gives a discarded value instead of a throw. The
    // parser wants the whole text to be one JSON value, so a stray word before or after the object
    // also leaves the report empty.
    json parsed = json::parse(run.process.out, nullptr, false);
    if (!parsed.is_discarded()) {
        run.report = std::move(parsed);
    }
    return run;
}

// Collects the member names into a set, so that a comparison fails on a missing key and on an
// extra one alike, whatever their order. The argument has to be an object or null: key() throws
// for the elements of an array.
std::set<std::string> keysOf(const json& object) {
    std::set<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) {
        keys.insert(it.key());
    }
    return keys;
}

// The SDK's own text of a class id (FUID::toString).
std::string sdkCidText(const fx::CidBytes& cid) {
    // toString writes 32 hexadecimal digits and a terminating zero, which fit in 64 bytes.
    char buffer[64] = {};
    Steinberg::FUID::fromTUID(reinterpret_cast<const char*>(cid.data())).toString(buffer);
    return buffer;
}

// The id is held in two forms: cidHex is compared with the report as it stands, while cid goes
// through sdkCidText to give the expected cidUidStr. The table fills the fields by position, and
// neighbouring ones share a type, so swapping two of them still compiles.
struct ExpectedClass {
    const char* cidHex;
    fx::CidBytes cid;
    const char* name;
    const char* category;
    const char* subCategories;
    const char* vendor;
    const char* version;
    const char* sdkVersion;
    int32_t cardinality;
    uint32_t classFlags;
};

// The order of classes matters, because the test compares them with the report index by index.
// moduleName is looked for only inside moduleinfo, not at the top level of the report.
struct ExpectedBundle {
    const char* bundle;
    const char* moduleName;
    const char* vendor;
    const char* url;
    const char* email;
    std::vector<ExpectedClass> classes;
};

// Builds the table on the first call and returns the same one afterwards, so references to its
// entries stay valid for the whole run.
const std::vector<ExpectedBundle>& expectedBundles() {
    static const std::vector<ExpectedBundle> bundles = {
        {fx::kGainFxBundle,
         "KLGainFx",
         fx::kVendor,
         fx::kUrl,
         fx::kEmail,
         {
             {fx::kGainFxCidHex, fx::kGainFxCid, fx::kGainFxName, fx::kAudioCategory,
              fx::kGainFxSubCategories, fx::kVendor, fx::kClassVersion, fx::kSdkVersion,
              fx::kManyInstances, fx::kGainFxClassFlags},
             {fx::kGainFxControllerCidHex, fx::kGainFxControllerCid, fx::kGainFxControllerName,
              fx::kControllerCategory, "", fx::kVendor, fx::kClassVersion, fx::kSdkVersion,
              fx::kManyInstances, 0},
             {fx::kInitFailCidHex, fx::kInitFailCid, fx::kInitFailName, fx::kAudioCategory, "Fx",
              fx::kVendor, fx::kClassVersion, fx::kSdkVersion, fx::kManyInstances, 0},
         }},
        {fx::kToneSynthBundle,
         "KLToneSynth",
         fx::kVendor,
         fx::kUrl,
         fx::kEmail,
         {{fx::kToneSynthCidHex, fx::kToneSynthCid, fx::kToneSynthName, fx::kAudioCategory,
           fx::kToneSynthSubCategories, fx::kVendor, fx::kClassVersion, fx::kSdkVersion,
           fx::kManyInstances, fx::kToneSynthClassFlags}}},
        // A module whose factory lists no classes is scanned normally.
        {fx::kEmptyFactoryBundle, "KLEmptyFactory", fx::kVendor, fx::kUrl, fx::kEmail, {}},
        // Only the base factory interface: the class texts it does not give are empty.
        {chatty::kBundle,
         "KLChattyFx",
         chatty::kVendor,
         chatty::kUrl,
         chatty::kEmail,
         {{chatty::kCidHex, chatty::kCid, chatty::kName, chatty::kCategory, "", "", "", "",
           chatty::kCardinality, 0}}},
    };
    return bundles;
}

// These are exact sets: a key added to or dropped from the report fails the test until the set
// changes too. A failure report is not measured against them, as it holds only ok and error.
const std::set<std::string> kReportKeys = {"ok",  "format", "path",    "vendor",
                                           "url", "email",  "classes", "moduleinfo"};
const std::set<std::string> kClassKeys = {"cid",           "cidUidStr", "name",    "category",
                                          "subCategories", "vendor",    "version", "sdkVersion",
                                          "cardinality",   "classFlags"};

// Lower case and separators are refused. "4B4C" has only allowed digits but fails on its size, 4
// instead of 32.
bool isUpperHex32(const std::string& text) {
    return text.size() == 32 && text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

TEST(Vst3Scan, EveryFixtureBundleIsReportedFieldByField) {
    for (const ExpectedBundle& x : expectedBundles()) {
        SCOPED_TRACE(x.bundle);
        const std::string path = fixturePath(x.bundle);
        const ScanRun run = runScan(path);
        EXPECT_EQ(run.process.exitStatus, 0);
        ASSERT_TRUE(run.report.has_value()) << run.process.out;
        const json& r = *run.report;
        ASSERT_TRUE(r.is_object());
        EXPECT_EQ(keysOf(r), kReportKeys);
        EXPECT_EQ(r["ok"], true);
        EXPECT_EQ(r["format"], "vst3");
        EXPECT_EQ(r["path"], path);
        EXPECT_EQ(r["vendor"], x.vendor);
        EXPECT_EQ(r["url"], x.url);
        EXPECT_EQ(r["email"], x.email);

        // One pretty-printed object and one newline.
        ASSERT_FALSE(run.process.out.empty());
        EXPECT_EQ(run.process.out.back(), '\n');
        EXPECT_NE(run.process.out.find("\n  \"classes\""), std::string::npos);
        // The last "}\n" has to be the final two characters. Ten characters ending in "}\n\n"
        // would give 7 where 8 is expected. The output has already parsed as an object, so it is
        // long enough for the subtraction not to wrap.
        EXPECT_EQ(run.process.out.rfind("}\n"), run.process.out.size() - 2);

        ASSERT_TRUE(r["classes"].is_array());
        // Asserted, not just expected, because the loop below indexes both lists with the same i.
        // For the bundle without classes both sizes are 0 and the loop does not run.
        ASSERT_EQ(r["classes"].size(), x.classes.size());
        for (std::size_t i = 0; i < x.classes.size(); ++i) {
            const ExpectedClass& c = x.classes[i];
            const json& o = r["classes"][i];
            SCOPED_TRACE(c.name);
            EXPECT_EQ(keysOf(o), kClassKeys);
            ASSERT_TRUE(o["cid"].is_string());
            EXPECT_TRUE(isUpperHex32(o["cid"].get<std::string>())) << o["cid"];
            EXPECT_EQ(o["cid"], c.cidHex);
            EXPECT_EQ(o["cidUidStr"], sdkCidText(c.cid));
            EXPECT_EQ(o["name"], c.name);
            EXPECT_EQ(o["category"], c.category);
            EXPECT_EQ(o["subCategories"], c.subCategories);
            EXPECT_EQ(o["vendor"], c.vendor);
            EXPECT_EQ(o["version"], c.version);
            EXPECT_EQ(o["sdkVersion"], c.sdkVersion);
            ASSERT_TRUE(o["cardinality"].is_number_integer());
            // Read in 64 bits, so that a value outside the 32-bit range shows as a mismatch
            // instead of being narrowed first.
            EXPECT_EQ(o["cardinality"].get<int64_t>(), c.cardinality);
            // The parser stores integers without a minus sign as unsigned, so a negative number is
            // refused here, before get<uint64_t> could turn it into a large positive one.
            ASSERT_TRUE(o["classFlags"].is_number_unsigned() || o["classFlags"] == 0);
            EXPECT_EQ(o["classFlags"].get<uint64_t>(), c.classFlags);
        }

        // The SDK's module information of the module, as an object.
        const json& info = r["moduleinfo"];
        ASSERT_TRUE(info.is_object()) << info;
        EXPECT_EQ(info["Name"], x.moduleName);
        ASSERT_TRUE(info["Classes"].is_array());
        ASSERT_EQ(info["Classes"].size(), x.classes.size());
        for (std::size_t i = 0; i < x.classes.size(); ++i) {
            // The module information carries the same plain hexadecimal form as "cid", not the
            // SDK's text in cidUidStr.
            EXPECT_EQ(info["Classes"][i]["CID"], x.classes[i].cidHex);
            EXPECT_EQ(info["Classes"][i]["Name"], x.classes[i].name);
        }
        EXPECT_EQ(info["Factory Info"]["Vendor"], x.vendor);
    }
}

TEST(Vst3Scan, AModuleThatCannotBeLoadedGivesTheLoadersReason) {
    TempDir dir;
    writeFileText(dir.file("plain.vst3"), "not a bundle");
    // The last three need no fixture: a regular file in place of a bundle, a path where nothing
    // was created, and an empty path.
    const std::vector<std::string> paths = {fixturePath(fx::kNoModuleBundle),
                                            fixturePath(fx::kNoFactoryBundle),
                                            fixturePath(fx::kNullFactoryBundle),
                                            fixturePath(fx::kEntryFailsBundle),
                                            dir.file("plain.vst3"),
                                            dir.file("missing.vst3"),
                                            ""};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        // The reason is the module loader's own text for the same bundle.
        std::string reason;
        ASSERT_EQ(vst3::Module::load(path, reason), nullptr);
        // Without this, an empty reason on both sides would pass the comparison below.
        ASSERT_FALSE(reason.empty());

        const ScanRun run = runScan(path);
        EXPECT_EQ(run.process.exitStatus, 1);
        ASSERT_TRUE(run.report.has_value()) << run.process.out;
        // Comparing the whole object also rules out further keys. The extra parentheses keep the
        // macro from splitting its argument at the commas inside the braces.
        EXPECT_EQ(*run.report, (json{{"ok", false}, {"error", reason}}));
        EXPECT_EQ(run.process.out.back(), '\n');
        EXPECT_NE(run.process.out.find("\n  \"error\""), std::string::npos); // pretty-printed
        // The scanner itself writes nothing to standard error.
        EXPECT_EQ(run.process.err, "");
    }
}

TEST(Vst3Scan, WhatTheModulePrintsGoesToStandardErrorNotIntoTheReport) {
    const std::string path = fixturePath(chatty::kBundle);
    const ScanRun run = runScan(path);
    EXPECT_EQ(run.process.exitStatus, 0);
    // Standard output holds exactly the report.
    ASSERT_TRUE(run.report.has_value()) << run.process.out;
    EXPECT_EQ((*run.report)["ok"], true);
    for (const char* way : {"(stdio)", "(iostream)", "(descriptor)"}) {
        EXPECT_EQ(run.process.out.find(way), std::string::npos) << way;
    }
    // Every print reached standard error instead, the one at unload included.
    for (const char* where : {"loaded", "ModuleEntry", "GetPluginFactory", "getFactoryInfo",
                              "countClasses", "getClassInfo", "ModuleExit"}) {
        for (const char* way : {"stdio", "iostream", "descriptor"}) {
            if (std::string(where) == "loaded" && std::string(way) == "iostream") {
                continue; // not used while the module is being mapped
            }
            // The stdio form has quotes and a colon in it: "loaded" with "stdio" gives chatty":
            // "loaded (stdio), while "loaded" with "descriptor" gives chatty loaded (descriptor).
            // Testing the first letter is enough, since "stdio" alone among the three starts with
            // s.
            const std::string text =
                std::string("chatty") + (way[0] == 's' ? "\": \"" : " ") + where + " (" + way + ")";
            EXPECT_NE(run.process.err.find(text), std::string::npos) << text << "\n"
                                                                     << run.process.err;
        }
    }
}

} // namespace
} // namespace kelvarine::test::vst3host
