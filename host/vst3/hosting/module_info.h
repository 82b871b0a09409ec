// The module information of a loaded VST 3 module as JSON text: module name and version,
// the factory information and every class with its fields.
#pragma once

#include <string>

#include "host/vst3/hosting/module.h"

namespace kelvarine::vst3 {

// Strict JSON (UTF-8, pretty-printed with an indent of 2), an object with the keys:
//   "Name" (bundle name), "Version" (the version of the first class that has one, else ""),
//   "Factory Info" {"Vendor", "URL", "E-Mail", "Flags" {"Unicode", "Classes Discardable",
//                   "Component Non Discardable"}},
//   "Compatibility" [] ,
//   "Classes" [{"CID" (32 hex digits), "Category", "Name", "Vendor", "Version",
//               "SDKVersion", "Sub Categories" [..], "Class Flags", "Cardinality",
//               "Snapshots" []}, ...] in factory order.
std::string writeModuleInfo(const Module& module);

} // namespace kelvarine::vst3
