// The strict decoder of the back end's scan report: the whole text is one JSON object with
// every required key present and typed; the first fault anywhere rejects the whole report.
// The keys of what the scan could not see ("unreadableFolders", "unreadableFolderCount",
// "configProblem") may be absent; when present they are typed like the others.
#pragma once

#include "manager/model/scan_inventory_response.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace kelvarine {

// Upper bounds of a report's lists; a report with more entries is refused.
inline constexpr qsizetype kMaxScanPlugins = 100000;
inline constexpr qsizetype kMaxScanCustomDirs = 10000;
inline constexpr qsizetype kMaxScanUnreadableFolders = 1000;

struct ScanDecodeResult {
    std::optional<ScanInventoryResponse> response; // set exactly when the report decoded
    QString error;                                 // the reason otherwise
};

// Decodes the report from the back end's standard output (UTF-8).
ScanDecodeResult decodeScanReport(const QByteArray& utf8);

} // namespace kelvarine
