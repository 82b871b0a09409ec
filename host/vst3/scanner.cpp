/*
 * Turns one plug-in bundle into a JSON text and an exit status. scanVst3Bundle() loads the module,
 * copies factory and class details into JSON, adds the module information and serialises it all
 * while the module is held. The text is written after that handle is dropped; a failed load leaves
 * by the same path with a shorter object.
 */
#include "host/vst3/scanner.h"

#include "core/class_id.h"
#include "host/common/scan_process.h"
#include "host/vst3/hosting/module.h"
#include "host/vst3/hosting/module_info.h"
#include "platform/foundation/cocoa_autorelease.h"
#include "platform/foundation/json.h"

#include <nlohmann/json.hpp>

namespace kelvarine {
namespace {

using Json = nlohmann::json;

// Invalid UTF-8 (in a plug-in's texts, a path or a loader message) becomes U+FFFD.
std::string serialise(const Json& report) {
    // The default error handler would throw on invalid UTF-8 and lose the whole report; the false
    // keeps valid non-ASCII text unescaped.
    return report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

Json classObject(const vst3::ClassInfo& info) {
    return Json{
        {"cid", toHex16(info.cid.data())},
        {"cidUidStr", info.cidString()},
        {"name", info.name},
        {"category", info.category},
        {"subCategories", info.subCategoriesString()},
        {"vendor", info.vendor},
        {"version", info.version},
        {"sdkVersion", info.sdkVersion},
        {"cardinality", info.cardinality},
        {"classFlags", info.classFlags},
    };
}

// The module information as the SDK's writer gives it, read back as JSON; null when the text
// is empty or not JSON.
Json moduleInfo(const vst3::Module& module) {
    // A null result does not fail the scan: the report still says ok and the status is 0.
    const std::string text = vst3::writeModuleInfo(module);
    if (text.empty()) {
        return nullptr;
    }
    std::optional<Json> parsed = foundation::parseJson(text);
    return parsed ? std::move(*parsed) : Json(nullptr);
}

} // namespace

int scanVst3Bundle(const std::string& bundlePath) {
    cocoa::AutoreleaseScope pool;
    std::string report;
    int status = 1;
    {
        // This block ends the module handle's life before the report is written; report and status
        // sit outside it to survive.
        std::string error;
        std::shared_ptr<vst3::Module> module = vst3::Module::load(bundlePath, error);
        if (!module) {
            report = serialise(Json{{"ok", false}, {"error", error}});
        } else {
            const vst3::PluginFactory& factory = module->factory();
            const vst3::FactoryInfo info = factory.info();
            // An explicit array, so a factory without classes reports [] and not null.
            Json classes = Json::array();
            for (const vst3::ClassInfo& entry : factory.classInfos()) {
                classes.push_back(classObject(entry));
            }
            report = serialise(Json{
                {"ok", true},
                {"format", "vst3"},
                {"path", bundlePath},
                {"vendor", info.vendor},
                {"url", info.url},
                {"email", info.email},
                {"classes", std::move(classes)},
                {"moduleinfo", moduleInfo(*module)},
            });
            status = 0;
        }
    }
    writeScanReport(report);
    return status;
}

} // namespace kelvarine
