// One Intel plug-in of the scan report: a plain value, identified by its id.
#pragma once

#include "manager/model/plugin_status_kind.h"

#include <QHashFunctions>
#include <QString>
#include <QStringList>

namespace kelvarine {

struct IntelPluginItem {
    QString id;
    QString name;
    QString vendor;
    QString version;
    QString format; // "vst2", "vst3" or "au" as the back end writes it
    PluginStatusKind status = PluginStatusKind::ready;
    QStringList archs;
    QString originalPath;
    QString bundlePath;
    QString wrapperPath;
    QString vaultPath;
    QString auType;
    bool hasVst2Counterpart = false;

    // "AU", "VST2", "VST3", any other format upper-cased.
    QString displayFormat() const;
    // The path a row shows: where the plug-in is now. A vaulted one is where its wrapper
    // stands (its original's place, or beside it for a lone .so, which the wrapper does not
    // replace), else where the Vault keeps it; any other, its original's path.
    QString shownPath() const;
    // Only ready and bridged plug-ins can be selected, bridged or restored.
    bool isActionable() const {
        return status == PluginStatusKind::ready || status == PluginStatusKind::bridged;
    }

    bool operator==(const IntelPluginItem&) const = default;
};

// The format badge text shared by plug-ins: "au" AU, "vst2" VST2, "vst3" VST3, else upper-cased.
QString displayFormatOf(const QString& format);

size_t qHash(const IntelPluginItem& item, size_t seed = 0) noexcept;

} // namespace kelvarine
