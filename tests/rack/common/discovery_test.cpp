// Discovery over a temporary HOME: the Vault, the user's plug-in folders and custom folders,
// what is skipped, Audio Unit entries, sorting and de-duplication, the bounded walk, and the
// executable test on crafted headers.
#include "platform/corefoundation/cf_ref.h"
#include "platform/corefoundation/core_foundation.h"
#include "rack/common/custom_scan_dirs.h"
#include "rack/common/executable_inspection.h"
#include "rack/common/intel_plugin_discovery.h"
#include "rack/common/plugin_folders.h"
#include "tests/rack/support/rack_bundles.h"
#include "tests/support/test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvarine {
namespace {

using test::AuPlistEntry;
using test::TestBundle;
using test::writeTestBundle;

// One row of the header table. The bytes stand for the start of an executable file, and intelOnly
// is the answer expected from isX86OnlyExecutableHeader. A false covers two situations alike: a
// well-formed header without a qualifying x86_64 slice or with an arm64 one, and a header that is
// malformed or unknown.
struct HeaderCase {
    const char* label;
    std::vector<uint8_t> bytes;
    bool intelOnly;
};

// Works on its own copy, so the caller's header stays whole. The size must not exceed the current
// length, because resize would then pad with zero bytes instead of cutting.
std::vector<uint8_t> truncated(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

// An i386 slice neither qualifies nor disqualifies a file: alone it gives false, next to x86_64 it
// gives true. An arm64 slice turns the answer to false wherever it stands in the list.
TEST(ExecutableInspection, HeaderTable) {
    using test::fatHeader;
    using test::kCpuArm64;
    using test::kCpuX86_64;
    using test::thinHeader;
    // The Mach-O CPU type of 32-bit Intel. The x86_64 type is the same number with the 64-bit flag
    // 0x01000000 added, so a comparison that ignored the flag would mix up the two.
    const uint32_t kCpuI386 = 7;
    // One architecture more than the largest count that is accepted; the table also holds a row
    // with exactly sixteen, which passes.
    std::vector<uint32_t> seventeen(17, kCpuX86_64);
    // The cut sizes follow the file layouts. A fat header takes 8 bytes and each entry 20, so 8 +
    // 20 + 10 leaves the second entry half there. A fat64 entry takes 32 bytes, so 8 + 20 would
    // hold a plain entry but not this one. A thin header has its CPU type in bytes 4 to 7, so
    // seven bytes lose its last byte. ELF keeps the machine at offset 18, so a cut to 18 bytes
    // ends just before it.
    const std::vector<HeaderCase> cases = {
        {"fat x86_64 only", fatHeader({kCpuX86_64}), true},
        {"fat i386 and x86_64", fatHeader({kCpuI386, kCpuX86_64}), true},
        {"fat universal", fatHeader({kCpuX86_64, kCpuArm64}), false},
        {"fat arm64 first", fatHeader({kCpuArm64, kCpuX86_64}), false},
        {"fat i386 only", fatHeader({kCpuI386}), false},
        {"fat little-endian on disk", fatHeader({kCpuX86_64}, false, true), true},
        {"fat64 x86_64 only", fatHeader({kCpuX86_64}, true), true},
        {"fat64 universal", fatHeader({kCpuX86_64, kCpuArm64}, true), false},
        {"fat64 little-endian", fatHeader({kCpuX86_64}, true, true), true},
        {"fat zero architectures", fatHeader({}), false},
        {"fat seventeen architectures", fatHeader(seventeen), false},
        {"fat sixteen architectures", fatHeader(std::vector<uint32_t>(16, kCpuX86_64)), true},
        {"fat entries cut short", truncated(fatHeader({kCpuI386, kCpuX86_64}), 8 + 20 + 10), false},
        {"fat64 entries cut short", truncated(fatHeader({kCpuX86_64}, true), 8 + 20), false},
        {"thin x86_64", thinHeader(kCpuX86_64), true},
        {"thin x86_64 big-endian", thinHeader(kCpuX86_64, true), true},
        {"thin arm64", thinHeader(kCpuArm64), false},
        {"32-bit Mach-O", {0xCE, 0xFA, 0xED, 0xFE, 7, 0, 0, 0}, false},
        {"seven bytes", truncated(thinHeader(kCpuX86_64), 7), false},
        {"ELF64 x86_64", test::intelElf(), true},
        {"ELF64 aarch64", test::elfHeader(2, 183), false},
        {"ELF32 i386", test::elfHeader(1, 3), false},
        {"ELF cut before the machine", truncated(test::intelElf(), 18), false},
        {"script", {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}, false},
    };
    for (const auto& c : cases) {
        // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the label
        // tells which row failed.
        EXPECT_EQ(isX86OnlyExecutableHeader(c.bytes.data(), c.bytes.size()), c.intelOnly)
            << c.label;
    }
}

// A path that cannot be read as a regular file gives false instead of an error, so a caller can
// treat it like any other file that does not qualify.
TEST(ExecutableInspection, Files) {
    test::TempDir dir;
    EXPECT_FALSE(inspectExecutableX86Only(dir.file("missing")));
    EXPECT_FALSE(inspectExecutableX86Only(dir.path())); // a folder
    EXPECT_FALSE(inspectExecutableX86Only(""));
    // A named pipe with no writer must not block the scan.
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    // Opening a pipe for reading normally waits until a writer appears. If that protection were
    // lost, this test would hang rather than report a failed expectation.
    EXPECT_FALSE(inspectExecutableX86Only(dir.file("pipe")));
    // The positive case reads a real file instead of crafted bytes. It ties the test to a system
    // with /proc and to an x86_64 build; built for arm64, this line would fail.
    EXPECT_TRUE(inspectExecutableX86Only("/proc/self/exe")); // this test is an x86_64 ELF
}

// A code packs four characters with the first in the highest byte: "aufx" is 61 75 66 78, giving
// 0x61756678. Zero is the answer for values that yield no code, and Audio Unit discovery drops
// entries with a zero code.
TEST(FourCharCodes, Values) {
    using cf::CFRef;
    auto str = [](const char* s) { return CFRef<CFTypeRef>(cf::makeString(s)); };
    int64_t big = 0x161756678; // low 32 bits kept
    int32_t plain = 0x61756678;
    CFRef<CFTypeRef> bigNumber(CFNumberCreate(nullptr, kCFNumberSInt64Type, &big));
    CFRef<CFTypeRef> number(CFNumberCreate(nullptr, kCFNumberSInt32Type, &plain));
    // The value is a bare pointer that keeps nothing alive. The CFRef variables it is taken from
    // must therefore stay in scope until the loop over the table has finished.
    struct Case {
        const char* label;
        CFTypeRef value;
        uint32_t code;
    };
    auto aufx = str("aufx"), effect = str("kAudioUnitType_Effect"),
         music = str("kAudioUnitType_MusicDevice"), musicFx = str("kAudioUnitType_MusicEffect"),
         gen = str("kAudioUnitType_Generator"), midi = str("kAudioUnitType_MIDIProcessor"),
         mixer = str("kAudioUnitType_Mixer"), shortText = str("abc"), longText = str("Gainer"),
         roman = str("\xC3\x84\xC3\x84"), notRoman = str("\xE6\x97\xA5\xE6\x9C\xAC"),
         empty = str("");
    // Text is measured in Mac OS Roman where it can be converted. The two letters in roman take
    // four bytes in UTF-8 but two in Mac OS Roman, which is too short, so the result is 0 and not
    // 0xC384C384. The characters in notRoman have no Mac OS Roman form, so the first four UTF-8
    // bytes are used: E6 97 A5 E6. Longer text is cut, so "Gainer" gives "Gain", or 0x4761696E.
    const Case cases[] = {
        {"number", number.get(), 0x61756678},
        {"number above 32 bits", bigNumber.get(), 0x61756678},
        {"text", aufx.get(), 0x61756678},
        {"effect constant", effect.get(), 0x61756678},
        {"instrument constant", music.get(), 0x61756D75},
        {"music effect constant", musicFx.get(), 0x61756D66},
        {"generator constant", gen.get(), 0x6175676E},
        {"MIDI processor constant", midi.get(), 0x61756D69},
        {"another constant is plain text", mixer.get(), 0x6B417564}, // "kAud"
        {"three characters", shortText.get(), 0},
        {"first four of longer text", longText.get(), 0x4761696E},
        {"two Mac OS Roman characters", roman.get(), 0},
        {"not Mac OS Roman: UTF-8 bytes", notRoman.get(), 0xE697A5E6},
        {"empty", empty.get(), 0},
        {"boolean", kCFBooleanTrue, 0},
        {"missing", nullptr, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseFourCC(c.value), c.code) << c.label;
    }
}

TEST(CustomScanDirs, ConfigVariants) {
    // The expected folders are pairs of path and format, in the order the config lists them.
    struct Case {
        const char* label;
        const char* text;
        std::vector<std::pair<std::string, std::string>> dirs;
    };
    // The format is lower-cased, and a missing or non-text one becomes "all". An entry without a
    // non-empty text path is dropped alone, and the entries around it still count. When the root
    // is not an object or customDirs is not an array, the result is an empty list, the same as for
    // text that is not JSON.
    const Case cases[] = {
        {"formats",
         R"({"customDirs":[{"path":"/a","format":"VST2"},{"path":"/b","format":"AU"},
                       {"path":"/c"},{"path":"/d","format":"vst3"},{"path":"/e","format":7}]})",
         {{"/a", "vst2"}, {"/b", "au"}, {"/c", "all"}, {"/d", "vst3"}, {"/e", "all"}}},
        {"entries that are not folders",
         R"({"customDirs":[1,"x",{"path":""},{"path":3},
                       {"format":"au"},{"path":"/ok"}]})",
         {{"/ok", "all"}}},
        {"no list", R"({"customDirs":{"path":"/a"}})", {}},
        {"other keys only", R"({"dirs":[{"path":"/a"}]})", {}},
        {"array root", R"([{"path":"/a"}])", {}},
        {"not JSON", "customDirs: /a", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        auto dirs = parseCustomScanDirs(c.text);
        // Copied into pairs so that one comparison checks paths, formats, order and count
        // together.
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& d : dirs) {
            got.emplace_back(d.path, d.format);
        }
        EXPECT_EQ(got, c.dirs) << c.label;
    }
    // The list is cut at kMaxCustomScanDirs rather than rejected. All 300 entries name the same
    // path, so the expected size also shows that duplicates are not merged at this stage. The loop
    // count has to stay above the limit for the cut to be exercised.
    std::string many = R"({"customDirs":[)";
    for (int i = 0; i < 300; ++i) {
        many += std::string(i ? "," : "") + R"({"path":"/p"})";
    }
    EXPECT_EQ(parseCustomScanDirs(many + "]}").size(), kMaxCustomScanDirs);
}

