// Two plug-in images with the dock view compiled in, loaded into one DAW process: each makes
// its own pair of run-time classes, named after an address inside that image, and each
// attachment uses its own image's classes.
#include "plugins/common/dock_view_controller.h"
#include "tests/daw/daw_desktop.h"
#include "tests/daw/daw_window.h"

#include "platform/objc/objc.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

using namespace kelvarine;
using namespace kelvarine::objc;

namespace {

struct DockImage {
    explicit DockImage(const char* path) : handle(::dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        if (handle) {
            viewClassName =
                reinterpret_cast<const char* (*)()>(::dlsym(handle, "klDockImageViewClassName"));
            helperClassName =
                reinterpret_cast<const char* (*)()>(::dlsym(handle, "klDockImageHelperClassName"));
            attach = reinterpret_cast<void* (*)(void*)>(::dlsym(handle, "klDockImageAttach"));
            detach = reinterpret_cast<void (*)()>(::dlsym(handle, "klDockImageDetach"));
            syncCount = reinterpret_cast<int (*)()>(::dlsym(handle, "klDockImageSyncCount"));
        }
    }
    bool ok() const { return viewClassName && helperClassName && attach && detach && syncCount; }

    void* handle = nullptr; // never closed: its classes stay registered
    const char* (*viewClassName)() = nullptr;
    const char* (*helperClassName)() = nullptr;
    void* (*attach)(void*) = nullptr;
    void (*detach)() = nullptr;
    int (*syncCount)() = nullptr;
};

TEST(DockImages, TwoImagesMakeTwoDifferentlyNamedPairsOfClassesAndUseTheirOwn) {
    daw::DawDesktop desktop;
    DockImage a(KELVARINE_DOCK_IMAGE_A);
    DockImage b(KELVARINE_DOCK_IMAGE_B);
    ASSERT_TRUE(a.ok()) << ::dlerror();
    ASSERT_TRUE(b.ok()) << ::dlerror();

    const std::string viewA = a.viewClassName();
    const std::string viewB = b.viewClassName();
    const std::string helperA = a.helperClassName();
    const std::string helperB = b.helperClassName();
    EXPECT_NE(viewA, viewB);
    EXPECT_NE(helperA, helperB);
    EXPECT_EQ(viewA.rfind("KLPlaceholderView_0x", 0), 0u);
    EXPECT_EQ(helperB.rfind("KLDockHelper_0x", 0), 0u);
    // The name's suffix is an address inside the image that made the class.
    for (const auto* pair : {&a, &b}) {
        const std::string name = pair->viewClassName();
        const auto address =
            reinterpret_cast<void*>(std::stoull(name.substr(name.find('_') + 1), nullptr, 16));
        Dl_info info{};
        ASSERT_NE(::dladdr(address, &info), 0);
        Dl_info own{};
        ASSERT_NE(::dladdr(reinterpret_cast<void*>(pair->viewClassName), &own), 0);
        EXPECT_STREQ(info.dli_fname, own.dli_fname);
        EXPECT_STREQ(class_getImageName(objc_lookUpClass(name.c_str())), own.dli_fname);
    }
    // This executable's own copy makes a third pair.
    EXPECT_NE(class_getName(dockPlaceholderClass()), viewA);
    EXPECT_NE(class_getName(dockPlaceholderClass()), viewB);

    // Both attach into one DAW window; each placeholder is of its own image's class and each
    // image's dock syncs on its own.
    daw::DawWindow window;
    auto* viewOfA = static_cast<objc_object*>(a.attach(window.parentView()));
    auto* viewOfB = static_cast<objc_object*>(b.attach(window.parentView()));
    ASSERT_TRUE(viewOfA && viewOfB);
    EXPECT_EQ(viewA, object_getClassName(viewOfA));
    EXPECT_EQ(viewB, object_getClassName(viewOfB));
    desktop.drainMainQueue();
    const int syncsA = a.syncCount();
    const int syncsB = b.syncCount();
    EXPECT_GE(syncsA, 2);
    EXPECT_GE(syncsB, 2);
    a.detach();
    window.moveBy(10, 0);
    EXPECT_EQ(a.syncCount(), syncsA);
    EXPECT_EQ(b.syncCount(), syncsB + 1);
    b.detach();
}

} // namespace
