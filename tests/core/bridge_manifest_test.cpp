// The bridge manifest as the wrappers and racks read it from a bundle: one table of files and
// what each one gives.
#include "core/bridge_manifest.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/resource.h>

namespace kelvarine {
namespace {

// What a manifest held before the load: a load that fails must leave all of it.
BridgeManifest previousManifest() {
    // Each value set here differs from the default that expectDefaults checks (numInputs 99
    // against 2, auType 7 against 0, one class against none), so a kept field, a reset field and a
    // loaded field can be told apart.
    BridgeManifest m;
    m.targetPath = "/previous/Target.vst";
    m.pluginName = "Previous";
    m.numInputs = 99;
    m.auType = 7;
    m.classes.push_back({});
    return m;
}

// Compares just the fields that previousManifest sets. The two functions must change together, or
// a field set there could be lost by a failed load without a test noticing.
void expectPrevious(const BridgeManifest& m) {
    EXPECT_EQ(m.targetPath, "/previous/Target.vst");
    EXPECT_EQ(m.pluginName, "Previous");
    EXPECT_EQ(m.numInputs, 99);
    EXPECT_EQ(m.auType, 7u);
    EXPECT_EQ(m.classes.size(), 1u);
}

// The manifest passed in was filled by previousManifest before the load, so this proves that an
// object root resets the old contents rather than merging into them: numInputs goes from 99 to 2,
// not to 0.
void expectDefaults(const BridgeManifest& m) {
    for (const std::string* text :
         {&m.format, &m.targetPath, &m.hostAppPath, &m.pluginName, &m.vendor, &m.version, &m.url,
          &m.email, &m.auFactoryFunction, &m.auDescription}) {
        EXPECT_EQ(*text, "");
    }
    EXPECT_TRUE(m.classes.empty());
    EXPECT_EQ(m.uniqueId, 0);
    EXPECT_EQ(m.vst2Version, 0);
    EXPECT_EQ(m.numPrograms, 0);
    EXPECT_EQ(m.numParams, 0);
    EXPECT_EQ(m.numInputs, 2);
    EXPECT_EQ(m.numOutputs, 2);
    EXPECT_EQ(m.flags, 0);
    EXPECT_EQ(m.initialDelay, 0);
    EXPECT_EQ(m.category, 0);
    EXPECT_EQ(m.auType, 0u);
    EXPECT_EQ(m.auSubtype, 0u);
    EXPECT_EQ(m.auManufacturer, 0u);
    EXPECT_EQ(m.auVersion, 0u);
}

// The return value alone does not tell what happened to the manifest. False can mean that it was
// left untouched, or that it was replaced but has no target path, so check runs on the manifest
// whatever result says.
struct Case {
    const char* what;
    std::optional<std::string> file; // nothing: no manifest file at all
    bool result;
    std::function<void(const BridgeManifest&)> check;
};

// A bare key and value without braces, so that a row can put "{" in front and go on with a comma
// and more keys. It must stay above kCases: objects of one source file are initialised in order of
// definition, and the rows build their texts from it.
const std::string kTarget = R"("targetPath": "/Library/Audio/Plug-Ins/VST/Old.vst")";

// Rows whose root is not a readable object expect the previous contents to survive. Once the root
// is an object, even an empty one, the old contents are gone.
const Case kCases[] = {
    {"missing file", std::nullopt, false, expectPrevious},
    {"array file", "[{\"targetPath\": \"/x\"}]", false, expectPrevious},
    {"number file", "42", false, expectPrevious},
    {"string file", "\"targetPath\"", false, expectPrevious},
    {"null file", "null", false, expectPrevious},
    {"parse error", "{\"targetPath\": \"/x\",", false, expectPrevious},
    {"trailing garbage", "{\"targetPath\": \"/x\"} }", false, expectPrevious},
    {"empty file", "", false, expectPrevious},
    {"invalid UTF-8", "{\"targetPath\": \"/x\xff\"}", false, expectPrevious},
    {"empty object resets", "{}", false, expectDefaults},
    {"no target path loads but is not valid", R"({"pluginName": "Solo", "numInputs": 6})", false,
     [](const BridgeManifest& m) {
         // The load returns false here, yet the manifest has been rewritten: the new name and
         // count are in, and the earlier "/previous/Target.vst" is gone. A caller must not take
         // false to mean unchanged.
         EXPECT_EQ(m.pluginName, "Solo");
         EXPECT_EQ(m.numInputs, 6);
         EXPECT_EQ(m.targetPath, "");
         EXPECT_TRUE(m.classes.empty());
     }},
    {"every key",
     R"({"format": "vst2", "targetPath": "/P/Old.vst", "hostAppPath": "/H/KelvarineHost",
         "pluginName": "Old Synth", "vendor": "Acme", "version": "1.2.3", "url": "https://a.b",
         "email": "x@a.b", "uniqueId": 1097745251, "vst2Version": 1200, "numPrograms": 128,
         "numParams": 42, "numInputs": 0, "numOutputs": 8, "flags": 817, "initialDelay": 64,
         "category": 2, "auType": 1635085685, "auSubtype": 1098149987,
         "auManufacturer": 1097032549, "auVersion": 65536, "auFactoryFunction": "OldFactory",
         "auDescription": "Old synth", "unknownKey": [1, 2, 3]})",
     true,
     [](const BridgeManifest& m) {
         // The values in this row all differ from the defaults, down to numInputs being 0 instead
         // of 2, so a key that is not read shows up. The unknown key with its array must not
         // disturb the others.
         EXPECT_EQ(m.format, "vst2");
         EXPECT_EQ(m.targetPath, "/P/Old.vst");
         EXPECT_EQ(m.hostAppPath, "/H/KelvarineHost");
         EXPECT_EQ(m.pluginName, "Old Synth");
         EXPECT_EQ(m.vendor, "Acme");
         EXPECT_EQ(m.version, "1.2.3");
         EXPECT_EQ(m.url, "https://a.b");
         EXPECT_EQ(m.email, "x@a.b");
         EXPECT_EQ(m.uniqueId, 1097745251);
         EXPECT_EQ(m.vst2Version, 1200);
         EXPECT_EQ(m.numPrograms, 128);
         EXPECT_EQ(m.numParams, 42);
         EXPECT_EQ(m.numInputs, 0);
         EXPECT_EQ(m.numOutputs, 8);
         EXPECT_EQ(m.flags, 817);
         EXPECT_EQ(m.initialDelay, 64);
         EXPECT_EQ(m.category, 2);
         // The code is the four ASCII characters packed with the first one highest: 0x61 'a', 0x75
         // 'u', 0x6D 'm', 0x75 'u', which is 1635085685 in decimal.
         EXPECT_EQ(m.auType, 0x61756D75u); // aumu
         EXPECT_EQ(m.auSubtype, 1098149987u);
         EXPECT_EQ(m.auManufacturer, 1097032549u);
         EXPECT_EQ(m.auVersion, 65536u);
         EXPECT_EQ(m.auFactoryFunction, "OldFactory");
         EXPECT_EQ(m.auDescription, "Old synth");
     }},
    {"numeric strings convert by their leading digits",
     "{" + kTarget +
         R"(, "numInputs": "4", "numOutputs": " -6", "uniqueId": "1234abc", "numParams": "abc",
              "numPrograms": "", "flags": "+17", "initialDelay": "4.9", "category": "0x10",
              "vst2Version": "99999999999", "auVersion": "4294967295", "auType": "-1"})",
     true,
     [](const BridgeManifest& m) {
         // Leading blanks and a sign are accepted and reading stops at the first character that is
         // not a digit: " -6" gives -6, "1234abc" gives 1234, "4.9" gives 4. "0x10" gives 0
         // because the x ends the number, so there is no hexadecimal form.
         EXPECT_EQ(m.numInputs, 4);
         EXPECT_EQ(m.numOutputs, -6);
         EXPECT_EQ(m.uniqueId, 1234);
         EXPECT_EQ(m.numParams, 0);
         EXPECT_EQ(m.numPrograms, 0);
         EXPECT_EQ(m.flags, 17);
         EXPECT_EQ(m.initialDelay, 4);
         EXPECT_EQ(m.category, 0);
         // Keeping the low 32 bits of 99999999999 would give 1215752191, so this value tells
         // clamping from wrapping. A JSON number out of range wraps instead, as the row on signed
         // fields shows.
         EXPECT_EQ(m.vst2Version, INT32_MAX); // a text saturates
         // The unsigned fields do not stop at INT32_MAX: "4294967295" arrives whole, and "-1"
         // becomes the same value because its low 32 bits are all ones.
         EXPECT_EQ(m.auVersion, 4294967295u);
         EXPECT_EQ(m.auType, 4294967295u);
     }},
    {"null, arrays and objects keep the defaults",
     "{" + kTarget +
         R"(, "numInputs": null, "numOutputs": [4], "uniqueId": {"a": 1}, "auType": null,
              "pluginName": null, "vendor": ["Acme"], "classes": null})",
     true,
     [](const BridgeManifest& m) {
         // Null or a container counts as if the key were absent. The result is the default 2,
         // neither 0 nor the 99 that was in the manifest before the load.
         EXPECT_EQ(m.numInputs, 2);
         EXPECT_EQ(m.numOutputs, 2);
         EXPECT_EQ(m.uniqueId, 0);
         EXPECT_EQ(m.auType, 0u);
         EXPECT_EQ(m.pluginName, "");
         EXPECT_EQ(m.vendor, "");
         EXPECT_TRUE(m.classes.empty());
     }},
    {"booleans convert as 1 and 0",
     "{" + kTarget + R"(, "numInputs": true, "numOutputs": false, "auType": true, "flags": true})",
     true,
     [](const BridgeManifest& m) {
         EXPECT_EQ(m.numInputs, 1);
         // False is a value, unlike null: it replaces the default 2 with 0.
         EXPECT_EQ(m.numOutputs, 0);
         EXPECT_EQ(m.auType, 1u);
         EXPECT_EQ(m.flags, 1);
     }},
    {"numbers as texts give the default text",
     "{" + kTarget + R"(, "pluginName": 5, "format": true, "hostAppPath": 1.5})", true,
     [](const BridgeManifest& m) {
         // Conversion goes one way. A text can become a number, but the number 5 does not become
         // "5"; the field falls back to its default and does not keep "Previous".
         EXPECT_EQ(m.pluginName, "");
         EXPECT_EQ(m.format, "");
         EXPECT_EQ(m.hostAppPath, "");
     }},
    {"Audio Unit codes above 2^31",
     "{" + kTarget +
         R"(, "auType": 1635083896, "auSubtype": "aufx", "auManufacturer": 4294967295,
              "auVersion": 4294967296})",
     true,
     [](const BridgeManifest& m) {
         EXPECT_EQ(m.auType, 0x61756678u); // aufx
         EXPECT_EQ(m.auSubtype, 0u);       // the characters are not a number
         EXPECT_EQ(m.auManufacturer, 0xFFFFFFFFu);
         EXPECT_EQ(m.auVersion, 0u); // low 32 bits
     }},
    {"signed fields out of range and fractions",
     "{" + kTarget +
         R"(, "uniqueId": 4294967295, "numPrograms": 2.9, "numParams": -2.9,
              "category": 2147483648, "flags": 1e30, "initialDelay": -1e30, "auType": -1})",
     true,
     [](const BridgeManifest& m) {
         // 4294967295 is 0xFFFFFFFF, whose 32 bits read as a signed number are -1. An id written
         // as unsigned therefore keeps its bit pattern.
         EXPECT_EQ(m.uniqueId, -1);
         // Fractions are cut towards zero, so 2.9 gives 2 and -2.9 gives -2, not -3.
         EXPECT_EQ(m.numPrograms, 2);
         EXPECT_EQ(m.numParams, -2);
         // 2147483648 is 0x80000000, one past the largest signed value, and wraps to the smallest.
         EXPECT_EQ(m.category, INT32_MIN);
         EXPECT_EQ(m.flags, -1);       // saturated at 2^63 - 1, low 32 bits
         EXPECT_EQ(m.initialDelay, 0); // saturated at -2^63, low 32 bits
         EXPECT_EQ(m.auType, 0xFFFFFFFFu);
     }},
    {"class defaults come from the manifest",
     "{" + kTarget +
         R"(, "vendor": "Acme", "version": "2.0",
              "classes": [{"cid": "0123456789ABCDEF0123456789ABCDEF", "name": "Old"}]})",
     true,
     [](const BridgeManifest& m) {
         // The assertion has to stop the lambda before classes[0] is touched on an empty list. It
         // leaves this lambda alone, so the remaining rows of the table still run.
         ASSERT_EQ(m.classes.size(), 1u);
         const Vst3ClassManifest& c = m.classes[0];
         EXPECT_EQ(c.cid, "0123456789ABCDEF0123456789ABCDEF");
         EXPECT_EQ(c.name, "Old");
         EXPECT_EQ(c.category, "Audio Module Class");
         EXPECT_EQ(c.subCategories, "");
         // Vendor and version fall back to what this manifest holds, whereas category, sdkVersion
         // and cardinality fall back to fixed values.
         EXPECT_EQ(c.vendor, "Acme");
         EXPECT_EQ(c.version, "2.0");
         EXPECT_EQ(c.sdkVersion, "VST 3.7.0");
         EXPECT_EQ(c.cardinality, 0x7FFFFFFF);
         EXPECT_EQ(c.classFlags, 0u);
     }},
    {"class keys converted like the manifest's",
     "{" + kTarget +
         R"(, "vendor": "Acme", "classes": [{"cid": "A", "category": "Component Controller Class",
              "subCategories": "Fx|Delay", "vendor": "Other", "version": 3, "sdkVersion": "VST 3.6",
              "cardinality": "5", "classFlags": 4294967295},
              {"cid": "B", "cardinality": null, "classFlags": true, "vendor": null}]})",
     true,
     [](const BridgeManifest& m) {
         ASSERT_EQ(m.classes.size(), 2u);
         EXPECT_EQ(m.classes[0].category, "Component Controller Class");
         EXPECT_EQ(m.classes[0].subCategories, "Fx|Delay");
         EXPECT_EQ(m.classes[0].vendor, "Other");
         EXPECT_EQ(m.classes[0].version, ""); // a number: the default, the manifest's ""
         EXPECT_EQ(m.classes[0].sdkVersion, "VST 3.6");
         EXPECT_EQ(m.classes[0].cardinality, 5);
         EXPECT_EQ(m.classes[0].classFlags, 0xFFFFFFFFu);
         EXPECT_EQ(m.classes[1].cid, "B");
         EXPECT_EQ(m.classes[1].cardinality, 0x7FFFFFFF);
         EXPECT_EQ(m.classes[1].classFlags, 1u);
         // A null vendor takes the manifest's "Acme", not "Other" from the class before it:
         // nothing carries over between entries.
         EXPECT_EQ(m.classes[1].vendor, "Acme");
     }},
    {"entries that are not objects are skipped",
     "{" + kTarget + R"(, "classes": [1, {"cid": "X"}, "Y", null, [], {"cid": "Z"}]})", true,
     [](const BridgeManifest& m) {
         // Skipped entries leave no gaps. "Z" stands at index 5 in the file but at index 1 here,
         // so an index into classes is not a position in the JSON list.
         ASSERT_EQ(m.classes.size(), 2u);
         EXPECT_EQ(m.classes[0].cid, "X");
         EXPECT_EQ(m.classes[1].cid, "Z");
     }},
    {"classes that are not an array give none", "{" + kTarget + R"(, "classes": {"cid": "X"}})",
     true, [](const BridgeManifest& m) { EXPECT_TRUE(m.classes.empty()); }},
    {"target path of another type is empty", R"({"targetPath": 12, "pluginName": "P"})", false,
     [](const BridgeManifest& m) {
         // The number 12 is not taken as a text, so the path ends up empty, and that is what makes
         // the result false. The rest of the object is still loaded.
         EXPECT_EQ(m.targetPath, "");
         EXPECT_EQ(m.pluginName, "P");
     }},
};