// A temporary HOME with the rack's folders.
class DiscoveryTest : public ::testing::Test {
protected:
    // Must be declared before env, whose initialiser uses its path. Members are destroyed in
    // reverse, so env goes first, while the folder still exists.
    test::TempDir home;
    test::ScopedEnv env{"HOME", home.path()};

    // This helper and the ones after it only build paths. Nothing exists at a path until a test
    // writes a bundle, file or folder there.
    std::string vaultVst2(const std::string& name) { return vaultVst2Folder() + "/" + name; }
    std::string vaultAu(const std::string& name) { return vaultAuFolder() + "/" + name; }
    std::string userVst(const std::string& name) { return userVst2Folder() + "/" + name; }
    std::string userAu(const std::string& name) { return userComponentsFolder() + "/" + name; }
    // Lies outside the standard plug-in folders, so discovery reaches it only through a config
    // entry. An empty rel gives a path that ends in a slash.
    std::string custom(const std::string& rel) { return home.file("custom/" + rel); }
    // Creates the parent folder first. The path spelled out here has to agree with
    // rackConfigPath(), which decides where the file goes.
    void writeConfig(const std::string& text) {
        test::makeDirs(home.path() + "/Library/Application Support/Kelvarine");
        test::writeFileText(rackConfigPath(), text);
    }
    // Sets just the component entries; the executable and the other parts keep the defaults of
    // TestBundle.
    static TestBundle au(std::vector<AuPlistEntry> entries) {
        TestBundle b;
        b.components = std::move(entries);
        return b;
    }
    // Keeps the order of the list, so comparing the result checks sorting as well as content.
    static std::vector<std::string> names(const std::vector<DiscoveredIntelPlugin>& list) {
        std::vector<std::string> out;
        for (const auto& p : list) {
            out.push_back(p.format + ":" + p.name);
        }
        return out;
    }
    // Returns the first exact match or null. The pointer refers into the list, so the list must be
    // a named variable that outlives it; a call on a temporary result would leave it dangling.
    static const DiscoveredIntelPlugin* find(const std::vector<DiscoveredIntelPlugin>& list,
                                             const std::string& name) {
        for (const auto& p : list) {
            if (p.name == name) {
                return &p;
            }
        }
        return nullptr;
    }
};

