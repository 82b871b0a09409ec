/*
 * Builds the whole report as one string from the controller's current state, without starting a
 * scan. All cells are collected first, because a column's width is known only once each row has
 * been measured; a second pass then pads and joins them. The summary, install state and custom
 * folders follow as free lines outside the column layout.
 */
#include "manager/app/inventory_table.h"

#include <algorithm>
#include <array>

namespace kelvarine {
namespace {

QString statusText(const IntelPluginItem& item) {
    switch (item.status) {
    case PluginStatusKind::ready:
        return QStringLiteral("x86_64 Ready");
    case PluginStatusKind::bridged:
        return QStringLiteral("KLX Bridged");
    case PluginStatusKind::legacyAU:
        return item.hasVst2Counterpart ? QStringLiteral("Legacy .rsrc (Use VST2)")
                                       : QStringLiteral("Legacy .rsrc AU");
    case PluginStatusKind::vaultMissing:
        return QStringLiteral("Not in Vault");
    }
    // Reached only by a value outside the cases above; the switch has no default.
    return {};
}

QString installed(bool on) {
    return on ? QStringLiteral("installed") : QStringLiteral("not installed");
}

} // namespace

QString inventoryTable(const BridgeController& c) {
    using Row = std::array<QString, 6>;
    // The headings are row 0, so they count towards the widths and a column is never narrower than
    // its title.
    QList<Row> rows{{QStringLiteral("STATUS"), QStringLiteral("FORMAT"), QStringLiteral("NAME"),
                     QStringLiteral("VENDOR"), QStringLiteral("VERSION"), QStringLiteral("PATH")}};
    for (const auto& item : c.plugins()) {
        rows.append({statusText(item), item.displayFormat(), item.name, item.vendor, item.version,
                     item.shownPath()});
    }
    std::array<qsizetype, 6> widths{};
    for (const Row& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    QString out;
    for (const Row& row : rows) {
        QString line;
        for (size_t i = 0; i < row.size(); ++i) {
            // Two spaces separate the columns: if "x86_64 Ready" (12 characters) is the longest
            // status, that column takes 14. The last cell, the path, gets no padding.
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        }
        out += line.trimmed() + u'\n';
    }
    // The total counts every listed plug-in, including those shown as "Not in Vault", which have
    // no figure of their own here.
    out += QStringLiteral("%1 Intel plug-ins: %2 ready, %3 bridged, %4 legacy\n")
               .arg(c.plugins().size())
               .arg(c.readyCount())
               .arg(c.bridgedCount())
               .arg(c.legacyCount());
    const RackStatusInfo& r = c.rackStatus();
    out += QStringLiteral("KelvarineHost.app: ") + installed(r.hostAppInstalled) +
           QStringLiteral(" (") + r.hostAppPath + QStringLiteral(")\n");
    out += QStringLiteral("Kelvarine.vst: ") + installed(r.rackVst2Installed) +
           QStringLiteral(", Kelvarine FX.vst: ") + installed(r.rackVst2FxInstalled) +
           QStringLiteral(", Kelvarine.component: ") + installed(r.rackAuInstalled) + u'\n';
    for (const auto& dir : c.customDirs()) {
        out += QStringLiteral("Custom folder [") + dir.displayFormat() + QStringLiteral("]: ") +
               dir.path + u'\n';
    }
    return out;
}

} // namespace kelvarine
