// NSBundle: loading a bundle's executable and finding the Cocoa classes that image
// registered, as a host finds an Audio Unit's view factory; NSClassFromString as the
// fallback for classes of other images.
#include "platform/corefoundation/cf_ref.h"
#include "platform/foundation/cocoa_bundle.h"
#include "platform/objc/objc.h"
#include "tests/support/test_support.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace kelvarine::objc;
using namespace kelvarine::cocoa;
using kelvarine::test::TempDir;

namespace {

// <dir>/<name>.component/Contents/MacOS/<executable>, with an Info.plist naming the
// executable when it differs from the stem.
std::string makeBundle(const TempDir& dir, const std::string& name, const std::string& executable) {
    // Every call makes its own copy of the test image. The loader recognises a file it has already
    // loaded, so two bundles sharing one file would also share one image and one set of classes.
    const std::string bundle = dir.file(name + ".component");
    kelvarine::test::makeDirs(bundle + "/Contents/MacOS");
    std::filesystem::copy_file(KELVARINE_OBJC_TEST_IMAGE, bundle + "/Contents/MacOS/" + executable);
    // "First" gets no Info.plist, so its executable has to be found from the bundle's name;
    // "Second" needs the key because its binary is called "SecondBinary".
    if (executable != name) {
        kelvarine::test::writeFileText(bundle + "/Contents/Info.plist",
                                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                       "<plist version=\"1.0\"><dict>"
                                       "<key>CFBundleExecutable</key><string>" +
                                           executable +
                                           "</string>"
                                           "<key>CFBundleIdentifier</key><string>com.example." +
                                           name + "</string></dict></plist>\n");
    }
    return bundle;
}

// Creating the bundle object loads nothing; the first classNamed call does. The checks before that
// call therefore hold only while nothing else in the process has loaded an image with these
// classes.
TEST(NSBundleClasses, ClassNamedLoadsTheExecutableAndAnswersOnlyItsOwnClasses) {
    TempDir dir;
    const std::string firstPath = makeBundle(dir, "First", "First");
    const std::string secondPath = makeBundle(dir, "Second", "SecondBinary");

    NSBundle* first = NSBundle::bundleWithPath(firstPath);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(NSBundle::bundleWithPath(firstPath), first); // one object per path
    EXPECT_FALSE(first->isLoaded());
    EXPECT_EQ(objc_lookUpClass("KLImageProbe"), nullptr);
    Class firstProbe = first->classNamed("KLImageProbe");
    ASSERT_NE(firstProbe, nullptr);
    EXPECT_TRUE(first->isLoaded());
    EXPECT_EQ(first->classNamed("NoSuchClass"), nullptr);
    EXPECT_EQ(first->classNamed("NSObject"), nullptr); // not this image's
    EXPECT_EQ(NSClassFromString("KLImageProbe"), firstProbe);
    // Sending a message proves more than a non-null class: the method's code lies in the copied
    // image and must be mapped and callable.
    auto probe = newInstance(firstProbe);
    EXPECT_EQ(msgSend<int>(probe, "probeAnswer"), 42);
    EXPECT_TRUE(
        msgSend<BOOL>(firstProbe, "conformsToProtocol:", objc_getProtocol("KLProbeProtocol")));

    // The executable named by Info.plist; its classes are its own although the names repeat.
    kelvarine::cf::CFRef<CFStringRef> path(kelvarine::cf::makeString(secondPath));
    // The last argument says that the path is a folder, as a bundle is. Both Core Foundation
    // objects are owned here and released by their CFRef.
    kelvarine::cf::CFRef<CFURLRef> url(
        CFURLCreateWithFileSystemPath(nullptr, path.get(), kCFURLPOSIXPathStyle, true));
    NSBundle* second = NSBundle::bundleWithURL(url.get());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->bundleIdentifier(), "com.example.Second");
    EXPECT_EQ(std::filesystem::path(second->executablePath()).filename(), "SecondBinary");
    // This call loads the second image, which registers the same names again. The bundle must pick
    // the class by image, since a lookup by name alone gives the first one.
    Class secondProbe = second->classNamed("KLImageProbe");
    ASSERT_NE(secondProbe, nullptr);
    EXPECT_NE(secondProbe, firstProbe);
    EXPECT_EQ(NSClassFromString("KLImageProbe"), firstProbe); // the first registered
}

// A folder that exists yields a bundle object even with nothing to load, and the failure shows in
// load and classNamed. A path that does not exist, or a null URL, yields no object at all.
TEST(NSBundleClasses, ABundleWithoutAnExecutableHasNoClasses) {
    TempDir dir;
    const std::string bundle = dir.file("Empty.component");
    kelvarine::test::makeDirs(bundle + "/Contents/Resources");
    NSBundle* b = NSBundle::bundleWithPath(bundle);
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->load());
    EXPECT_EQ(b->classNamed("KLImageProbe"), nullptr);
    EXPECT_EQ(NSBundle::bundleWithPath(dir.file("Missing.component")), nullptr);
    EXPECT_EQ(NSBundle::bundleWithURL(nullptr), nullptr);
}

} // namespace