// The stale entry shows that the output list is emptied at the start of a run, not appended to.
// Standard folders that do not exist are simply passed over and are not reported as cut short.
TEST_F(DiscoveryTest, EmptyHomeFindsNothing) {
    std::vector<std::string> cut{"stale"};
    EXPECT_TRUE(discoverIntelPlugins(&cut).empty());
    EXPECT_TRUE(cut.empty());
}

TEST_F(DiscoveryTest, VaultFirstAndFlaggedSameNameOnce) {
    writeTestBundle(vaultVst2("Synth.vst"), {});
    writeTestBundle(userVst("SYNTH.vst"), {});
    writeTestBundle(userVst("Other.vst"), {});
    auto list = discoverIntelPlugins();
    // Synth and SYNTH count as one name because case is ignored, and the Vault copy wins because
    // that folder is scanned first. Sorting comes afterwards, which is why the Vault plug-in sits
    // at index 1.
    ASSERT_EQ(names(list), (std::vector<std::string>{"vst2:Other", "vst2:Synth"}));
    EXPECT_TRUE(list[1].isVault);
    EXPECT_EQ(list[1].path, vaultVst2("Synth.vst"));
    EXPECT_STREQ(discoverySourceLabel(list[1]), "Vault (x86_64)");
    EXPECT_FALSE(list[0].isVault);
    EXPECT_STREQ(discoverySourceLabel(list[0]), "System (x86_64)");
}

