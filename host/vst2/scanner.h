// "--scan-vst2": the report of one VST 2 bundle (identity, counts, category, the sub-plug-ins
// of a shell) and the stateless host callback the plug-in sees while it is scanned.
#pragma once

#include "platform/vst2/aeffect.h"

#include <string>

namespace kelvarine {

// Loads and opens the plug-in, writes one JSON report with writeScanReport (scan_process.h) and
// closes it again.
// 0 after a successful report, 1 after a failure report. Texts that are not valid UTF-8 are
// reported with each invalid byte replaced by U+FFFD, so the report is always valid JSON.
int scanVst2Bundle(const std::string& path);

// The host callback during a scan: version 2400, 44,100 Hz, 512 frames, the user process level,
// the host identity, 1 for every capability and English; 0 for everything else (the current id
// of a shell plug-in included). Uses no state.
VstIntPtr scanMasterCb(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                       float opt);

// The longest shell list a scan reads.
inline constexpr int kMaxShellPlugins = 512;

} // namespace kelvarine
