// KelvarineHost --scan-vst2 as a child process: the report of every fixture field by field,
// the four fixed failure lines, the host identity the plug-in sees while it is scanned, texts
// that are not UTF-8, an endless shell list, and real Linux plug-ins (amsynth, DISTRHO).
#include "tests/fixtures/vst2/fixture_ids.h"
#include "tests/host/vst2/scan_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace kelvarine::fixtures::vst2;
using kelvarine::test::fixturePath;
using kelvarine::test::vst2host::runScan;
using kelvarine::test::vst2host::ScanRun;
using nlohmann::json;
namespace fs = std::filesystem;

// Runs the host's scan once per case in a child process and checks its standard output, its exit
// status and the opcode log written by the fixture against expected constants. Each case goes
// through runScan, which gives the child its own temporary HOME and log, so no state passes from
// one run to the next. The report is unset when the output is not JSON, so tests that read it
// assert that it has a value first. The fixture table drives the first test, later tests cover
// failures, host answers and odd texts, and the last two scan installed plug-ins, skipping when
// those are absent.
struct Expected {
    const char* bundle;
    const char* effectName;
    const char* product;
    VstInt32 uniqueId;
    VstInt32 numPrograms, numParams, numInputs, numOutputs, flags, initialDelay, category;
};

// Rows are filled by position, in the order the members are declared. The numeric columns all
// share one type, so two swapped values would still compile and show up only as a failed
// comparison.
const Expected kFixtures[] = {
    {kGainBundle, kGainEffectName, kGainName, kGainUniqueId, kGainNumPrograms, kGainNumParams,
     kGainInputs, kGainOutputs, kGainFlags, kGainLatency, kGainCategory},
    {kGainNoChunkBundle, kGainNoChunkEffectName, kGainNoChunkName, kGainNoChunkUniqueId,
     kGainNumPrograms, kGainNumParams, kGainInputs, kGainOutputs, kGainNoChunkFlags, kGainLatency,
     kGainCategory},
    // Exports only main_macho: scanned normally.
    {kMachoOnlyBundle, kMachoOnlyEffectName, kMachoOnlyName, kMachoOnlyUniqueId, kGainNumPrograms,
     kGainNumParams, kGainInputs, kGainOutputs, kGainFlags, kGainLatency, kGainCategory},
    {kToneBundle, kToneEffectName, kToneName, kToneUniqueId, kToneNumPrograms, kToneNumParams, 0,
     kToneOutputs, kToneFlags, 0, kToneCategory},
    {kToneWideBundle, kToneWideEffectName, kToneWideName, kToneWideUniqueId, kToneNumPrograms,
     kToneNumParams, 0, kToneWideOutputs, kToneFlags, 0, kToneCategory},
    {kShellBundle, kShellEffectName, kShellName, kShellUniqueId, 1, 0, 2, 2, effFlagsCanReplacing,
     0, kPlugCategShell},
};

// The complete set of top-level keys, not a sample: the test also compares the report's size with
// this array's, so a field added to or dropped from the report has to be changed here as well.
const char* const kReportKeys[] = {"ok",          "format",       "path",      "effectName",
                                   "vendor",      "product",      "uniqueId",  "version",
                                   "numPrograms", "numParams",    "numInputs", "numOutputs",
                                   "flags",       "initialDelay", "category",  "shellPlugins"};