// Each rejected bundle sits beside accepted ones in the same folder, so the expected list shows
// both that it is left out and that it does not stop the walk.
TEST_F(DiscoveryTest, WhatIsSkipped) {
    writeTestBundle(userVst("Good.vst"), {});
    TestBundle universal;
    universal.executable = test::fatHeader({test::kCpuX86_64, test::kCpuArm64});
    writeTestBundle(userVst("Universal.vst"), universal);
    TestBundle arm;
    arm.executable = test::thinHeader(test::kCpuArm64);
    writeTestBundle(userVst("Arm.vst"), arm);
    TestBundle wrapper;
    // A bundle with a manifest is left out even though its executable keeps the default header,
    // which would otherwise qualify.
    wrapper.withManifest = true;
    writeTestBundle(userVst("Wrapper.vst"), wrapper);
    test::writeFileText(userVst("Plain.vst"), "not a bundle");
    // The real bundle lies outside the scanned folders. If Linked appeared in the result, it could
    // only have come through the symbolic link.
    writeTestBundle(home.file("elsewhere/Linked.vst"), {});
    ASSERT_EQ(::symlink(home.file("elsewhere/Linked.vst").c_str(), userVst("Linked.vst").c_str()),
              0);
    TestBundle noExecutable;
    noExecutable.executable.clear();
    writeTestBundle(userVst("Empty.vst"), noExecutable);
    // A bundle nested inside a matching bundle is never found; inside a vendor folder it is.
    writeTestBundle(userVst("Outer.vst"), {});
    // A matching bundle ends the descent, so Inner stays unseen although it would qualify by
    // itself. Vendor has no plug-in extension and is entered at more than one level.
    writeTestBundle(userVst("Outer.vst/Contents/Inner.vst"), {});
    writeTestBundle(userVst("Vendor/Deeper/Nested.vst"), {});
    // The extension is matched without regard to case and removed from the name, giving "Upper".
    writeTestBundle(userVst("Upper.VST"), {});
    // Bundles of other kinds are walked into like folders.
    writeTestBundle(userVst("Suite.bundle/Contents/PlugIns/InSuite.vst"), {});
    EXPECT_EQ(names(discoverIntelPlugins()),
              (std::vector<std::string>{"vst2:Good", "vst2:InSuite", "vst2:Nested", "vst2:Outer",
                                        "vst2:Upper"}));
}

TEST_F(DiscoveryTest, ScannedRootMayBeALink) {
    writeTestBundle(home.file("real/Linked.vst"), {});
    // symlink creates just the last part of a path, so the parent must exist, and the VST 2 folder
    // itself must not exist yet. Links are resolved for the root, unlike for the entries found
    // below it.
    test::makeDirs(home.path() + "/Library/Audio/Plug-Ins");
    ASSERT_EQ(::symlink(home.file("real").c_str(), userVst2Folder().c_str()), 0);
    EXPECT_EQ(names(discoverIntelPlugins()), (std::vector<std::string>{"vst2:Linked"}));
}

