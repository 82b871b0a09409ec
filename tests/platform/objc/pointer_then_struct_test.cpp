// Messages whose arguments put a struct right after a pointer (a Cocoa view factory's
// uiViewForAudioUnit:withSize:): the pointer's pointee and the struct stay apart in the
// method's types, whether the method was added with our typed helper or with the platform's
// own encoding string.
#include "platform/foundation/cocoa_geometry.h"
#include "platform/objc/objc.h"

#include <gtest/gtest.h>

using namespace kelvarine::objc;
using kelvarine::cocoa::NSSize;

namespace {

struct OpaqueUnit;

OpaqueUnit* gSeenUnit = nullptr;
NSSize gSeenSize{};

id viewForUnit(id self, SEL, OpaqueUnit* unit, NSSize size) {
    gSeenUnit = unit;
    gSeenSize = size;
    return self;
}

double widthAfterPointer(id, SEL, const int* scale, NSSize size) {
    return size.width * (scale != nullptr ? *scale : 0);
}

Class makeFactoryClass(const char* name) {
    Class cls = objc_allocateClassPair(NSObject::classObject(), name, 0);
    EXPECT_NE(cls, nullptr);
    return cls;
}

} // namespace

TEST(ObjcPointerThenStruct, TypedMethodTakesAPointerFollowedByASize) {
    Class cls = makeFactoryClass("PtsTypedFactory");
    ASSERT_TRUE(addMethod(cls, "uiViewForAudioUnit:withSize:", &viewForUnit));
    ASSERT_TRUE(addMethod(cls, "width:size:", &widthAfterPointer));
    objc_registerClassPair(cls);
    auto factory = newInstance(cls);
    ASSERT_TRUE(factory);

    auto* unit = reinterpret_cast<OpaqueUnit*>(0x1234);
    gSeenUnit = nullptr;
    id result = msgSend<id>(factory, "uiViewForAudioUnit:withSize:", unit, NSSize{600, 400});
    EXPECT_EQ(result, factory.asId());
    EXPECT_EQ(gSeenUnit, unit);
    EXPECT_EQ(gSeenSize.width, 600);
    EXPECT_EQ(gSeenSize.height, 400);

    const int scale = 3;
    EXPECT_EQ(msgSend<double>(factory, "width:size:", &scale, NSSize{2.5, 1}), 7.5);
    // The struct is still checked: a call that passes something else in its place is refused.
    EXPECT_THROW(msgSend<id>(factory, "uiViewForAudioUnit:withSize:", unit, 600.0),
                 SignatureMismatch);
    EXPECT_THROW(msgSend<id>(factory, "uiViewForAudioUnit:withSize:", unit), SignatureMismatch);
}

TEST(ObjcPointerThenStruct, PlatformEncodingWithAPointeeMatchesTheTypedCall) {
    Class cls = makeFactoryClass("PtsPlatformFactory");
    ASSERT_TRUE(class_addMethod(cls, sel_registerName("uiViewForAudioUnit:withSize:"),
                                reinterpret_cast<IMP>(&viewForUnit),
                                "@32@0:8^{ComponentInstanceRecord=}16{CGSize=dd}24"));
    objc_registerClassPair(cls);
    auto factory = newInstance(cls);
    ASSERT_TRUE(factory);

    auto* unit = reinterpret_cast<OpaqueUnit*>(0x5678);
    gSeenUnit = nullptr;
    msgSend<id>(factory, "uiViewForAudioUnit:withSize:", unit, NSSize{320, 200});
    EXPECT_EQ(gSeenUnit, unit);
    EXPECT_EQ(gSeenSize.width, 320);
    EXPECT_EQ(gSeenSize.height, 200);
    EXPECT_EQ(detail::canonicalTypes("@@:^{ComponentInstanceRecord=}{CGSize=dd}"), "@@:^{CGSize}");
}
