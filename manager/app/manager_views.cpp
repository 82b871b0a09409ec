/*
 * Connects the C++ side of the manager to its QML views and to the resources in its bundle.
 * Registration has to come before the QML is loaded, because the engine resolves imports of
 * Kelvarine.Support against these entries. The font and logo lookups check the disk and report a
 * missing file through their return value, so the caller can carry on without it.
 */
#include "manager/app/manager_views.h"

#include "manager/app/file_system_info.h"
#include "manager/app/qml_folder_chooser.h"
#include "manager/app/tab_order.h"
#include "manager/model/bridge_controller.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QQmlEngine>

namespace kelvarine {
namespace {

constexpr auto kSymbolFontFile = "MaterialIcons-Regular.ttf";
constexpr auto kSystemSymbolFont =
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";

} // namespace

void registerManagerQmlTypes() {
    // The factory runs when an engine first needs the singleton, and that engine then owns the
    // object, so nothing here deletes it.
    qmlRegisterSingletonType<FileSystemInfo>(
        "Kelvarine.Support", 1, 0, "FileSystem",
        [](QQmlEngine*, QJSEngine*) -> QObject* { return new FileSystemInfo; });
    qmlRegisterSingletonType<TabOrder>(
        "Kelvarine.Support", 1, 0, "TabOrder",
        [](QQmlEngine*, QJSEngine*) -> QObject* { return new TabOrder; });
    // QML can name an uncreatable type and use its enums and properties, but writing one as an
    // element fails with this message.
    qmlRegisterUncreatableType<BridgeController>("Kelvarine.Support", 1, 0, "BridgeController",
                                                 QStringLiteral("made by the application"));
    qmlRegisterUncreatableType<QmlFolderChooser>("Kelvarine.Support", 1, 0, "FolderChooser",
                                                 QStringLiteral("made by the application"));
}

bool loadSymbolFont(const QString& resourceDir) {
    for (const QString& file :
         {resourceDir + QStringLiteral("/fonts/") + QLatin1String(kSymbolFontFile),
          QString::fromLatin1(kSystemSymbolFont)}) {
        // addApplicationFont returns -1 for a file it can't load, so a damaged first copy still
        // lets the second candidate be tried.
        if (QFileInfo::exists(file) && QFontDatabase::addApplicationFont(file) >= 0) {
            return true;
        }
    }
    return false;
}

QUrl logoUrl(const QString& resourceDir) {
    const QString file = resourceDir + QStringLiteral("/dunmorrow_logo_light.png");
    return QFileInfo::exists(file) ? QUrl::fromLocalFile(file) : QUrl();
}

BackendLocations applicationBackendLocations() {
    BackendLocations locations = BackendLocations::besideExecutable();
#ifdef KELVARINE_DEV_SCRIPT
    locations.fallbackScript = QStringLiteral(KELVARINE_DEV_SCRIPT);
#endif
#ifdef KELVARINE_DEV_RUNTIME
    locations.fallbackRuntimeDir = QStringLiteral(KELVARINE_DEV_RUNTIME);
#endif
    return locations;
}

} // namespace kelvarine
