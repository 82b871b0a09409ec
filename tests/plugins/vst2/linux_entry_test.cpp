// How a Linux VST 2 host finds the VST 2 wrapper: it walks its plug-in folders for *.so files.
// In a folder holding a bridged bundle it finds the bundle's entry,
// Contents/x86_64-linux/<name>.so (besides the platform library in Contents/Frameworks, which
// exports no entry point), and the entry loads as the bridged plug-in: it finds its own bundle
// and manifest, and starts its host.
#include "tests/plugins/vst2/wrapper_support.h"

#include <dlfcn.h>

#include <algorithm>

#include <filesystem>
#include <vector>

namespace kelvarine::test {
namespace {

namespace fs = std::filesystem;

// What a scan for *.so files finds under folder (links followed to their files).
std::vector<std::string> soFiles(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().extension() == ".so" && fs::is_regular_file(entry.path())) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

TEST(Vst2WrapperLinuxEntry, AScanForSoFilesFindsTheEntryAndItLoadsAsTheBridgedPlugIn) {
    TempDir folder;
    // The bridged bundle as the back end leaves it in a plug-in folder (links kept as links).
    const std::string bundle = folder.file("KLGainVst2Bridge.vst");
    fs::copy(fixturePath(kGainBridge), bundle,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const std::string entry = bundle + "/Contents/x86_64-linux/KLGainVst2Bridge.so";
    ASSERT_TRUE(fs::is_symlink(entry));

    const std::vector<std::string> found = soFiles(folder.path());
    ASSERT_EQ(std::count(found.begin(), found.end(), entry), 1) << "the entry is found";
    // Of what the scan finds, only the entry exports a VST 2 entry point.
    void* image = dlopen(entry.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(image, nullptr) << dlerror();
    EXPECT_NE(dlsym(image, "VSTPluginMain"), nullptr);

    auto plugin = loadVst2(entry);
    ASSERT_TRUE(plugin);
    const nlohmann::json manifest = bridgeManifest(kGainBridge);
    EXPECT_EQ(plugin->effect()->uniqueID, manifest["uniqueId"].get<int32_t>());
    plugin->open();
    // The host runs: the plug-in's chunk comes back through it.
    EXPECT_FALSE(plugin->getChunk().empty());
    EXPECT_EQ(plugin->text(effGetEffectName, kVstMaxEffectNameLen),
              manifest["pluginName"].get<std::string>());
}

} // namespace
} // namespace kelvarine::test
