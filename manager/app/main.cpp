// KelvarineManager: the application entry. With a display it opens the manager's window
// (fitted to its screen) over one BridgeController and scans when the window is first
// shown; without one (no display named, or no X server answering at the one named) it says
// so in one line, runs the same first scan through the back end and prints the inventory as
// a table.
#include "manager/app/desktop_file_revealer.h"
#include "manager/app/inventory_table.h"
#include "manager/app/manager_views.h"
#include "manager/app/qml_folder_chooser.h"
#include "manager/model/bridge_controller.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QScreen>
#include <QTextStream>

#include <cstdio>
#include <dlfcn.h>

namespace {

constexpr auto kVncHint = "to see the window on a machine without a desktop, run it with "
                          "QT_QPA_PLATFORM=vnc and open a VNC viewer on port 5900";

// The value of one of Qt's own options on the command line ("-platform vnc", or with two
// dashes), which wins over the variable; empty when not given.
QString qtOption(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == QByteArray("-") + name || arg == QByteArray("--") + name) {
            return QString::fromLocal8Bit(argv[i + 1]);
        }
    }
    return {};
}

// Whether an X server answers at the display, asked the way Qt's xcb platform asks (which
// ends the process when none does). Without libxcb that platform cannot start either.
bool xServerAnswers(const QString& display) {
    void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (xcb == nullptr) {
        return false;
    }
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
    bool answers = false;
    if (connect != nullptr && hasError != nullptr && disconnect != nullptr) {
        const QByteArray name = display.toLocal8Bit();
        // Never null: an error object at worst.
        void* connection = connect(name.isEmpty() ? nullptr : name.constData(), nullptr);
        answers = hasError(connection) == 0;
        disconnect(connection);
    }
    dlclose(xcb);
    return answers;
}

// Why the window cannot open, or empty when it can. A platform other than xcb (vnc,
// offscreen, wayland), named by -platform or QT_QPA_PLATFORM, and WAYLAND_DISPLAY are taken
// at their word; xcb's display is -display's or DISPLAY.
QString whyNoWindow(int argc, char** argv) {
    QString platform = qtOption(argc, argv, "platform");
    if (platform.isEmpty()) {
        platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    }
    const bool xcb = platform.isEmpty() || platform.startsWith(QStringLiteral("xcb"));
    if (!xcb || (platform.isEmpty() && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))) {
        return {};
    }
    QString display = qtOption(argc, argv, "display");
    if (display.isEmpty()) {
        display = qEnvironmentVariable("DISPLAY");
    }
    if (display.isEmpty()) {
        return platform.isEmpty()
                   ? QStringLiteral("no display (DISPLAY and WAYLAND_DISPLAY are not set)")
                   : QStringLiteral("no display (DISPLAY is not set)");
    }
    if (!xServerAnswers(display)) {
        return QStringLiteral("no display server answers at DISPLAY=") + display;
    }
    return {};
}

int runWithoutDisplay(int argc, char** argv, const QString& why) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    err << "KelvarineManager: " << why
        << ", so the window cannot open; the first scan runs through the back end instead ("
        << kVncHint << ").\n";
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
    if (controller.lastScanFailed()) {
        return 1;
    }
    out << kelvarine::inventoryTable(controller);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (const QString why = whyNoWindow(argc, argv); !why.isEmpty()) {
        return runWithoutDisplay(argc, argv, why);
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

    // The window opens on the primary screen, inside what is free of it.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSizeF openingRoom = screen != nullptr ? QSizeF(screen->availableSize()) : QSizeF();

    QQmlApplicationEngine engine;
    engine.setInitialProperties(
        {{QStringLiteral("controller"), QVariant::fromValue(&controller)},
         {QStringLiteral("folderChooser"), QVariant::fromValue(&chooser)},
         {QStringLiteral("logoSource"), kelvarine::logoUrl(locations.resourceDir)},
         {QStringLiteral("openingRoom"), openingRoom},
         {QStringLiteral("visible"), true}});
    engine.load(QUrl(QString::fromLatin1(kelvarine::kMainWindowUrl)));
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    return app.exec();
}
