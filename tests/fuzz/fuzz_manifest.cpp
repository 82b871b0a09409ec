// Feeds arbitrary bytes as a bridge manifest: the loader must never crash or throw, must leave
// the previous manifest untouched when the text is not a JSON object, and is valid exactly
// when it found a target path.
#include "core/bridge_manifest.h"
#include "platform/foundation/json.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kelvarine;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    BridgeManifest m;
    m.targetPath = "/previous";
    m.numInputs = 99;
    const bool valid = parseBridgeManifest(text, m);

    const auto parsed = foundation::parseJson(text);
    const bool isObject = parsed && parsed->is_object();
    if (!isObject && (valid || m.targetPath != "/previous" || m.numInputs != 99)) {
        std::abort();
    }
    if (valid != !m.targetPath.empty() && isObject) {
        std::abort();
    }
    return 0;
}
