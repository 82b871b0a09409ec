// "--scan-vst3": the JSON report of one VST 3 bundle (factory information, classes and module
// information), printed on standard output without letting the plug-in's own prints into it.
#pragma once

#include <string>

namespace kelvarine {

// Loads the module, prints one pretty-printed JSON object and a newline on standard output
// and releases the module again: {"ok": true, "format": "vst3", "path", "vendor", "url",
// "email", "classes": [{"cid", "cidUidStr", "name", "category", "subCategories", "vendor",
// "version", "sdkVersion", "cardinality", "classFlags"}, ...], "moduleinfo": object or null},
// or {"ok": false, "error": <why the module could not be loaded>}. 0 after a successful
// report, 1 after a failure report. While the module is loaded and queried, standard output
// (descriptor 1) is sent to standard error, so that what the plug-in prints cannot corrupt
// the report, which goes to the original standard output. Texts that are not valid UTF-8 are
// reported with each invalid byte replaced by U+FFFD.
int scanVst3Bundle(const std::string& bundlePath);

} // namespace kelvarine
