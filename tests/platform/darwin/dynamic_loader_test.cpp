// The dynamic loader helpers: the image of an address, and pinning an image so that it stays
// loaded, shown with a small module copied into a bundle-shaped folder.
#include "platform/darwin/dynamic_loader.h"
#include "platform/darwin/shm_names.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>

namespace kelvarine::darwin {
namespace {

using ProbeFn = const void* (*)();

// A copy of the probe module at path, loaded; the address of its code.
const void* loadProbe(const std::string& path, void*& handle) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::copy_file(KELVARINE_BUNDLE_PROBE, path,
                               std::filesystem::copy_options::overwrite_existing);
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        return nullptr;
    }
    auto fn = reinterpret_cast<ProbeFn>(::dlsym(handle, "kelvarineProbeAddress"));
    return fn ? fn() : nullptr;
}

TEST(DarwinDynamicLoader, TheImageOfAnAddress) {
    EXPECT_EQ(imagePathForAddress(nullptr), "");
    int onTheStack = 0;
    EXPECT_EQ(imagePathForAddress(&onTheStack), "");

    // Code of the platform library itself.
    const std::string platform = imagePathForAddress(reinterpret_cast<const void*>(&isShmNameLive));
    EXPECT_NE(platform.find("libkelvarine_platform.so"), std::string::npos) << platform;

    test::TempDir dir;
    const std::string path = dir.file("Probe.vst3/Contents/x86_64-linux/Probe.so");
    void* handle = nullptr;
    const void* addr = loadProbe(path, handle);
    ASSERT_NE(addr, nullptr) << ::dlerror();
    EXPECT_EQ(imagePathForAddress(addr), path);
    ::dlclose(handle);
}

TEST(DarwinDynamicLoader, APinnedImageStaysLoaded) {
    test::TempDir dir;
    // Unpinned: the last dlclose unloads it.
    const std::string loose = dir.file("Loose.component/Contents/MacOS/Loose");
    void* handle = nullptr;
    ASSERT_NE(loadProbe(loose, handle), nullptr) << ::dlerror();
    EXPECT_TRUE(isImageLoaded(loose));
    ::dlclose(handle);
    EXPECT_FALSE(isImageLoaded(loose));

    // Pinned: it survives the DAW's dlclose.
    const std::string pinned = dir.file("Pinned.component/Contents/MacOS/Pinned");
    const void* addr = loadProbe(pinned, handle);
    ASSERT_NE(addr, nullptr) << ::dlerror();
    EXPECT_TRUE(pinImageForAddress(addr));
    ::dlclose(handle);
    EXPECT_TRUE(isImageLoaded(pinned));
    EXPECT_EQ(imagePathForAddress(addr), pinned); // its code is still mapped

    int onTheStack = 0;
    EXPECT_FALSE(pinImageForAddress(&onTheStack));
    EXPECT_FALSE(pinImageForAddress(nullptr));
}

} // namespace
} // namespace kelvarine::darwin