TEST_F(DiscoveryTest, ExecutableFoundWithoutPlistName) {
    TestBundle unnamed;
    // Info.plist gives no executable name here, so discovery has to take the file it finds in the
    // MacOS folder.
    unnamed.nameExecutableInPlist = false;
    unnamed.executableName = "whatever";
    writeTestBundle(userVst("Unnamed.vst"), unnamed);
    TestBundle wrongName;
    wrongName.executableName = "real";
    // The file on disk is called "real". The plist is replaced after the bundle is written, so
    // that the name in it no longer matches.
    writeTestBundle(userVst("Renamed.vst"), wrongName);
    // Info.plist names an executable that is missing: the first file of MacOS is used.
    test::writeFileText(userVst("Renamed.vst/Contents/Info.plist"),
                        test::infoPlistText("missing", wrongName));
    EXPECT_EQ(names(discoverIntelPlugins()),
              (std::vector<std::string>{"vst2:Renamed", "vst2:Unnamed"}));
}

// The vendor is the second dot-separated part of the bundle identifier: "com.acme.synth" gives
// "acme". Without an identifier or without a dot, a fixed label is used. An empty second part, as
// in "com..x", stays empty and does not fall back to the label.
TEST_F(DiscoveryTest, Vst2Vendors) {
    TestBundle acme;
    acme.bundleIdentifier = "com.acme.synth";
    TestBundle none;
    none.bundleIdentifier.clear();
    TestBundle noDot;
    noDot.bundleIdentifier = "acmesynth";
    TestBundle emptyPart;
    emptyPart.bundleIdentifier = "com..x";
    writeTestBundle(userVst("A.vst"), acme);
    writeTestBundle(userVst("B.vst"), none);
    writeTestBundle(userVst("C.vst"), noDot);
    writeTestBundle(userVst("D.vst"), emptyPart);
    // The file names A to D fix the sorted order, so the indexes below match the order in which
    // the bundles were written.
    auto list = discoverIntelPlugins();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].vendor, "acme");
    EXPECT_EQ(list[1].vendor, "VST2 Plug-In");
    EXPECT_EQ(list[2].vendor, "VST2 Plug-In");
    EXPECT_EQ(list[3].vendor, "");
    EXPECT_EQ(list[0].format, "vst2");
    EXPECT_EQ(list[0].classId, "");
}

// One bundle with seven entries, of which three are usable. Each entry is judged separately, so a
// bad one does not take the good ones with it.
TEST_F(DiscoveryTest, AudioUnitEntries) {
    AuPlistEntry numbers;
    numbers.type = "<integer>1635083896</integer>"; // 'aufx'
    numbers.subtype = "<integer>1</integer>";
    numbers.manufacturer = "<integer>4294967295</integer>";
    // The text before the colon becomes the vendor and the rest the name. Without a colon the
    // whole text is the name and the vendor is "Audio Unit".
    numbers.name = "<string>Acme: Big Synth</string>";
    AuPlistEntry named;
    named.type = "<string>kAudioUnitType_MusicDevice</string>";
    named.subtype = "<string>Syn1</string>";
    named.name = "<string>Big Synth</string>";
    // An entry without a name is still listed, under the file name of its bundle, here "Multi".
    AuPlistEntry noName;
    noName.name.clear();
    // A zero in one of the codes is enough to drop the entry.
    AuPlistEntry zeroCode;
    zeroCode.subtype = "<integer>0</integer>";
    // A usable entry needs a factory function that is non-empty text. This entry and the two after
    // it lack the key, leave it empty, or give a number.
    AuPlistEntry noFactory;
    noFactory.factoryFunction.clear();
    AuPlistEntry emptyFactory;
    emptyFactory.factoryFunction = "<string></string>";
    AuPlistEntry numberFactory;
    numberFactory.factoryFunction = "<integer>3</integer>";
    writeTestBundle(userAu("Multi.component"),
                    au({numbers, named, noName, zeroCode, noFactory, emptyFactory, numberFactory}));
    auto list = discoverIntelPlugins();
    ASSERT_EQ(list.size(), 3u);
    const auto* big = find(list, "Big Synth");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->vendor, "Acme");
    // The class id joins type, subtype and manufacturer as lower-case hexadecimal without padding:
    // 1 stays "1", and 4294967295 becomes "ffffffff".
    EXPECT_EQ(big->classId, "61756678_1_ffffffff");
    EXPECT_EQ(big->path, userAu("Multi.component"));
    EXPECT_EQ(big->format, "au");
    // Two entries are called "Big Synth". find returns the first of them, so the second has to be
    // reached by index.
    EXPECT_EQ(list[1].name, "Big Synth");
    EXPECT_EQ(list[1].vendor, "Audio Unit");
    EXPECT_EQ(list[1].classId, "61756d75_53796e31_41636d65");
    const auto* multi = find(list, "Multi");
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(multi->vendor, "Audio Unit");
    EXPECT_EQ(multi->classId, "61756678_4761696e_41636d65");
}

