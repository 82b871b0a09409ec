// "--scan-au": the report of each fixture bundle read as JSON and checked field by field, and
// the fixed error of every broken bundle.
#include "tests/fixtures/au/fixture_ids.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace kelvarine::test {
namespace {

namespace fx = kelvarine::fixture::au;
using nlohmann::json;

// One run of the host: its exit status and its parsed report. The status starts at -1, which
// matches neither the 0 nor the 1 that the tests expect, so a value that was never filled in
// cannot pass.
struct Scan {
    int status = -1;
    json report;
};

// Runs the host as a process of its own with HOME pointing at a temporary directory, which lives
// until the function returns and so outlasts the run. The layout of the text is checked here
// because parsing drops it.
Scan scan(const std::string& path) {
    TempDir home;
    ProcessOptions options;
    options.setEnv["HOME"] = home.path();
    const ProcessResult r = runProcess({hostExecutablePath(), "--scan-au", path}, options);
    Scan s;
    s.status = r.exitStatus;
    EXPECT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n') << r.out;
    // The first line must end right after a brace. For "{\n" at the start the two sides are 1 and
    // 0 + 1. For the compact {"ok":true} and a newline, the newline is at 11, "{\n" is not found,
    // and npos + 1 wraps to 0, so the check fails.
    EXPECT_EQ(r.out.find('\n'), r.out.find("{\n") + 1) << "pretty printed: " << r.out;
    s.report = json::parse(r.out); // throws (and fails the test) on an invalid report
    return s;
}

// The keys every component object carries.
const char* const kComponentKeys[] = {"type",        "subtype",         "manufacturer", "typeStr",
                                      "subtypeStr",  "manufacturerStr", "version",      "name",
                                      "description", "factoryFunction", "inBuses",      "outBuses",
                                      "numParams",   "hasCocoaUI",      "rawEntry"};

// The names in the table are all different, so an equal count plus the presence of each one means
// exactly this set of keys. A new key in the report needs a new entry in the table.
void expectKeys(const json& component) {
    EXPECT_EQ(component.size(), std::size(kComponentKeys)) << component.dump();
    for (const char* key : kComponentKeys) {
        EXPECT_TRUE(component.contains(key)) << key;
    }
}

TEST(AuScan, EffectBundleReportsItsTwoValidComponentsInListOrder) {
    const std::string path = fixturePath(fx::kEffectBundle);
    const Scan s = scan(path);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.report["ok"], true);
    EXPECT_EQ(s.report["format"], "au");
    EXPECT_EQ(s.report["path"], path);
    // Exactly the four keys read here, so a successful report carries no "error" key beside its
    // list.
    EXPECT_EQ(s.report.size(), 4u);
    const json& list = s.report["components"];
    // An ASSERT, because the code below indexes both elements.
    ASSERT_EQ(list.size(), 2u) << "three entries and a non-dictionary are skipped";

    const json& gain = list[0];
    expectKeys(gain);
    // "type" was the number 1635083896, "subtype" and "manufacturer" four-character text.
    EXPECT_TRUE(gain["type"].is_number_unsigned());
    EXPECT_EQ(gain["type"], fx::kEffectType);
    EXPECT_EQ(gain["subtype"], fx::kEffectSubtype);
    EXPECT_EQ(gain["manufacturer"], fx::kManufacturer);
    // The text form takes the code's bytes from the highest down: 1635083896 is 0x61756678, and 61
    // 75 66 78 spell "aufx".
    EXPECT_EQ(gain["typeStr"], "aufx");
    EXPECT_EQ(gain["subtypeStr"], "KLfx");
    EXPECT_EQ(gain["manufacturerStr"], "Kelv");
    EXPECT_EQ(gain["version"], fx::kEffectVersion);
    EXPECT_EQ(gain["name"], fx::kEffectName);
    EXPECT_EQ(gain["description"], "Gain with modes and mix");
    EXPECT_EQ(gain["factoryFunction"], fx::kEffectFactory);
    EXPECT_EQ(gain["inBuses"], 1);
    EXPECT_EQ(gain["outBuses"], 1);
    EXPECT_EQ(gain["numParams"], 5);
    EXPECT_EQ(gain["hasCocoaUI"], true);
    // The entry as the bundle gives it: "type" stays a number, the other codes stay text, and keys
    // without a report field of their own, such as "tags", are kept. The comparison is by value,
    // so neither the order of keys nor signed against unsigned integers matters.
    const json rawGain = {{"type", 1635083896},
                          {"subtype", "KLfx"},
                          {"manufacturer", "Kelv"},
                          {"name", fx::kEffectName},
                          {"description", "Gain with modes and mix"},
                          {"version", 65538},
                          {"factoryFunction", fx::kEffectFactory},
                          {"sandboxSafe", true},
                          {"tags", {"Effects"}}};
    EXPECT_EQ(gain["rawEntry"], rawGain);

    const json& two = list[1];
    expectKeys(two);
    // "type" was "kAudioUnitType_Effect": the same code as the number above.
    EXPECT_EQ(two["type"], fx::kEffectType);
    EXPECT_EQ(two["typeStr"], "aufx");
    EXPECT_EQ(two["subtype"], fx::kEffect2Subtype);
    EXPECT_EQ(two["subtypeStr"], "KLf2");
    EXPECT_EQ(two["version"], 0) << "a version given as text reads as 0";
    EXPECT_EQ(two["name"], fx::kEffect2Name);
    EXPECT_EQ(two["description"], "");
    EXPECT_EQ(two["hasCocoaUI"], false) << "its CocoaUI property is 8 bytes";
    EXPECT_EQ(two["numParams"], 5);
    // The raw copy keeps the entry's own spelling, where the fields above hold what was read from
    // it: the effect code for the constant's name, and 0 for the text "1.0".
    EXPECT_EQ(two["rawEntry"]["type"], "kAudioUnitType_Effect");
    EXPECT_EQ(two["rawEntry"]["version"], "1.0");
    EXPECT_EQ(two["rawEntry"].size(), 6u);
}

