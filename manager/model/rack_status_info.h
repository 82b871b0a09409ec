// Install state of the host runtime and the three rack plug-ins, as the scan reports it.
// A gadget, so the views read its fields and allRackInstalled directly.
#pragma once

#include <QObject>
#include <QString>

namespace kelvarine {

struct RackStatusInfo {
    Q_GADGET
    Q_PROPERTY(bool hostAppInstalled MEMBER hostAppInstalled)
    Q_PROPERTY(QString hostAppPath MEMBER hostAppPath)
    Q_PROPERTY(bool rackVst2Installed MEMBER rackVst2Installed)
    Q_PROPERTY(QString rackVst2Path MEMBER rackVst2Path)
    Q_PROPERTY(bool rackVst2FxInstalled MEMBER rackVst2FxInstalled)
    Q_PROPERTY(QString rackVst2FxPath MEMBER rackVst2FxPath)
    Q_PROPERTY(bool rackAuInstalled MEMBER rackAuInstalled)
    Q_PROPERTY(QString rackAuPath MEMBER rackAuPath)
    Q_PROPERTY(bool allRackInstalled READ allRackInstalled)

public:
    bool hostAppInstalled = false;
    QString hostAppPath;
    bool rackVst2Installed = false;
    QString rackVst2Path;
    bool rackVst2FxInstalled = false;
    QString rackVst2FxPath;
    bool rackAuInstalled = false;
    QString rackAuPath;

    // The host runtime and all three rack plug-ins are installed.
    bool allRackInstalled() const {
        return hostAppInstalled && rackVst2Installed && rackVst2FxInstalled && rackAuInstalled;
    }

    bool operator==(const RackStatusInfo&) const = default;
};

} // namespace kelvarine
