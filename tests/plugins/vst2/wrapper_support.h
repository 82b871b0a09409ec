// What the VST 2 wrapper tests share: the composed wrapper bundles, loading an instance as a DAW
// does, the fixtures' opcode log, and (through the wrapper copies of every format) copies of the
// wrapper template with a manifest of the test's own.
#pragma once

#include "platform/dispatch/main_queue.h"
#include "tests/daw/vst2_daw_plugin.h"
#include "tests/fixtures/vst2/fixture_ids.h"
#include "tests/plugins/common/wrapper_copy.h"
#include "tests/support/main_queue_wait.h"
#include "tests/support/process_watch.h"
#include "tests/support/test_support.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace kelvarine::test {

namespace fx = kelvarine::fixtures::vst2;

inline constexpr const char* kGainBridge = "KLGainVst2Bridge.vst";
inline constexpr const char* kToneBridge = "KLToneVst2Bridge.vst";
inline constexpr const char* kToneWideBridge = "KLToneVst2WideBridge.vst";
inline constexpr const char* kQuirkBridge = "KLQuirkVst2Bridge.vst";
inline constexpr const char* kAmsynthBridge = "AmsynthBridge.vst";
inline constexpr const char* kThreeBandEqBridge = "ThreeBandEqBridge.vst";

// The DAW loads the bundle through its entry point.
inline std::unique_ptr<daw::Vst2DawPlugin> loadVst2(const std::string& bundle) {
    std::string error;
    auto plugin = daw::Vst2DawPlugin::load(bundle, error);
    EXPECT_TRUE(plugin) << error;
    return plugin;
}

// The fixtures' opcode log in a temporary folder, named to the hosts this test starts.
class FixtureLog {
public:
    FixtureLog() : path_(dir_.file("fixture.log")), env_(fx::kLogEnv, path_) {}
    std::vector<fx::LogLine> lines() const { return fx::readLog(path_); }
    // Lines of one kind and name.
    std::vector<fx::LogLine> find(char kind, const std::string& name) const {
        std::vector<fx::LogLine> out;
        for (auto& l : lines()) {
            if (l.kind == kind && l.name == name) {
                out.push_back(l);
            }
        }
        return out;
    }
    // Waits (draining the main queue) until a line of that kind and name is there.
    bool waitFor(char kind, const std::string& name, size_t count = 1) const {
        return drainUntil([&] { return find(kind, name).size() >= count; });
    }

private:
    TempDir dir_;
    std::string path_;
    ScopedEnv env_;
};

} // namespace kelvarine::test