TEST(Vst2Scan, EveryFixtureReportsItsIdentityFieldByField) {
    for (const Expected& x : kFixtures) {
        SCOPED_TRACE(x.bundle);
        const std::string path = fixturePath(x.bundle);
        ScanRun run = runScan(path);
        EXPECT_EQ(run.process.exitStatus, 0) << run.process.err;
        ASSERT_TRUE(run.report.has_value()) << run.process.out;
        const json& r = *run.report;
        // Fatal, because value() throws on JSON that is not an object.
        ASSERT_TRUE(r.is_object());
        // The equal size together with the presence of each key below shows that the report holds
        // these keys and no others.
        EXPECT_EQ(r.size(), std::size(kReportKeys));
        for (const char* key : kReportKeys) {
            EXPECT_TRUE(r.contains(key)) << key;
        }
        // value() returns its second argument when the key is missing, so the defaults are picked
        // to differ from the expected values. The counts use -1 because 0 is a real answer: the
        // tone fixtures have 0 inputs, and a default of 0 would hide a missing numInputs.
        EXPECT_EQ(r.value("ok", false), true);
        EXPECT_EQ(r.value("format", ""), "vst2");
        EXPECT_EQ(r.value("path", ""), path);
        EXPECT_EQ(r.value("effectName", ""), x.effectName);
        EXPECT_EQ(r.value("vendor", ""), kVendor);
        EXPECT_EQ(r.value("product", ""), x.product);
        EXPECT_EQ(r.value("uniqueId", 0), x.uniqueId);
        EXPECT_EQ(r.value("version", 0), kVendorVersion);
        EXPECT_EQ(r.value("numPrograms", -1), x.numPrograms);
        EXPECT_EQ(r.value("numParams", -1), x.numParams);
        EXPECT_EQ(r.value("numInputs", -1), x.numInputs);
        EXPECT_EQ(r.value("numOutputs", -1), x.numOutputs);
        EXPECT_EQ(r.value("flags", -1), x.flags);
        EXPECT_EQ(r.value("initialDelay", -1), x.initialDelay);
        EXPECT_EQ(r.value("category", -1), x.category);
        ASSERT_TRUE(r["shellPlugins"].is_array());
        // The shell's own entries are compared in the next test; here the other categories must
        // give an array that is present but empty.
        if (x.category != kPlugCategShell) {
            EXPECT_TRUE(r["shellPlugins"].empty());
        }
        // Pretty-printed, followed by one newline.
        EXPECT_NE(run.process.out.find("\n  \"ok\""), std::string::npos);
        EXPECT_EQ(run.process.out.back(), '\n');
    }
}

TEST(Vst2Scan, ShellListsItsThreeSubPluginsInOrderAndGetsCurrentIdZero) {
    ScanRun run = runScan(fixturePath(kShellBundle));
    ASSERT_TRUE(run.report.has_value()) << run.process.out;
    const json& list = (*run.report)["shellPlugins"];
    // Fatal, since the loop indexes a const array, and reading past its end is undefined.
    ASSERT_EQ(list.size(), std::size_t(kShellSubCount));
    for (int k = 0; k < kShellSubCount; ++k) {
        EXPECT_EQ(list[k].size(), 2u);
        EXPECT_EQ(list[k].value("uniqueId", 0), kShellSubIds[k]);
        EXPECT_EQ(list[k].value("name", ""), kShellSubNames[k]);
    }
    // The entry asked for the current id: the scan answers 0, so the shell itself loaded.
    bool sawCurrentId = false;
    // On this note, value is the id the scan answered and result is the unique id of the effect
    // that came back for it.
    for (const LogLine& line : run.log) {
        if (line.kind == 'N' && line.name == "currentId") {
            sawCurrentId = true;
            EXPECT_EQ(line.value, 0);
            EXPECT_EQ(line.result, kShellUniqueId);
        }
    }
    // Without this check a log with no such note would pass, because the loop would compare
    // nothing.
    EXPECT_TRUE(sawCurrentId);
}

TEST(Vst2Scan, BrokenBundlesPrintTheirFixedLine) {
    const struct {
        std::string path;
        const char* line;
    } cases[] = {
        {fixturePath(kNoEntryBundle), R"({"ok":false,"error":"No VSTPluginMain/main_macho"})"},
        {fixturePath(kBadMagicBundle), R"({"ok":false,"error":"Invalid AEffect"})"},
        {fixturePath(kNullEffectBundle), R"({"ok":false,"error":"Invalid AEffect"})"},
        {fixturePath("KLDoesNotExist.vst"), R"({"ok":false,"error":"CFBundleCreate failed"})"},
        {"", R"({"ok":false,"error":"Invalid URL"})"},
    };
    // The output is compared as raw text, not as parsed JSON, so spacing, key order and the final
    // newline all count. Failures are compact and exit with 1, while a successful report is
    // indented and exits with 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ScanRun run = runScan(c.path);
        EXPECT_EQ(run.process.exitStatus, 1);
        EXPECT_EQ(run.process.out, std::string(c.line) + "\n");
    }
}

