// The Cocoa view of a fixture unit found the way a host finds it: the CocoaUI property names
// the bundle and the factory class; the bundle's image registered the class; the factory makes
// a view of the fixture's size.
#include "tests/platform/audiounit/au_test_util.h"

#include "platform/appkit/ns_view.h"
#include "platform/foundation/cocoa_bundle.h"

using namespace kelvarine::test::au;
using namespace kelvarine::objc;

namespace {

TEST(AudioUnitCocoaView, FactoryFromTheNamedBundleMakesTheView) {
    for (AudioComponent c : {effectComponent(), synthComponent()}) {
        Unit u(c);
        AudioUnitCocoaViewInfo info{};
        ASSERT_EQ(u.get(kAudioUnitProperty_CocoaUI, info), noErr);
        kelvarine::cocoa::NSBundle* bundle =
            kelvarine::cocoa::NSBundle::bundleWithURL(info.mCocoaAUViewBundleLocation);
        ASSERT_NE(bundle, nullptr);
        const std::string name = kelvarine::cf::toStdString(info.mCocoaAUViewClass[0]);
        CFRelease(info.mCocoaAUViewBundleLocation);
        CFRelease(info.mCocoaAUViewClass[0]);
        Class cls = bundle->classNamed(name.c_str());
        ASSERT_NE(cls, nullptr);
        EXPECT_STREQ(class_getImageName(cls), bundle->executablePath().c_str());
        EXPECT_TRUE(class_conformsToProtocolInHierarchy(cls, objc_getProtocol("AUCocoaUIBase")));

        void* pool = objc_autoreleasePoolPush();
        auto factory = newInstance(cls);
        ASSERT_TRUE(factory);
        ASSERT_TRUE(respondsToSelector(factory.get(), "uiViewForAudioUnit:withSize:"));
        EXPECT_EQ(msgSend<unsigned>(factory.get(), "interfaceVersion"), 0u);
        // Called through its implementation: the class runtime's type check does not yet
        // accept a pointer argument followed by a struct in a message.
        using Factory = id (*)(id, SEL, AudioUnit, kelvarine::cocoa::NSSize);
        auto make = reinterpret_cast<Factory>(
            class_getMethodImplementation(cls, sel_registerName("uiViewForAudioUnit:withSize:")));
        ASSERT_NE(make, nullptr);
        const SEL sel = sel_registerName("uiViewForAudioUnit:withSize:");
        auto* view = dynamic_cast<kelvarine::cocoa::NSView*>(
            make(factory.get(), sel, u.get(), kelvarine::cocoa::NSMakeSize(600, 400)));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->frame().size.width, fx::kViewWidth);
        EXPECT_EQ(view->frame().size.height, fx::kViewHeight);
        EXPECT_EQ(make(factory.get(), sel, nullptr, kelvarine::cocoa::NSMakeSize(600, 400)),
                  nullptr);
        objc_autoreleasePoolPop(pool);
    }
}

} // namespace