TEST_F(DiscoveryTest, AudioUnitBundleNamesAndOrder) {
    AuPlistEntry first;
    first.subtype = "<string>One1</string>";
    first.name = "<string>Acme: Shared</string>";
    // Both entries keep the same display name and differ in subtype. They are both listed, because
    // duplicates are judged by the bundle's file name and not by the names of its entries.
    AuPlistEntry second = first;
    second.subtype = "<string>Two2</string>";
    writeTestBundle(vaultAu("Shared.component"), au({first, second}));
    // The same file name elsewhere is skipped as a whole, whatever it holds.
    AuPlistEntry third = first;
    third.subtype = "<string>Thr3</string>";
    writeTestBundle(userAu("shared.component"), au({third}));
    // A bundle without usable entries does not take its name: a later one of that name counts.
    writeTestBundle(vaultAu("Later.component"), au({AuPlistEntry{.factoryFunction = ""}}));
    writeTestBundle(userAu("Later.component"),
                    au({AuPlistEntry{.name = "<string>Later</string>"}}));
    // A VST 2 bundle of the same base name is listed too, after the Audio Unit.
    writeTestBundle(userVst("Shared.vst"), {});
    auto list = discoverIntelPlugins();
    EXPECT_EQ(names(list),
              (std::vector<std::string>{"au:Later", "au:Shared", "au:Shared", "vst2:Shared"}));
    EXPECT_EQ(list[1].path, vaultAu("Shared.component"));
    EXPECT_EQ(list[2].path, vaultAu("Shared.component"));
    // Different class ids show that these are two separate entries and not the same one listed
    // twice.
    EXPECT_NE(list[1].classId, list[2].classId);
    EXPECT_TRUE(list[1].isVault);
    EXPECT_EQ(list[0].path, userAu("Later.component"));
}

TEST_F(DiscoveryTest, SortedByNameIgnoringCase) {
    writeTestBundle(userVst("beta.vst"), {});
    writeTestBundle(userVst("Alpha.vst"), {});
    writeTestBundle(userVst("gamma.vst"), {});
    // The displayed name comes from the entry, "BETA", not from the file name. It equals "beta"
    // when case is ignored, and in such a tie the Audio Unit goes before the VST 2 plug-in.
    writeTestBundle(userAu("Beta.component"), au({AuPlistEntry{.name = "<string>BETA</string>"}}));
    EXPECT_EQ(names(discoverIntelPlugins()),
              (std::vector<std::string>{"vst2:Alpha", "au:BETA", "vst2:beta", "vst2:gamma"}));
}

// The folders v, a and b each hold both kinds of bundle, so a format filter that let too much
// through would show up as an extra name.
TEST_F(DiscoveryTest, CustomFolders) {
    writeTestBundle(custom("v/OnlyVst.vst"), {});
    writeTestBundle(custom("v/OnlyVstAu.component"), au({AuPlistEntry{}}));
    writeTestBundle(custom("a/OnlyAuVst.vst"), {});
    writeTestBundle(custom("a/OnlyAu.component"),
                    au({AuPlistEntry{.name = "<string>OnlyAu</string>"}}));
    writeTestBundle(custom("b/BothVst.vst"), {});
    writeTestBundle(custom("b/BothAu.component"),
                    au({AuPlistEntry{.name = "<string>BothAu</string>"}}));
    writeTestBundle(custom("n/Never.vst"), {});
    // The paths are pasted into the JSON unescaped, so the temporary folder must not contain
    // quotes or backslashes. The "vst3" folder contributes nothing, and the empty and missing
    // paths do not disturb the entries beside them.
    writeConfig(R"({"customDirs":[
        {"path":")" +
                custom("v") + R"(","format":"VST2"},
        {"path":")" +
                custom("a") + R"(","format":"AU"},
        {"path":")" +
                custom("b") + R"("},
        {"path":")" +
                custom("n") + R"(","format":"vst3"},
        {"path":"","format":"all"},
        {"path":")" +
                custom("missing") + R"(","format":"all"}]})");
    EXPECT_EQ(names(discoverIntelPlugins()),
              (std::vector<std::string>{"au:BothAu", "vst2:BothVst", "au:OnlyAu", "vst2:OnlyVst"}));
    auto list = discoverIntelPlugins();
    for (const auto& p : list) {
        EXPECT_FALSE(p.isVault) << p.name;
    }
}