TEST(Vst2Scan, UnloadableExecutableReportsTheLoadErrorAsJson) {
    kelvarine::test::TempDir dir;
    // A bundle whose executable is not an ELF object.
    const std::string bundle = dir.file("Broken.vst");
    kelvarine::test::makeDirs(bundle + "/Contents/MacOS");
    // The file carries the bundle's name without its extension, and no Info.plist is written
    // beside it.
    kelvarine::test::writeFileText(bundle + "/Contents/MacOS/Broken", "not a shared object\n");
    ScanRun run = runScan(bundle);
    EXPECT_EQ(run.process.exitStatus, 1);
    ASSERT_TRUE(run.report.has_value()) << run.process.out;
    EXPECT_EQ(run.report->size(), 2u);
    EXPECT_EQ(run.report->value("ok", true), false);
    // The wording of this error is left open; only a two-key object with a non-empty text is
    // required.
    EXPECT_FALSE(run.report->value("error", "").empty());
    // The first newline must also be the last character: in an output of 40 characters, find has
    // to return 39. The output cannot be empty here, as it has already parsed as JSON.
    EXPECT_EQ(run.process.out.find('\n'), run.process.out.size() - 1); // compact, one line

    // A bundle without an executable at all.
    const std::string empty = dir.file("Empty.vst");
    kelvarine::test::makeDirs(empty + "/Contents");
    run = runScan(empty);
    EXPECT_EQ(run.process.exitStatus, 1);
    ASSERT_TRUE(run.report.has_value()) << run.process.out;
    EXPECT_EQ(run.report->value("ok", true), false);
    // The message has to name the bundle, so that a user can tell which one has no executable.
    EXPECT_NE(run.report->value("error", "").find("Empty"), std::string::npos);
}

// What the gain fixture asks at its entry and at effOpen, and what the scan answers.
TEST(Vst2Scan, PluginSeesTheScanHostIdentity) {
    ScanRun run = runScan(fixturePath(kGainBundle));
    ASSERT_EQ(run.process.exitStatus, 0);
    struct Answer {
        VstInt32 opcode;
        int64_t result;
        const char* extra; // null: not checked
        int seen = 0;
    };
    // These answers belong to the scan alone. The hosting session's tests expect process level 2
    // instead of 1, automation state 1 instead of 0, and a refusal for unknown can-do texts, so
    // the two sets cannot be merged.
    Answer answers[] = {
        {audioMasterVersion, 2400, nullptr},
        {audioMasterGetSampleRate, 44100, nullptr},
        {audioMasterGetBlockSize, 512, nullptr},
        {audioMasterGetCurrentProcessLevel, 1, nullptr},
        {audioMasterGetVendorString, 1, nullptr},
        {audioMasterGetProductString, 1, "Live"},
        {audioMasterGetVendorVersion, 12000, nullptr},
        {audioMasterGetLanguage, 1, nullptr},
        {audioMasterGetAutomationState, 0, nullptr},
        {audioMasterCanDo, 1, nullptr}, // every text, unknown ones included
    };
    std::vector<std::string> vendorTexts;
    std::vector<std::string> canDoTexts;
    for (const LogLine& line : run.log) {
        if (line.kind != 'H') {
            continue;
        }
        // Taken by reference so that seen is counted in the table itself. Host calls with an
        // opcode outside the table are ignored.
        for (Answer& a : answers) {
            if (line.code == a.opcode) {
                ++a.seen;
                EXPECT_EQ(line.result, a.result) << line.name;
                // Comparing a std::string with a null pointer is undefined, so rows without a text
                // must be skipped.
                if (a.extra != nullptr) {
                    EXPECT_EQ(line.extra, a.extra) << line.name;
                }
            }
        }
        if (line.code == audioMasterGetVendorString) {
            vendorTexts.push_back(line.extra);
        }
        if (line.code == audioMasterCanDo) {
            canDoTexts.push_back(line.extra);
        }
    }
    // The checks above run only for calls that were logged; this one fails for an opcode the
    // plug-in never asked about.
    for (const Answer& a : answers) {
        EXPECT_GT(a.seen, 0) << a.opcode;
    }
    // Once with a buffer, once with a null pointer (nothing written, still 1).
    EXPECT_EQ(vendorTexts, (std::vector<std::string>{"Ableton", ""}));
    // Whole vectors are compared, so the number of questions and their order matter as well as the
    // texts.
    EXPECT_EQ(canDoTexts, (std::vector<std::string>{"sizeWindow", "sizeWindowExtended",
                                                    "kelvarineUnknownFeature"}));
    // Opened and closed again.
    int opens = 0, closes = 0;
    // Each comparison adds 0 or 1. The kind test is needed because plug-in and host opcodes share
    // numbers: effClose and audioMasterVersion are both 1, so without it the version question
    // would count as a close.
    for (const LogLine& line : run.log) {
        opens += line.kind == 'D' && line.code == effOpen;
        closes += line.kind == 'D' && line.code == effClose;
    }
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(closes, 1);
}

