// What the VST 3 wrapper tests share: the composed wrapper bundles, copies of the wrapper
// template with a manifest of the test's own, opening an instance as a DAW does, and the host
// processes and descriptors of this process.
#pragma once

#include "platform/dispatch/main_queue.h"
#include "tests/daw/daw_audio_thread.h"
#include "tests/daw/vst3_daw_plugin.h"
#include "tests/fixtures/vst3/fixture_ids.h"
#include "tests/support/test_support.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace kelvarine::test {

namespace fx = kelvarine::fixtures::vst3;

inline constexpr const char* kGainFxBridge = "KLGainFxBridge.vst3";
inline constexpr const char* kToneSynthBridge = "KLToneSynthBridge.vst3";
inline constexpr const char* kInitFailBridge = "KLInitFailBridge.vst3";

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
    if (!manifest.is_null())
        writeFileText(bundle + "/Contents/Resources/bridge_manifest.json", manifest.dump(2));
    return bundle;
}

// The manifest of the gain fixture bridge with the built host.
inline nlohmann::json gainFxManifest() {
    return nlohmann::json::parse(
        readFileText(fixturePath(kGainFxBridge) + "/Contents/Resources/bridge_manifest.json"));
}

// Children of this process whose command starts with the given name (from /proc); zombies
// only, or living children only.
inline std::vector<pid_t> childProcesses(const std::string& command, bool zombies) {
    std::vector<pid_t> out;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return out;
    while (dirent* e = ::readdir(dir)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        const auto open = line.find('(');
        if (close == std::string::npos || open == std::string::npos)
            continue;
        const std::string comm = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == ::getpid() && (command.empty() || comm.rfind(command, 0) == 0) &&
            (state == 'Z') == zombies)
            out.push_back(pid);
    }
    ::closedir(dir);
    return out;
}

// Living KelvarineHost children.
inline std::vector<pid_t> hostChildren() {
    return childProcesses("KelvarineHost", false);
}

// Any child left unreaped.
inline std::vector<pid_t> zombieChildren() {
    return childProcesses("", true);
}

// The command line of a process, one entry per argument.
inline std::vector<std::string> commandLineOf(pid_t pid) {
    std::vector<std::string> out;
    std::istringstream in(readFileText("/proc/" + std::to_string(pid) + "/cmdline"));
    std::string arg;
    while (std::getline(in, arg, '\0'))
        out.push_back(arg);
    return out;
}

// Drains the main queue until pred holds or limit passes; the last value of pred.
template <class Pred>
bool drainUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return pred();
        dispatch::MainQueue::shared().drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Number of open descriptors of this process.
inline int openDescriptorCount() {
    int n = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    while (dirent* e = ::readdir(dir))
        n += e->d_name[0] != '.';
    ::closedir(dir);
    return n - 1; // the listing's own descriptor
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
    if (!w.module)
        return w;
    w.plugin = daw::Vst3DawInstance::create(w.module, cid, error);
    EXPECT_TRUE(w.plugin) << error;
    if (!w.plugin)
        return w;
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