// The bundle qualifies and would be listed if either config were read leniently. The second config
// is valid JSON, but its customDirs is plain text instead of a list.
TEST_F(DiscoveryTest, BrokenConfigContributesNothing) {
    writeTestBundle(custom("x/Hidden.vst"), {});
    writeConfig("{ not json");
    EXPECT_TRUE(discoverIntelPlugins().empty());
    writeConfig(R"({"customDirs":")" + custom("x") + R"("})");
    EXPECT_TRUE(discoverIntelPlugins().empty());
}

TEST_F(DiscoveryTest, WalkIsBoundedInDepth) {
    // Builds d1/d2/... down to the depth limit. With a limit of 3, d1/d2/d3/AtLimit.vst would be
    // found, while d1/d2/d3/d4/TooDeep.vst would not.
    std::string deep = "d1";
    for (int i = 2; i <= kMaxScanDepth; ++i) {
        deep += "/d" + std::to_string(i);
    }
    writeTestBundle(custom(deep + "/AtLimit.vst"), {});
    writeTestBundle(custom(deep + "/d" + std::to_string(kMaxScanDepth + 1) + "/TooDeep.vst"), {});
    writeConfig(R"({"customDirs":[{"path":")" + custom("") + R"(","format":"vst2"}]})");
    std::vector<std::string> cut;
    EXPECT_EQ(names(discoverIntelPlugins(&cut)), (std::vector<std::string>{"vst2:AtLimit"}));
    // The root is reported exactly as the config spelled it, including the trailing slash that
    // custom("") leaves.
    EXPECT_EQ(cut, (std::vector<std::string>{custom("")}));
    // At the limit, with nothing below it: nothing is left out.
    std::filesystem::remove_all(custom(deep + "/d" + std::to_string(kMaxScanDepth + 1)));
    EXPECT_EQ(names(discoverIntelPlugins(&cut)), (std::vector<std::string>{"vst2:AtLimit"}));
    // Reaching the limit is not reported by itself; a root counts as cut short when something
    // below the limit was left unvisited.
    EXPECT_TRUE(cut.empty());
}

// Calls the scan directly with small bounds, so a handful of entries is enough to reach them. One
// DiscoveryRun passed to several calls carries the shared budget and the list of cut roots from
// root to root.
TEST_F(DiscoveryTest, EachRootHasItsOwnEntryBudget) {
    for (const char* n : {"w", "x", "y", "z"}) {
        test::makeDirs(custom(std::string("many/") + n));
    }
    writeTestBundle(custom("many/zz/Late.vst"), {});
    writeTestBundle(custom("many/Early.vst"), {});
    writeTestBundle(custom("next/Next.vst"), {});
    writeTestBundle(custom("small/Small.vst"), {});
    DiscoveryRun run;
    run.entriesPerRoot = 3; // Early.vst, w, x
    std::vector<DiscoveredIntelPlugin> out;
    scanDirectoryRecursive(custom("many"), "vst", "vst2", false, run, out);
    EXPECT_EQ(names(out), (std::vector<std::string>{"vst2:Early"}));
    // A root that used up its budget does not hide the roots scanned after it.
    scanDirectoryRecursive(custom("next"), "vst", "vst2", false, run, out);
    // This scan finds no component but still spends three entries. The root is cut short a second
    // time, yet it appears just once in cutShortRoots.
    scanDirectoryRecursive(custom("many"), "component", "au", false, run, out);
    scanDirectoryRecursive(custom("small"), "vst", "vst2", false, run, out);
    EXPECT_EQ(names(out), (std::vector<std::string>{"vst2:Early", "vst2:Next", "vst2:Small"}));
    EXPECT_EQ(run.cutShortRoots, (std::vector<std::string>{custom("many")}));
    // All roots of a run share a larger bound: 3 + 1 + 3 + 1 entries so far.
    EXPECT_EQ(run.entriesLeftInRun, kMaxRunEntries - 8);
    DiscoveryRun last;
    // The single remaining entry is spent on Next.vst. That folder holds nothing more, so it is
    // not reported; the next root finds the budget empty and is.
    last.entriesLeftInRun = 1;
    out.clear();
    scanDirectoryRecursive(custom("next"), "vst", "vst2", false, last, out);
    scanDirectoryRecursive(custom("small"), "vst", "vst2", false, last, out);
    EXPECT_EQ(names(out), (std::vector<std::string>{"vst2:Next"}));
    EXPECT_EQ(last.cutShortRoots, (std::vector<std::string>{custom("small")}));
    // The counter stops at zero, also after a scan that started with nothing left.
    EXPECT_EQ(last.entriesLeftInRun, 0u);
}