// Texts that are not UTF-8 keep the report valid: each invalid byte becomes U+FFFD. A text
// that fills its buffer ends after the 128 bytes handed over.
TEST(Vst2Scan, InvalidUtf8AndUnterminatedTextsKeepTheReportValid) {
    ScanRun run = runScan(fixturePath("KLOddTextVst2.vst"));
    EXPECT_EQ(run.process.exitStatus, 0);
    ASSERT_TRUE(run.report.has_value()) << run.process.out;
    const json& r = *run.report;
    // The bytes EF BF BD are U+FFFD in UTF-8 and stand where an invalid byte was. The closing C3
    // A9 is a valid two-byte character and must come through unchanged.
    EXPECT_EQ(r.value("effectName", ""), "Odd\xEF\xBF\xBDName\xEF\xBF\xBD\xC3\xA9");
    // Exactly 128 characters: the reader has to stop at the buffer's end, not search on for a
    // terminator.
    EXPECT_EQ(r.value("vendor", ""), std::string(128, 'V'));
    EXPECT_EQ(r.value("product", ""), "OddProduct");
    EXPECT_EQ(r.value("uniqueId", 0), -7);
    EXPECT_EQ(r.value("version", 0), 3);
    EXPECT_TRUE(r["shellPlugins"].empty());
}

TEST(Vst2Scan, ShellThatNeverEndsIsCutAfter512Entries) {
    ScanRun run = runScan(fixturePath("KLOddShellVst2.vst"));
    // Reaching the limit is not a failure; the scan still succeeds and reports the entries it has.
    EXPECT_EQ(run.process.exitStatus, 0);
    ASSERT_TRUE(run.report.has_value()) << run.process.out;
    const json& list = (*run.report)["shellPlugins"];
    ASSERT_EQ(list.size(), 512u);
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Ids run from 1 for entry 0 to 512 for entry 511, so the entries kept are in sequence
        // with none skipped or repeated. The names show that sub-plug-in texts get the same
        // replacement of invalid bytes.
        EXPECT_EQ(list[i].value("uniqueId", 0), int(i + 1));
        EXPECT_EQ(list[i].value("name", ""), "Sub\xEF\xBF\xBD");
    }
}

// ---- Real Linux VST 2 plug-ins that Debian ships ----

const char* const kVstDir = "/usr/lib/vst";

