// What the VST 3 wrapper tests share: the composed wrapper bundles, opening an instance as a DAW
// does, the host processes and descriptors of this process, and (through the wrapper copies of
// every format) copies of the wrapper template with a manifest of the test's own.
#pragma once

#include "platform/dispatch/main_queue.h"
#include "tests/daw/daw_audio_thread.h"
#include "tests/daw/vst3_daw_plugin.h"
#include "tests/fixtures/vst3/fixture_ids.h"
#include "tests/plugins/common/wrapper_copy.h"
#include "tests/support/main_queue_wait.h"
#include "tests/support/process_watch.h"
#include "tests/support/test_support.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace kelvarine::test {

namespace fx = kelvarine::fixtures::vst3;

inline constexpr const char* kGainFxBridge = "KLGainFxBridge.vst3";
inline constexpr const char* kToneSynthBridge = "KLToneSynthBridge.vst3";
inline constexpr const char* kInitFailBridge = "KLInitFailBridge.vst3";
inline constexpr const char* kLatencyFxBridge = "KLLatencyFxBridge.vst3";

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
