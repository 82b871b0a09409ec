// KelvarineManager: the application entry. With a display it opens the manager's window
// over one BridgeController and scans when the window is first shown; without one it says
// so, runs the same first scan through the back end and prints the inventory as a table.
#include "manager/app/desktop_file_revealer.h"
#include "manager/app/inventory_table.h"
#include "manager/app/manager_views.h"
#include "manager/app/qml_folder_chooser.h"
#include "manager/model/bridge_controller.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QTextStream>

#include <cstdio>

namespace {

bool hasDisplay() {
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

int runWithoutDisplay(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    err << "KelvarineManager: no display (DISPLAY and WAYLAND_DISPLAY are not set), so the "
           "window cannot open. Running the first scan through the back end instead.\n";
    err.flush();
    kelvarine::BridgeController controller(
        kelvarine::BackendRunner(kelvarine::applicationBackendLocations()));
    auto scan = controller.scan();
    QEventLoop loop;
    QObject::connect(&controller, &kelvarine::BridgeController::isScanningChanged, &loop, [&] {
        if (!controller.isScanning()) {
            loop.quit();
        }
    });
    if (!scan.isDone()) {
        loop.exec();
    }
    for (auto it = controller.logs().crbegin(); it != controller.logs().crend(); ++it) {
        err << (it->isError ? "error: " : "") << it->message << '\n';
    }
    err.flush();
    if (controller.bannerIsError() && controller.statusBanner()) {
        return 1;
    }
    out << kelvarine::inventoryTable(controller);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (!hasDisplay()) {
        return runWithoutDisplay(argc, argv);
    }
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("KelvarineManager"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Kelvarine by Dunmorrow"));

    const kelvarine::BackendLocations locations = kelvarine::applicationBackendLocations();
    kelvarine::registerManagerQmlTypes();
    kelvarine::loadSymbolFont(locations.resourceDir);

    kelvarine::BridgeController controller{kelvarine::BackendRunner(locations)};
    kelvarine::DesktopFileRevealer revealer;
    kelvarine::QmlFolderChooser chooser;
    controller.setFileRevealer(&revealer);
    controller.setFolderChooser(&chooser);

    QQmlApplicationEngine engine;
    engine.setInitialProperties(
        {{QStringLiteral("controller"), QVariant::fromValue(&controller)},
         {QStringLiteral("folderChooser"), QVariant::fromValue(&chooser)},
         {QStringLiteral("logoSource"), kelvarine::logoUrl(locations.resourceDir)},
         {QStringLiteral("visible"), true}});
    engine.load(QUrl(QString::fromLatin1(kelvarine::kMainWindowUrl)));
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    return app.exec();
}
