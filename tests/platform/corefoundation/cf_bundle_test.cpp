// Bundles: where the executable is for each bundle shape, Info.plist, loading, function
// lookup, load errors, and unloading that keeps the image.
#include "platform/audiounit/audio_component.h"
#include "platform/corefoundation/cf_ref.h"
#include "platform/corefoundation/core_foundation.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <vector>

using kelvarine::cf::CFRef;
using kelvarine::cf::makeString;
using kelvarine::cf::toStdString;
using kelvarine::test::TempDir;

namespace fs = std::filesystem;

namespace {

// Builds small bundle folders in a temporary directory and opens them through the CFBundle
// functions. One real shared module, named by the build, is copied to wherever a bundle's
// executable belongs, and calling its klCfTestAnswer, which returns 42, proves that the right
// image was loaded. The helpers split the work: infoPlist() gives the text, copyModule() places
// the image, bundleAt() opens the folder and executableOf() reads back what was found. The files
// are laid out before bundleAt() is called.
const char* const kModule = KELVARINE_CF_TEST_MODULE;

// An empty name leaves the executable key out, so the dictionary has one entry instead of two. The
// name goes in as it is and has to be valid XML text.
std::string infoPlist(const std::string& executable) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.kelvarine.test.bundle</string>
)" +
           (executable.empty()
                ? std::string()
                : "<key>CFBundleExecutable</key><string>" + executable + "</string>\n") +
           "</dict></plist>\n";
}

// The parent folders come first, because copy_file does not create them.
void copyModule(const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(kModule, to, fs::copy_options::overwrite_existing);
}

// The path is passed as a directory even when it names a plain file. The string and URL are
// released on return; the bundle reference is owned by the caller and is empty when no bundle
// could be made.
CFRef<CFBundleRef> bundleAt(const std::string& path) {
    CFRef<CFStringRef> p(makeString(path));
    CFRef<CFURLRef> url(
        CFURLCreateWithFileSystemPath(nullptr, p.get(), kCFURLPOSIXPathStyle, true));
    return CFRef<CFBundleRef>(CFBundleCreate(nullptr, url.get()));
}

// For bundles that are expected to have an executable. The test without one compares the URL with
// null itself.
std::string executableOf(CFBundleRef bundle) {
    CFRef<CFURLRef> url(CFBundleCopyExecutableURL(bundle));
    CFRef<CFStringRef> path(CFURLCopyFileSystemPath(url.get(), kCFURLPOSIXPathStyle));
    return toStdString(path.get());
}

struct Shape {
    // Printed with a failed check to tell which row of the table it came from.
    const char* label;
    std::string bundle;     // relative to the temporary folder
    std::string plistExec;  // CFBundleExecutable, empty for none; "-" for no Info.plist
    std::string executable; // where the image goes, relative
};

// Each row is laid out, opened, loaded and called, so finding the right path is backed by running
// code from it.
TEST(CFBundle, FindsTheExecutableForEachBundleShape) {
    TempDir tmp;
    const std::vector<Shape> shapes = {
        {"named by Info.plist", "A.component", "Inner", "A.component/Contents/MacOS/Inner"},
        {"stem without Info.plist", "B.vst", "-", "B.vst/Contents/MacOS/B"},
        {"stem when Info.plist names none", "C.component", "", "C.component/Contents/MacOS/C"},
        {"vst3 module", "D.vst3", "-", "D.vst3/Contents/x86_64-linux/D.so"},
        {"name leaving the bundle is ignored", "E.component", "../../evil",
         "E.component/Contents/MacOS/E"},
        {"a plain file is its own executable", "F.so", "-", "F.so"},
    };
    int expectedAnswer = 42;
    for (const auto& s : shapes) {
        // For the plain file this is the same path as the executable, so the bundle is the image
        // itself.
        const std::string root = tmp.file(s.bundle);
        copyModule(tmp.file(s.executable));
        // An empty name still writes an Info.plist, one without the executable key; only the dash
        // leaves the file out.
        if (s.plistExec != "-") {
            kelvarine::test::writeFileText(root + "/Contents/Info.plist", infoPlist(s.plistExec));
        }
        auto bundle = bundleAt(root);
        ASSERT_TRUE(bundle) << s.label;
        EXPECT_EQ(executableOf(bundle.get()), tmp.file(s.executable)) << s.label;
        CFErrorRef error = nullptr;
        ASSERT_TRUE(CFBundleLoadExecutableAndReturnError(bundle.get(), &error)) << s.label;
        EXPECT_EQ(error, nullptr);
        // The lookup returns an untyped pointer, so the cast has to match the real signature of
        // the function.
        auto answer = reinterpret_cast<int (*)()>(
            CFBundleGetFunctionPointerForName(bundle.get(), CFSTR("klCfTestAnswer")));
        ASSERT_NE(answer, nullptr) << s.label;
        EXPECT_EQ(answer(), expectedAnswer);
        CFRef<CFURLRef> url(CFBundleCopyBundleURL(bundle.get()));
        CFRef<CFStringRef> path(CFURLCopyFileSystemPath(url.get(), kCFURLPOSIXPathStyle));
        // The URL comes back as the path the bundle was opened with, without a trailing slash.
        EXPECT_EQ(toStdString(path.get()), root) << s.label;
    }
}

