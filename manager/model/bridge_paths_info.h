// The standard folder paths that the scan reports; stored by the controller, shown nowhere.
#pragma once

#include <QObject>
#include <QString>

namespace kelvarine {

struct BridgePathsInfo {
    Q_GADGET
    Q_PROPERTY(QString vst2 MEMBER vst2)
    Q_PROPERTY(QString vst3 MEMBER vst3)
    Q_PROPERTY(QString au MEMBER au)
    Q_PROPERTY(QString vault MEMBER vault)

public:
    QString vst2 = QStringLiteral("/Library/Audio/Plug-Ins/VST");
    QString vst3;
    QString au;
    QString vault;
};

} // namespace kelvarine