TEST_F(DiscoveryTest, AFolderKeepsItsFirstNamesInSortedOrder) {
    // One entry more than a folder's bound: the last one in sorted order is the one left out,
    // whatever order the file system lists them in.
    writeTestBundle(custom("big/zz Last.vst"), {});
    // An empty folder also takes one of the three places, although it can yield no plug-in.
    test::makeDirs(custom("big/m folder"));
    writeTestBundle(custom("big/Aa First.vst"), {});
    writeTestBundle(custom("big/M Middle.vst"), {});
    writeTestBundle(custom("later/Later.vst"), {});
    DiscoveryRun run;
    run.entriesPerFolder = 3;
    std::vector<DiscoveredIntelPlugin> out;
    scanDirectoryRecursive(custom("big"), "vst", "vst2", false, run, out);
    scanDirectoryRecursive(custom("later"), "vst", "vst2", false, run, out);
    // The scan appends in the order it walks, without sorting the whole list: Later follows M
    // Middle because its root came second.
    EXPECT_EQ(names(out),
              (std::vector<std::string>{"vst2:Aa First", "vst2:M Middle", "vst2:Later"}));
    EXPECT_EQ(run.cutShortRoots, (std::vector<std::string>{custom("big")}));
    // With one entry fewer the whole folder is walked.
    ASSERT_EQ(::rmdir(custom("big/m folder").c_str()), 0);
    DiscoveryRun again;
    again.entriesPerFolder = 3;
    out.clear();
    scanDirectoryRecursive(custom("big"), "vst", "vst2", false, again, out);
    EXPECT_EQ(names(out),
              (std::vector<std::string>{"vst2:Aa First", "vst2:M Middle", "vst2:zz Last"}));
    EXPECT_TRUE(again.cutShortRoots.empty());
}

// Checks one path at a time against a format, with outcomes that match a full scan: manifest,
// arm64 and entry-less bundles are refused here too. The extension has to fit the format, so a
// good bundle fails under the other one.
TEST_F(DiscoveryTest, AcceptedBundles) {
    writeTestBundle(userVst("Good.vst"), {});
    writeTestBundle(userAu("Good.component"), au({AuPlistEntry{}}));
    TestBundle wrapper;
    wrapper.withManifest = true;
    writeTestBundle(userVst("Wrapper.vst"), wrapper);
    TestBundle arm;
    arm.executable = test::thinHeader(test::kCpuArm64);
    writeTestBundle(userVst("Arm.vst"), arm);
    writeTestBundle(userAu("NoEntries.component"), {});
    EXPECT_TRUE(discoveryAcceptsBundle(userVst("Good.vst"), "vst2"));
    EXPECT_TRUE(discoveryAcceptsBundle(userAu("Good.component"), "au"));
    EXPECT_FALSE(discoveryAcceptsBundle(userVst("Good.vst"), "au"));
    EXPECT_FALSE(discoveryAcceptsBundle(userAu("Good.component"), "vst2"));
    // No bundle here is a VST 3 plug-in; a good VST 2 bundle is not accepted under that format.
    EXPECT_FALSE(discoveryAcceptsBundle(userVst("Good.vst"), "vst3"));
    EXPECT_FALSE(discoveryAcceptsBundle(userVst("Wrapper.vst"), "vst2"));
    EXPECT_FALSE(discoveryAcceptsBundle(userVst("Arm.vst"), "vst2"));
    EXPECT_FALSE(discoveryAcceptsBundle(userAu("NoEntries.component"), "au"));
    EXPECT_FALSE(discoveryAcceptsBundle(userVst("Missing.vst"), "vst2"));
    // A path inside an accepted bundle is not accepted itself; the bundle folder has to be given.
    EXPECT_FALSE(discoveryAcceptsBundle(userVst("Good.vst/Contents/MacOS/Good"), "vst2"));
}

} // namespace
} // namespace kelvarine