TEST(CFBundle, ReadsInfoPlistAndFindsExportedSymbolsOnly) {
    TempDir tmp;
    const std::string root = tmp.file("Info.component");
    copyModule(root + "/Contents/MacOS/Info");
    kelvarine::test::writeFileText(root + "/Contents/Info.plist", infoPlist("Info"));
    kelvarine::test::makeDirs(root + "/Contents/Resources");
    kelvarine::test::writeFileText(root + "/Contents/Resources/bridge_manifest.json", "{}");
    auto bundle = bundleAt(root);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(toStdString(CFBundleGetIdentifier(bundle.get())), "com.kelvarine.test.bundle");
    // The two entries are the identifier and the executable name that infoPlist() wrote.
    EXPECT_EQ(CFDictionaryGetCount(CFBundleGetInfoDictionary(bundle.get())), 2);
    CFRef<CFURLRef> manifest(
        CFBundleCopyResourceURL(bundle.get(), CFSTR("bridge_manifest"), CFSTR("json"), nullptr));
    EXPECT_TRUE(manifest);
    EXPECT_EQ(CFBundleCopyResourceURL(bundle.get(), CFSTR("missing"), CFSTR("json"), nullptr),
              nullptr);

    // Function lookup loads the executable on demand.
    EXPECT_FALSE(CFBundleIsExecutableLoaded(bundle.get()));
    // The first lookup in this test, so it is also what makes the bundle load its executable. It
    // is a data symbol, which shows that loading on demand is not limited to functions.
    auto* datum =
        static_cast<int*>(CFBundleGetDataPointerForName(bundle.get(), CFSTR("klCfTestDatum")));
    ASSERT_NE(datum, nullptr);
    EXPECT_EQ(*datum, 7);
    EXPECT_TRUE(CFBundleIsExecutableLoaded(bundle.get()));
    // The image is loaded by now, so null here means that the name was not found among the
    // exported symbols.
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle.get(), CFSTR("klCfTestHidden")), nullptr);
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle.get(), CFSTR("noSuchFunction")), nullptr);
}

TEST(CFBundle, UnloadingKeepsTheImageMapped) {
    TempDir tmp;
    const std::string root = tmp.file("Keep.component");
    const std::string exe = root + "/Contents/MacOS/Keep";
    copyModule(exe);
    auto bundle = bundleAt(root);
    // Loads the image as a side effect, which gives the unload below something to act on.
    auto answer = reinterpret_cast<int (*)()>(
        CFBundleGetFunctionPointerForName(bundle.get(), CFSTR("klCfTestAnswer")));
    ASSERT_NE(answer, nullptr);
    CFBundleUnloadExecutable(bundle.get());
    // The bundle reports itself as unloaded although the image stays in the process. The two
    // states are separate, and callers may still hold function pointers.
    EXPECT_FALSE(CFBundleIsExecutableLoaded(bundle.get()));
    bundle.reset();
    // Still mapped and callable after the unload and the last release.
    void* still = dlopen(exe.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // With RTLD_NOLOAD dlopen gives a handle only for an image that is already in the process, so
    // this check does not map it again by itself.
    EXPECT_NE(still, nullptr);
    EXPECT_EQ(answer(), 42);
    // Loading again gives the same image.
    auto again = bundleAt(root);
    // Equal addresses show that the new bundle uses the image that stayed mapped and not a second
    // copy.
    EXPECT_EQ(CFBundleGetFunctionPointerForName(again.get(), CFSTR("klCfTestAnswer")),
              reinterpret_cast<void*>(answer));
}

TEST(CFBundle, ReportsLoadErrorsWithADescription) {
    TempDir tmp;
    const std::string missing = tmp.file("NoExe.component");
    // Info.plist names an executable, but neither that file nor one named after the bundle exists.
    // The bundle can still be opened; only locating and loading fail.
    kelvarine::test::writeFileText(missing + "/Contents/Info.plist", infoPlist("Gone"));
    auto noExe = bundleAt(missing);
    ASSERT_TRUE(noExe);
    EXPECT_EQ(CFBundleCopyExecutableURL(noExe.get()), nullptr);
    CFErrorRef error = nullptr;
    EXPECT_FALSE(CFBundleLoadExecutableAndReturnError(noExe.get(), &error));
    // The error is handed over to the caller, hence the CFRelease after its text has been read.
    ASSERT_NE(error, nullptr);
    CFRef<CFStringRef> text(CFErrorCopyDescription(error));
    // The message has a typographic apostrophe, U+2019, and a plain one would not match.
    EXPECT_NE(toStdString(text.get()).find("executable couldn\u2019t be located"),
              std::string::npos);
    CFRelease(error);

    const std::string broken = tmp.file("Broken.component");
    // A file in the right place that is no image. It is located by the stem of the bundle, so the
    // failure comes from loading and has a different message from the one above.
    kelvarine::test::writeFileText(broken + "/Contents/MacOS/Broken", "this is not an image\n");
    auto bad = bundleAt(broken);
    // The old error was released above, so the variable must not keep pointing at it.
    error = nullptr;
    EXPECT_FALSE(CFBundleLoadExecutableAndReturnError(bad.get(), &error));
    ASSERT_NE(error, nullptr);
    CFRef<CFStringRef> badText(CFErrorCopyDescription(error));
    EXPECT_NE(toStdString(badText.get()).find("Broken"), std::string::npos);
    EXPECT_NE(toStdString(badText.get()).find("couldn\u2019t be loaded"), std::string::npos);
    CFRelease(error);
    // The lookup tries the same broken image and answers null.
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bad.get(), CFSTR("klCfTestAnswer")), nullptr);

    // A damaged Info.plist reads as an empty dictionary.
    const std::string damaged = tmp.file("Damaged.component");
    // The elements are never closed, so the text cannot be parsed as a property list.
    kelvarine::test::writeFileText(damaged + "/Contents/Info.plist", "<plist><dict>");
    auto d = bundleAt(damaged);
    ASSERT_TRUE(d);
    EXPECT_EQ(CFDictionaryGetCount(CFBundleGetInfoDictionary(d.get())), 0);

    // Nothing at the path: no bundle.
    EXPECT_FALSE(bundleAt(tmp.file("Nothing.component")));
}

