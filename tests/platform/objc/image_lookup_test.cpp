// Which image made a class: worked out once per loaded image (an image that registers many
// classes as it loads asks the loader once), and worked out again for an image that is loaded
// where an unloaded one was. This program counts the loader's address look-ups (dladdr),
// which it takes over from the C library.
#include "platform/objc/objc.h"
#include "tests/support/test_support.h"

#include <atomic>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace {

std::atomic<bool> gCounting{false};
std::atomic<int> gLookUps{0};

using DladdrFunction = int (*)(const void*, Dl_info*);

DladdrFunction realDladdr() {
    static const auto real = reinterpret_cast<DladdrFunction>(::dlsym(RTLD_NEXT, "dladdr"));
    return real;
}

} // namespace

// Every image's calls to dladdr come here first (the program is first in the lookup order).
extern "C" __attribute__((visibility("default"))) int dladdr(const void* address, Dl_info* info) {
    if (gCounting.load()) {
        gLookUps.fetch_add(1);
    }
    return realDladdr()(address, info);
}

namespace {

using namespace kelvarine::objc;

class CountedLookUps {
public:
    CountedLookUps() {
        gLookUps = 0;
        gCounting = true;
    }
    ~CountedLookUps() { gCounting = false; }
    int count() const { return gLookUps.load(); }
};

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The path the loader gives for this program.
std::string programImagePath() {
    Dl_info info{};
    EXPECT_NE(realDladdr()(reinterpret_cast<const void*>(&programImagePath), &info), 0);
    return info.dli_fname != nullptr ? info.dli_fname : "";
}

TEST(ObjcImageLookUp, ManyClassesOfOneImageAskTheLoaderOnce) {
    const std::string program = programImagePath();
    ASSERT_FALSE(program.empty());
    constexpr int kClasses = 24;
    Class made[kClasses] = {};
    {
        CountedLookUps lookUps;
        for (int i = 0; i < kClasses; ++i) {
            const std::string name = "IlRegistered" + std::to_string(i);
            made[i] = objc_allocateClassPair(NSObject::classObject(), name.c_str(), 0);
            ASSERT_NE(made[i], nullptr) << name;
            objc_registerClassPair(made[i]);
        }
        // Looking up a class of this image by name asks nothing more either.
        EXPECT_EQ(objc_lookUpClassInCallerImage("IlRegistered3"), made[3]);
        EXPECT_LE(lookUps.count(), 1);
    }
    for (int i = 0; i < kClasses; ++i) {
        EXPECT_STREQ(class_getImageName(made[i]), program.c_str()) << i;
    }
    EXPECT_EQ(objc_lookUpClassInImage("IlRegistered5", program.c_str()), made[5]);
    // A name this image already uses is still refused.
    EXPECT_EQ(objc_allocateClassPair(NSObject::classObject(), "IlRegistered0", 0), nullptr);
}

TEST(ObjcImageLookUp, AnImageLoadedWhereAnUnloadedOneWasGetsClassesOfItsOwn) {
    kelvarine::test::TempDir dir;
    const std::string firstPath = dir.file("first_image.so");
    const std::string secondPath = dir.file("second_image.so");
    std::filesystem::copy_file(KELVARINE_OBJC_TEST_IMAGE, firstPath);
    std::filesystem::copy_file(KELVARINE_OBJC_TEST_IMAGE, secondPath);

    void* first = ::dlopen(firstPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(first, nullptr) << ::dlerror();
    auto firstProbeOf = reinterpret_cast<Class (*)()>(::dlsym(first, "klObjcImageProbeClass"));
    ASSERT_NE(firstProbeOf, nullptr);
    Class firstProbe = firstProbeOf();
    ASSERT_NE(firstProbe, nullptr);
    EXPECT_TRUE(sameFile(class_getImageName(firstProbe), firstPath));
    ASSERT_EQ(::dlclose(first), 0);
    // Really gone: the loader may now put the next image where this one was.
    EXPECT_EQ(::dlopen(firstPath.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);

    void* second = ::dlopen(secondPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(second, nullptr) << ::dlerror();
    auto secondProbeOf = reinterpret_cast<Class (*)()>(::dlsym(second, "klObjcImageProbeClass"));
    ASSERT_NE(secondProbeOf, nullptr);
    Class secondProbe = secondProbeOf();
    ASSERT_NE(secondProbe, nullptr);
    EXPECT_NE(secondProbe, firstProbe);
    EXPECT_TRUE(sameFile(class_getImageName(secondProbe), secondPath));
    EXPECT_EQ(objc_lookUpClassInImage("KLImageProbe", secondPath.c_str()), secondProbe);
    // Its methods are its own code, which is loaded.
    auto probe = newInstance(secondProbe);
    EXPECT_EQ(msgSend<int>(probe, "probeAnswer"), 42);
}

} // namespace
