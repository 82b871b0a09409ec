// The VST 2 bundle scanner: loads a bundle, opens the plug-in with a minimal host callback,
// reads its identity and shell list, and prints the report as JSON.
#include "host/vst2/scanner.h"

#include "host/common/scan_process.h"
#include "host/vst2/identity.h"
#include "host/vst2/loader.h"
#include "host/vst2/strings.h"
#include "platform/corefoundation/cf_bundle.h"
#include "platform/corefoundation/cf_ref.h"
#include "platform/foundation/cocoa_autorelease.h"

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>

namespace kelvarine {
namespace {

using Json = nlohmann::ordered_json;

// The plug-in gets only a pointer, with no length, so this is the room it has for one text.
constexpr std::size_t kScanTextBytes = 128;

// Invalid UTF-8 (in a plug-in's texts, a path or a loader message) becomes U+FFFD.
std::string serialise(const Json& report, int indent) {
    // Without the replace handler, dump throws on invalid UTF-8 and the report would be lost. An
    // indent of -1 puts the JSON on one line; 2 spreads it over several.
    return report.dump(indent, ' ', false, Json::error_handler_t::replace);
}

void printLine(const std::string& text) {
    writeScanReport(text + "\n");
}

// The line skips serialise, so it must already be valid JSON. The 1 is what scanVst2Bundle returns
// for a failed scan.
int fail(const char* fixedLine) {
    printLine(fixedLine);
    return 1;
}

VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                   void* ptr = nullptr) {
    return e->dispatcher != nullptr ? e->dispatcher(e, opcode, index, value, ptr, 0.0f) : 0;
}

std::string dispatchText(AEffect* e, VstInt32 opcode) {
    PluginTextBuffer<kScanTextBytes> buffer;
    // The plug-in's return value is ignored: whatever the buffer holds after the call is the text.
    dispatch(e, opcode, 0, 0, buffer.data());
    return buffer.text();
}

// The bundle's own executable is released with the bundle: unload, then release.
struct LoadedBundle {
    cf::CFRef<CFBundleRef> bundle;
    // A destructor's body runs before its members are destroyed, which gives the order unload,
    // then release. It covers every return of scanVst2Bundle; after a failed load the bundle is
    // empty and nothing is unloaded.
    ~LoadedBundle() {
        if (bundle) {
            CFBundleUnloadExecutable(bundle.get());
        }
    }
};

} // namespace

// This callback uses no session: beyond the shared identity its answers are constants, so a
// plug-in can be opened without any audio set-up. It says yes to every audioMasterCanDo text,
// while the hosting session accepts only those in its list.
VstIntPtr scanMasterCb(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) {
    if (const std::optional<VstIntPtr> identity = hostIdentityAnswer(opcode, ptr)) {
        return *identity;
    }
    switch (opcode) {
    case audioMasterGetSampleRate:
        return 44100;
    case audioMasterGetBlockSize:
        return 512;
    case audioMasterGetCurrentProcessLevel:
        return kVstProcessLevelUser;
    case audioMasterCanDo:
        return 1;
    default:
        return 0;
    }
}

int scanVst2Bundle(const std::string& path) {
    cocoa::AutoreleaseScope pool;

    LoadedBundle loaded;
    std::optional<std::string> loaderError;
    switch (loadVst2Bundle(path, loaded.bundle, loaderError)) {
    case Vst2BundleLoad::NoUrl:
        return fail(R"({"ok":false,"error":"Invalid URL"})");
    case Vst2BundleLoad::NoBundle:
        return fail(R"({"ok":false,"error":"CFBundleCreate failed"})");
    case Vst2BundleLoad::NotLoaded:
        // The loader's message can contain quotes or line breaks, so it goes through Json to be
        // escaped. The fallback text is used when the loader gave no error.
        printLine(
            serialise(Json{{"ok", false}, {"error", loaderError.value_or("Load failed")}}, -1));
        return 1;
    case Vst2BundleLoad::Loaded:
        break;
    }

    VstPluginMainProc entry = findVst2Entry(loaded.bundle.get());
    if (entry == nullptr) {
        return fail(R"({"ok":false,"error":"No VSTPluginMain/main_macho"})");
    }
    // The plug-in may call scanMasterCb from inside its entry point, before any AEffect has been
    // returned.
    AEffect* effect = entry(&scanMasterCb);
    // The magic number is checked before anything is dispatched. A rejected effect gets neither
    // effOpen nor effClose.
    if (effect == nullptr || effect->magic != kEffectMagic) {
        return fail(R"({"ok":false,"error":"Invalid AEffect"})");
    }

    dispatch(effect, effOpen);
    const std::string effectName = dispatchText(effect, effGetEffectName);
    const std::string vendor = dispatchText(effect, effGetVendorString);
    const std::string product = dispatchText(effect, effGetProductString);
    const auto category = static_cast<int32_t>(dispatch(effect, effGetPlugCategory));

    Json shellPlugins = Json::array();
    // Only a shell is asked for its list. Each call moves the plug-in on to its next entry and an
    // id of 0 ends the list; kMaxShellPlugins stops the loop for a plug-in that never returns 0.
    if (category == kPlugCategShell) {
        for (int i = 0; i < kMaxShellPlugins; ++i) {
            PluginTextBuffer<kScanTextBytes> name;
            const VstIntPtr id = dispatch(effect, effShellGetNextPlugin, 0, 0, name.data());
            if (id == 0) {
                break;
            }
            // Ids are reported as signed 32-bit numbers, so one with the top bit set prints as
            // negative: 0x80000000 becomes -2147483648.
            shellPlugins.push_back(
                Json{{"uniqueId", static_cast<int32_t>(id)}, {"name", name.text()}});
        }
    }

    // The fields are copied out of the AEffect here because effClose lets the plug-in free it.
    // ordered_json prints the keys in the order given.
    Json report{
        {"ok", true},
        {"format", "vst2"},
        {"path", path},
        {"effectName", effectName},
        {"vendor", vendor},
        {"product", product},
        {"uniqueId", static_cast<int32_t>(effect->uniqueID)},
        {"version", static_cast<int32_t>(effect->version)},
        {"numPrograms", static_cast<int32_t>(effect->numPrograms)},
        {"numParams", static_cast<int32_t>(effect->numParams)},
        {"numInputs", static_cast<int32_t>(effect->numInputs)},
        {"numOutputs", static_cast<int32_t>(effect->numOutputs)},
        {"flags", static_cast<int32_t>(effect->flags)},
        {"initialDelay", static_cast<int32_t>(effect->initialDelay)},
        {"category", category},
        {"shellPlugins", std::move(shellPlugins)},
    };
    dispatch(effect, effClose);
    // Printing comes after effClose, so a plug-in that crashes while closing leaves no success
    // report.
    printLine(serialise(report, 2));
    return 0;
}

} // namespace kelvarine