// An Info.plist that cannot be read as a regular file of bounded size reads as an empty
// dictionary: the bundle is still made, its executable found by its stem and loaded, and
// nothing blocks or reads without end. The Audio Unit component list gives its fixed error.
TEST(CFBundle, AnInfoPlistThatIsNotABoundedFileReadsAsEmpty) {
    // Every kind gets its own temporary folder, so one odd file cannot affect the next pass.
    for (kelvarine::test::HostileFile kind : kelvarine::test::kHostileFiles) {
        SCOPED_TRACE(kelvarine::test::describe(kind));
        TempDir tmp;
        const std::string path = tmp.file("Odd.component");
        // One byte over the limit, so that a kind built by size lies just outside what is read.
        kelvarine::test::makeHostileFile(path + "/Contents/Info.plist", kind,
                                         kelvarine::cf::kMaxInfoPlistBytes + 1);
        copyModule(path + "/Contents/MacOS/Odd");
        // The measured time spans the opening of the bundle, its lookups and the component list,
        // since any of them could be the one that waits on the odd file.
        const auto start = std::chrono::steady_clock::now();
        auto bundle = bundleAt(path);
        ASSERT_TRUE(bundle);
        EXPECT_EQ(CFDictionaryGetCount(CFBundleGetInfoDictionary(bundle.get())), 0);
        EXPECT_EQ(executableOf(bundle.get()), path + "/Contents/MacOS/Odd");
        EXPECT_NE(CFBundleGetFunctionPointerForName(bundle.get(), CFSTR("klCfTestAnswer")),
                  nullptr);
        std::vector<kelvarine::au::BundleComponentEntry> entries;
        std::string error;
        // The component list cannot do without Info.plist, so it reports an error where the bundle
        // carries on with an empty dictionary.
        EXPECT_FALSE(kelvarine::au::readBundleComponentEntries(path, entries, error));
        EXPECT_EQ(error, "Cannot read Info.plist");
        // Far more than the steps need, so a slow machine passes while an endless read does not.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
}

TEST(CFBundle, MainBundleIsTheFolderOfTheRunningProgram) {
    // Comes from a Get function, so it is not owned here and is held as a plain pointer, without
    // CFRef.
    CFBundleRef main = CFBundleGetMainBundle();
    ASSERT_NE(main, nullptr);
    CFRef<CFURLRef> url(CFBundleCopyBundleURL(main));
    CFRef<CFStringRef> path(CFURLCopyFileSystemPath(url.get(), kCFURLPOSIXPathStyle));
    // On Linux this link leads to the running executable, which gives the expected folder without
    // going through the bundle code.
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(toStdString(path.get()), fs::path(exe).parent_path().string());
}

} // namespace
