/*
 * Turns what a loaded module's factory reports into JSON text. The factory is asked once for its
 * information and once for its class list. That one list supplies both the module version and the
 * class entries, so the two agree.
 */
#include "host/vst3/hosting/module_info.h"

#include <nlohmann/json.hpp>

using Steinberg::PFactoryInfo;

namespace kelvarine::vst3 {

std::string writeModuleInfo(const Module& module) {
    const PluginFactory& factory = module.factory();
    const FactoryInfo info = factory.info();
    const std::vector<ClassInfo> classes = factory.classInfos();

    // Class versions "", "1.2" and "1.3" give "1.2"; if no class has a version the text stays
    // empty.
    std::string version;
    for (const auto& entry : classes) {
        if (!entry.version.empty()) {
            version = entry.version;
            break;
        }
    }

    nlohmann::json out = nlohmann::json::object();
    out["Name"] = module.name();
    out["Version"] = version;
    // Braced pairs that start with a string become JSON objects, so this builds an object with a
    // nested one for the flags.
    out["Factory Info"] = {
        {"Vendor", info.vendor},
        {"URL", info.url},
        {"E-Mail", info.email},
        {"Flags",
         {{"Unicode", (info.flags & PFactoryInfo::kUnicode) != 0},
          {"Classes Discardable", (info.flags & PFactoryInfo::kClassesDiscardable) != 0},
          {"Component Non Discardable",
           (info.flags & PFactoryInfo::kComponentNonDiscardable) != 0}}}};
    // An explicit array prints as [] while empty; a default-made value would print as null. The
    // class list below relies on the same.
    out["Compatibility"] = nlohmann::json::array();
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : classes) {
        list.push_back({{"CID", entry.cidString()},
                        {"Category", entry.category},
                        {"Name", entry.name},
                        {"Vendor", entry.vendor},
                        {"Version", entry.version},
                        {"SDKVersion", entry.sdkVersion},
                        {"Sub Categories", entry.subCategories},
                        {"Class Flags", entry.classFlags},
                        {"Cardinality", entry.cardinality},
                        {"Snapshots", nlohmann::json::array()}});
    }
    out["Classes"] = std::move(list);
    // Every text was made well-formed UTF-8 when it was read; replace guards the rest.
    return out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace kelvarine::vst3
