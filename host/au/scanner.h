// "--scan-au": the JSON report of one Audio Unit bundle (every component of its
// "AudioComponents" list with its codes, names, element counts, parameter count and Cocoa view).
#pragma once

#include <string>

namespace kelvarine {

// Opens every component of the bundle once and writes one JSON report with writeScanReport
// (scan_process.h).
// 0 after a successful report, 1 after a failure report.
int scanAuBundle(const std::string& bundlePath);

} // namespace kelvarine