// Scans a plain shared object instead of a bundle directory. Values that may change between
// releases, such as the vendor and the parameter count, are checked loosely.
TEST(Vst2ScanReal, AmsynthThroughVstPluginMain) {
    const std::string path = std::string(kVstDir) + "/amsynth_vst.so";
    if (!fs::exists(path)) {
        // GTEST_SKIP returns from the test, so nothing below runs without the plug-in.
        GTEST_SKIP() << path << " is not installed (Debian package amsynth)";
    }
    ScanRun run = runScan(path);
    EXPECT_EQ(run.process.exitStatus, 0) << run.process.err;
    ASSERT_TRUE(run.report.has_value()) << run.process.out;
    const json& r = *run.report;
    EXPECT_EQ(r.value("ok", false), true);
    EXPECT_EQ(r.value("path", ""), path);
    EXPECT_EQ(r.value("effectName", ""), "amsynth");
    EXPECT_FALSE(r.value("vendor", "").empty());
    EXPECT_EQ(r.value("category", 0), kPlugCategSynth);
    EXPECT_EQ(r.value("numInputs", -1), 0);
    EXPECT_EQ(r.value("numOutputs", -1), 2);
    const int flags = r.value("flags", 0);
    // Flags are tested bit by bit, because the plug-in may set others too.
    EXPECT_NE(flags & effFlagsIsSynth, 0);
    EXPECT_NE(flags & effFlagsProgramChunks, 0);
    EXPECT_NE(flags & effFlagsCanReplacing, 0);
    EXPECT_GT(r.value("numParams", 0), 10);
    EXPECT_GT(r.value("numPrograms", 0), 0);
    EXPECT_NE(r.value("uniqueId", 0), 0);
    EXPECT_TRUE(r["shellPlugins"].empty());
}

// DISTRHO plug-ins export only `main`, the Linux name of the legacy entry.
TEST(Vst2ScanReal, DistrhoPluginsThroughTheLegacyEntry) {
    const struct {
        const char* file;
        const char* effectName;
        int category;
        int inputs, outputs;
    } plugins[] = {
        {"MaFreeverb-vst.so", "MaFreeverb", kPlugCategEffect, 1, 1},
        {"3BandEQ-vst.so", "3 Band EQ", kPlugCategEffect, 2, 2},
        {"Kars-vst.so", "Kars", kPlugCategSynth, 0, 1},
        {"PingPongPan-vst.so", "Ping Pong Pan", kPlugCategEffect, 2, 2},
    };
    int scanned = 0;
    for (const auto& p : plugins) {
        const std::string path = std::string(kVstDir) + "/" + p.file;
        SCOPED_TRACE(path);
        if (!fs::exists(path)) {
            // A missing file passes over that plug-in only, so a partial installation still tests
            // what is there.
            continue;
        }
        ++scanned;
        ScanRun run = runScan(path);
        EXPECT_EQ(run.process.exitStatus, 0) << run.process.err;
        ASSERT_TRUE(run.report.has_value()) << run.process.out;
        const json& r = *run.report;
        EXPECT_EQ(r.value("ok", false), true);
        EXPECT_EQ(r.value("effectName", ""), p.effectName);
        EXPECT_FALSE(r.value("vendor", "").empty());
        EXPECT_FALSE(r.value("product", "").empty());
        EXPECT_EQ(r.value("category", -1), p.category);
        EXPECT_EQ(r.value("numInputs", -1), p.inputs);
        EXPECT_EQ(r.value("numOutputs", -1), p.outputs);
        EXPECT_NE(r.value("flags", 0) & effFlagsCanReplacing, 0);
        EXPECT_NE(r.value("uniqueId", 0), 0);
        EXPECT_GE(r.value("numParams", -1), 0);
        EXPECT_TRUE(r["shellPlugins"].empty());
    }
    // Reports a skip only when none of the files existed; otherwise a run that checked nothing
    // would count as a pass.
    if (scanned == 0) {
        GTEST_SKIP() << "no DISTRHO plug-ins in " << kVstDir << " (Debian package dpf-plugins-vst)";
    }
}

} // namespace