TEST(BridgeManifest, LoadsEachFileOfTheTable) {
    for (const Case& c : kCases) {
        // The checks are shared functions and lambdas, so a failure inside one would not say which
        // row it belongs to without this trace.
        SCOPED_TRACE(c.what);
        // A new folder for each row, so that the row without a file cannot find one written by an
        // earlier row.
        test::TempDir dir;
        const std::string bundle = dir.file("Old.vst3");
        test::makeDirs(bundle + "/Contents/Resources");
        // No value and an empty text are different cases: the first leaves the Resources folder
        // without a manifest, the second writes a file of zero bytes.
        if (c.file) {
            test::writeFileText(bundle + "/Contents/Resources/bridge_manifest.json", *c.file);
        }
        BridgeManifest m = previousManifest();
        EXPECT_EQ(loadBridgeManifest(bundle, m), c.result);
        c.check(m);

        // The text entry gives the same as the file.
        if (c.file) {
            // Starts again from the previous contents. Reusing m would let the values loaded from
            // the file hide a text parse that did nothing.
            BridgeManifest fromText = previousManifest();
            EXPECT_EQ(parseBridgeManifest(*c.file, fromText), c.result);
            c.check(fromText);
        }
    }
}

// What cannot be read as a regular file of bounded size is no manifest, and reading it ends at
// once: a folder, a FIFO nobody writes, a link to an endless device, a file over the limit.
TEST(BridgeManifest, WhatIsNotABoundedRegularFileIsNoManifest) {
    for (test::HostileFile kind : test::kHostileFiles) {
        SCOPED_TRACE(test::describe(kind));
        test::TempDir dir;
        const std::string bundle = dir.file("Old.vst3");
        // One byte over the limit is the smallest size that must be refused; the end of this test
        // shows that the limit itself is accepted.
        test::makeHostileFile(bridgeManifestPath(bundle), kind, kMaxBridgeManifestBytes + 1);
        BridgeManifest m = previousManifest();
        const auto start = std::chrono::steady_clock::now();
        // In a child first, so that a read that blocks or blows up cannot take the test down.
        EXPECT_EQ(test::runInChild([&] { return loadBridgeManifest(bundle, m) ? 1 : 0; }), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        // Loaded again in this process, after the child has shown that the call returns, because
        // the check of m needs a load that ran on this copy.
        EXPECT_FALSE(loadBridgeManifest(bundle, m));
        expectPrevious(m);
    }
    // At the limit it is read.
    const std::string valid = R"({"targetPath": "/T.vst3"})";
    test::TempDir dir;
    const std::string bundle = dir.file("Old.vst3");
    // Blanks after the closing brace are legal JSON, so the padding brings the file to exactly
    // kMaxBridgeManifestBytes without changing its meaning.
    test::writeFileText(bridgeManifestPath(bundle),
                        valid + std::string(kMaxBridgeManifestBytes - valid.size(), ' '));
    BridgeManifest m;
    EXPECT_TRUE(loadBridgeManifest(bundle, m));
    EXPECT_EQ(bridgeManifestPath("/A/B.vst3"), "/A/B.vst3/Contents/Resources/bridge_manifest.json");
}

// Lists are cut at a fixed length, so a small file cannot multiply into a huge manifest:
// megabytes of empty class objects give kMaxManifestListEntries classes, and the reader's
// memory stays small.
TEST(BridgeManifest, ListsAreCutAtTheirCap) {
    std::string classes;
    for (int i = 0; i < 600000; ++i) {
        classes += i == 0 ? "{}" : ",{}";
    }
    // The name behind the long list proves that parsing goes on after the cut instead of ending
    // there. The second list sits under an unknown key, so its elements must cost little too,
    // although none is kept.
    const std::string many = R"({"targetPath": "/T.vst3", "classes": [)" + classes +
                             R"(], "pluginName": "after the list", "extra": [)" + classes + "]}";
    // Each list is 2 + 599999 * 3 = 1799999 bytes, about 3.6 MB for both. Staying under the file
    // limit means a file of this size would be let through, leaving the list cap as the guard.
    ASSERT_LT(many.size(), kMaxBridgeManifestBytes);
    // The processor limit and the memory peak belong to a whole process, so they are set and
    // measured in a child. It returns 0 for success, 1 for a wrong result and 2 for too much
    // memory.
    const int status = test::runInChild([&] {
        // A wrapper reads its manifest while a DAW scans: the whole text is read once, each
        // element left out costing no more than one kept. Left-out elements once made the
        // parser walk the kept list again for each of them (minutes for this text); the
        // processor time given here is many times what reading it once takes.
        const rlimit cpu{60, 60};
        ::setrlimit(RLIMIT_CPU, &cpu);
        // The peak never falls during a process's life, so only the growth between the two
        // readings can be charged to the parse.
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        BridgeManifest m;
        if (!parseBridgeManifest(many, m) || m.classes.size() != kMaxManifestListEntries ||
            m.pluginName != "after the list") {
            return 1;
        }
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        // ru_maxrss is in kilobytes; unbounded, this took several hundred megabytes.
        return after.ru_maxrss - before.ru_maxrss < 64 * 1024 ? 0 : 2;
    });
    EXPECT_EQ(status, 0);

    // The cap keeps the first entries, in order; a list at the cap is whole.
    std::string atCap;
    // Three entries more than the cap, named by position. Had the last ones been kept instead of
    // the first, front would be "c3" rather than "c0".
    for (size_t i = 0; i < kMaxManifestListEntries + 3; ++i) {
        atCap += i ? ",{\"name\": \"c" : "{\"name\": \"c";
        atCap += std::to_string(i);
        atCap += "\"}";
    }
    BridgeManifest m;
    ASSERT_TRUE(parseBridgeManifest(R"({"targetPath": "/T", "classes": [)" + atCap + "]}", m));
    ASSERT_EQ(m.classes.size(), kMaxManifestListEntries);
    EXPECT_EQ(m.classes.front().name, "c0");
    EXPECT_EQ(m.classes.back().name, "c" + std::to_string(kMaxManifestListEntries - 1));
}

// nsStr returns the text itself or the fallback passed in. An empty text is still a text and does
// not trigger the fallback, and an array holding one text is not unwrapped.
TEST(BridgeManifest, NsStrGivesTextsOnly) {
    EXPECT_EQ(nsStr(nlohmann::json("héllo"), "d"), "héllo");
    EXPECT_EQ(nsStr(nlohmann::json(""), "d"), "");
    EXPECT_EQ(nsStr(nlohmann::json(3), "d"), "d");
    EXPECT_EQ(nsStr(nlohmann::json(nullptr), "d"), "d");
    EXPECT_EQ(nsStr(nlohmann::json::array({"x"}), "d"), "d");
}

} // namespace
} // namespace kelvarine
