// "--scan-vst3": the JSON report of one VST 3 bundle (factory information, classes and module
// information).
#pragma once

#include <string>

namespace kelvarine {

// Loads the module, prints one pretty-printed JSON object and a newline on standard output
// and releases the module again: {"ok": true, "format": "vst3", "path", "vendor", "url",
// "email", "classes": [{"cid", "cidUidStr", "name", "category", "subCategories", "vendor",
// "version", "sdkVersion", "cardinality", "classFlags"}, ...], "moduleinfo": object or null},
// or {"ok": false, "error": <why the module could not be loaded>}. 0 after a successful
// report, 1 after a failure report. The report goes out through writeScanReport (run in a
// scan process, where what the plug-in prints goes to standard error). Texts that are not
// valid UTF-8 are reported with each invalid byte replaced by U+FFFD.
int scanVst3Bundle(const std::string& bundlePath);

} // namespace kelvarine
