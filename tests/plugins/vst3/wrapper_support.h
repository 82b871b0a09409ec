// What the VST 3 wrapper tests share: the composed wrapper bundles, copies of the wrapper
// template with a manifest of the test's own, opening an instance as a DAW does, and the host
// processes and descriptors of this process.
#pragma once

#include "platform/dispatch/main_queue.h"
#include "tests/daw/daw_audio_thread.h"
#include "tests/daw/vst3_daw_plugin.h"
#include "tests/fixtures/vst3/fixture_ids.h"
#include "tests/support/main_queue_wait.h"
#include "tests/support/process_watch.h"
#include "tests/support/test_support.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace kelvarine::test {

namespace fx = kelvarine::fixtures::vst3;

inline constexpr const char* kGainFxBridge = "KLGainFxBridge.vst3";
inline constexpr const char* kToneSynthBridge = "KLToneSynthBridge.vst3";
inline constexpr const char* kInitFailBridge = "KLInitFailBridge.vst3";
inline constexpr const char* kLatencyFxBridge = "KLLatencyFxBridge.vst3";

inline std::string wrapperTemplatePath() {
    return std::string(KELVARINE_BUNDLE_DIR) + "/KelvarineVst3Wrapper.vst3";
}

// A copy of the wrapper template as <dir>/<name>.vst3 with the given manifest (none when
// manifest is null), as the back end makes one.
inline std::string makeWrapperCopy(const std::string& dir, const std::string& name,
                                   const nlohmann::json& manifest) {
    namespace fs = std::filesystem;
    const std::string bundle = dir + "/" + name + ".vst3";
    fs::create_directories(bundle + "/Contents/x86_64-linux");
    fs::create_directories(bundle + "/Contents/Resources");
    fs::copy(wrapperTemplatePath() + "/Contents/Frameworks", bundle + "/Contents/Frameworks",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::copy_file(wrapperTemplatePath() + "/Contents/x86_64-linux/KelvarineVst3Wrapper.so",
                  bundle + "/Contents/x86_64-linux/" + name + ".so",
                  fs::copy_options::overwrite_existing);
    if (!manifest.is_null()) {
        writeFileText(bundle + "/Contents/Resources/bridge_manifest.json", manifest.dump(2));
    }
    return bundle;
}

// The manifest of the gain fixture bridge with the built host.
inline nlohmann::json gainFxManifest() {
    return nlohmann::json::parse(
        readFileText(fixturePath(kGainFxBridge) + "/Contents/Resources/bridge_manifest.json"));
}

// A wrapper instance opened as a DAW opens one: module loaded by path, the class created and
// initialised (with its controller), processing set up and switched on when asked.
struct OpenWrapper {
    std::shared_ptr<vst3::Module> module;
    std::unique_ptr<daw::Vst3DawInstance> plugin;
    Steinberg::tresult initResult = Steinberg::kResultFalse;
};

inline OpenWrapper openWrapper(const std::string& bundle, const vst3::ClassId& cid,
                               bool separateController = false) {
    OpenWrapper w;
    std::string error;
    w.module = daw::loadVst3Bundle(bundle, error);
    EXPECT_TRUE(w.module) << error;
    if (!w.module) {
        return w;
    }
    w.plugin = daw::Vst3DawInstance::create(w.module, cid, error);
    EXPECT_TRUE(w.plugin) << error;
    if (!w.plugin) {
        return w;
    }
    w.initResult =
        separateController ? w.plugin->initializeWithSeparateController() : w.plugin->initialize();
    return w;
}

// Sets up processing (sample rate, block size, sample size, mode) and switches it on.
inline void startProcessing(daw::Vst3DawInstance& plugin, int32_t maxFrames = 512,
                            int32_t sampleSize = Steinberg::Vst::kSample32,
                            int32_t mode = Steinberg::Vst::kRealtime) {
    ASSERT_EQ(plugin.setup(48000, maxFrames, sampleSize, mode), Steinberg::kResultOk);
    ASSERT_EQ(plugin.setActive(true), Steinberg::kResultOk);
    ASSERT_EQ(plugin.setProcessing(true), Steinberg::kResultOk);
}

} // namespace kelvarine::test