// Here the type is four-character text, the third spelling after the number and the constant's
// name in the effect bundle. The version shows that even text made only of digits is not
// converted, while the raw entry still holds it.
TEST(AuScan, InstrumentBundleReadsTextTypeAndStringVersion) {
    const Scan s = scan(fixturePath(fx::kSynthBundle));
    EXPECT_EQ(s.status, 0);
    ASSERT_EQ(s.report["components"].size(), 1u);
    const json& synth = s.report["components"][0];
    expectKeys(synth);
    EXPECT_EQ(synth["type"], fx::kSynthType); // the text "aumu"
    EXPECT_EQ(synth["typeStr"], "aumu");
    EXPECT_EQ(synth["subtype"], fx::kSynthSubtype);
    EXPECT_EQ(synth["manufacturer"], fx::kManufacturer);
    EXPECT_EQ(synth["version"], 0) << "version \"2\" is a string";
    EXPECT_EQ(synth["rawEntry"]["version"], "2");
    EXPECT_EQ(synth["name"], fx::kSynthName);
    EXPECT_EQ(synth["factoryFunction"], fx::kSynthFactory);
    EXPECT_EQ(synth["inBuses"], 0);
    EXPECT_EQ(synth["outBuses"], 2);
    EXPECT_EQ(synth["numParams"], 6);
    EXPECT_EQ(synth["hasCocoaUI"], true);
}

// A code can hold any four bytes, but JSON text must be UTF-8, and the parse in scan() throws on
// anything else. Getting a report at all is therefore part of this check. The numeric fields carry
// the full code even where the text form is cut short.
TEST(AuScan, OddCodesKeepTheReportValid) {
    const Scan s = scan(fixturePath(fx::kOddCodesBundle));
    EXPECT_EQ(s.status, 0);
    ASSERT_EQ(s.report["components"].size(), 1u);
    const json& odd = s.report["components"][0];
    EXPECT_EQ(odd["subtype"], fx::kOddSubtype);
    EXPECT_EQ(odd["subtypeStr"], "A") << "the text ends at the zero byte";
    EXPECT_EQ(odd["manufacturer"], fx::kOddManufacturer);
    // 4B FF 6C 76 is not UTF-8: the bytes read as Mac OS Roman (0xFF is U+02C7), which read
    // back as a code give the same code.
    EXPECT_EQ(odd["manufacturerStr"], "K\u02C7lv");
    EXPECT_EQ(odd["version"], 1);
}

TEST(AuScan, BrokenBundlesReportTheirErrorOnly) {
    // A bundle that does not exist and one without a property list share a message, as do a
    // missing and an empty component list.
    const struct {
        std::string bundle;
        std::string error; // empty: the loader's text, checked loosely
    } cases[] = {
        {fx::kNoPlistBundle, "Cannot read Info.plist"},
        {"KLAUNothingHere.component", "Cannot read Info.plist"},
        {fx::kNoComponentsBundle, "No AudioComponents in Info.plist (legacy .rsrc-only component)"},
        {fx::kEmptyComponentsBundle,
         "No AudioComponents in Info.plist (legacy .rsrc-only component)"},
        {fx::kAllInvalidBundle, "No valid AudioComponents entries with factoryFunction found"},
        {fx::kMissingFactoryBundle,
         std::string("Factory function not found: ") + fx::kMissingFactoryName},
        {fx::kBadBinaryBundle, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundle);
        const Scan s = scan(fixturePath(c.bundle));
        EXPECT_EQ(s.status, 1);
        // Only "ok" and "error": a failed scan leaves out the path, the format and any partial
        // list.
        EXPECT_EQ(s.report.size(), 2u) << s.report.dump();
        EXPECT_EQ(s.report["ok"], false);
        // An ASSERT, because the conversion to std::string below throws on any other type. It also
        // ends the loop, so the bundles after a failing one are not scanned.
        ASSERT_TRUE(s.report["error"].is_string());
        if (!c.error.empty()) {
            EXPECT_EQ(s.report["error"], c.error);
        } else {
            // This branch knows one bundle by name. Another case with an empty error text would
            // need its own name searched for here.
            const std::string error = s.report["error"];
            EXPECT_NE(error.find("KLAUBadBinary"), std::string::npos) << error;
        }
    }
}

// The property list stops after a key, with no value and its elements still open. The wording
// belongs to the parser, so the test asks only for some text.
TEST(AuScan, AnInvalidInfoPlistReportsTheParsersError) {
    TempDir dir;
    const std::string bundle = dir.file("KLAUGarbled.component");
    makeDirs(bundle + "/Contents");
    writeFileText(bundle + "/Contents/Info.plist", "<plist><dict><key>x</key>");
    const Scan s = scan(bundle);
    EXPECT_EQ(s.status, 1);
    ASSERT_TRUE(s.report["error"].is_string());
    EXPECT_FALSE(std::string(s.report["error"]).empty());

    // A property list that is not a dictionary.
    writeFileText(bundle + "/Contents/Info.plist",
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
    // The file was overwritten in place. Each scan is a new process, so nothing read from the
    // first version can carry over.
    const Scan array = scan(bundle);
    EXPECT_EQ(array.status, 1);
    EXPECT_EQ(array.report["ok"], false);
    EXPECT_EQ(array.report["error"], "Invalid Info.plist");
}

} // namespace
} // namespace kelvarine::test
