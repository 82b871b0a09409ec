// Copies of a wrapper under a name and with a manifest of a test's own, as the back end makes a
// bridged plug-in, for the wrapper tests of the three formats; and the manifest of a composed
// bridge to start one from. Called on a test's main thread.
#pragma once

#include "tests/support/test_support.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace kelvarine::test {

// The format of a wrapper copy.
enum class BridgeFormat { Vst3, Vst2, Au };

// The composed Audio Unit gain bridge, which an Audio Unit copy copies whole.
inline constexpr const char* kAuGainBridge = "KLAUGainBridge.component";

// The manifest of a composed bridge (a built fixture bundle, e.g. "KLGainFxBridge.vst3").
inline nlohmann::json bridgeManifest(const std::string& bridge) {
    return nlohmann::json::parse(
        readFileText(fixturePath(bridge) + "/Contents/Resources/bridge_manifest.json"));
}

// A copy of the format's wrapper as <dir>/<name>.<the format's extension> with the given
// manifest, as the back end makes one: for VST 3 and VST 2 the wrapper template, its executable
// named after the copy where the format keeps it and the platform library beside it (no
// manifest when manifest is null); for the Audio Unit, whose component entry lies in the
// bundle's Info.plist, the composed gain bridge whole (its own manifest kept when null).
inline std::string makeWrapperCopy(BridgeFormat format, const std::string& dir,
                                   const std::string& name, const nlohmann::json& manifest) {
    namespace fs = std::filesystem;
    constexpr auto copyOptions = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
    std::string bundle;
    if (format == BridgeFormat::Au) {
        bundle = dir + "/" + name + ".component";
        fs::copy(fixturePath(kAuGainBridge), bundle, copyOptions);
    } else {
        const bool vst3 = format == BridgeFormat::Vst3;
        const std::string wrapper = vst3 ? "KelvarineVst3Wrapper" : "KelvarineVst2Wrapper";
        const std::string extension = vst3 ? ".vst3" : ".vst";
        const std::string binaryDir = vst3 ? "/Contents/x86_64-linux/" : "/Contents/MacOS/";
        const std::string binarySuffix = vst3 ? ".so" : "";
        const std::string source = std::string(KELVARINE_BUNDLE_DIR) + "/" + wrapper + extension;
        bundle = dir + "/" + name + extension;
        fs::create_directories(bundle + binaryDir);
        fs::create_directories(bundle + "/Contents/Resources");
        fs::copy(source + "/Contents/Frameworks", bundle + "/Contents/Frameworks", copyOptions);
        fs::copy_file(source + binaryDir + wrapper + binarySuffix,
                      bundle + binaryDir + name + binarySuffix,
                      fs::copy_options::overwrite_existing);
    }
    if (!manifest.is_null()) {
        writeFileText(bundle + "/Contents/Resources/bridge_manifest.json", manifest.dump(2));
    }
    return bundle;
}

} // namespace kelvarine::test
