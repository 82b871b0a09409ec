// KelvarineManager's speed, offscreen, over the stand-in back end (a real Python child):
//  1. a scan of 500 plug-ins through BridgeController (child, pipes, decoding, list models),
//     against its floor, the same back-end run through the runner alone;
//  2. start to the first scan's list on screen (window created, first scan, first frame that
//     shows rows), against the same floor.
// Prints medians and the ratios.
#include "manager/app/manager_views.h"
#include "manager/app/qml_folder_chooser.h"
#include "manager/model/bridge_controller.h"
#include "manager/model/scan_report_decoder.h"
#include "tests/manager/support/fake_backend.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kelvarine;
using namespace kelvarine::test;

namespace {

constexpr int kRounds = 9;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

QJsonObject inventoryOf(int count) {
    const char* formats[] = {"vst2", "vst3", "au"};
    const char* statuses[] = {"ready", "ready", "bridged", "legacy_au"};
    QJsonArray plugins;
    for (int i = 0; i < count; ++i) {
        plugins.append(
            pluginJson(QStringLiteral("id-%1").arg(i), QStringLiteral("Plug-In %1").arg(i),
                       QString::fromLatin1(formats[i % 3]), QString::fromLatin1(statuses[i % 4]),
                       QStringLiteral("Vendor %1").arg(i % 17)));
    }
    return reportJson(plugins);
}

// One back-end run through the runner alone: child start, report on the pipe, child end.
double backendRunMs(const FakeBackend& backend) {
    BackendRunner runner(backend.locations());
    QElapsedTimer t;
    t.start();
    auto run = runner.run({"scan", "--format", "all", "--json"});
    if (!finish(run) || !run.result().ran()) {
        qFatal("the back end did not run");
    }
    return t.nsecsElapsed() / 1e6;
}

// A whole scan into a fresh controller: the same run, then decoding and the list models.
double controllerScanMs(const FakeBackend& backend, int expected) {
    BridgeController controller{BackendRunner(backend.locations())};
    QElapsedTimer t;
    t.start();
    auto scan = controller.scan();
    if (!finish(scan) || controller.plugins().size() != expected ||
        controller.visiblePluginsModel()->rowCount() != expected) {
        qFatal("the scan did not load the inventory");
    }
    return t.nsecsElapsed() / 1e6;
}

// Decoding the report alone, in process.
double decodeMs(const QJsonObject& report) {
    const QByteArray text = QJsonDocument(report).toJson(QJsonDocument::Compact);
    std::vector<double> times;
    for (int i = 0; i < 50; ++i) {
        QElapsedTimer t;
        t.start();
        if (!decodeScanReport(text).response) {
            qFatal("the report does not decode");
        }
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    return median(times);
}

// From creating the controller to the first frame that shows rows of the first scan.
double startToListMs(const FakeBackend& backend) {
    {
        QElapsedTimer t;
        t.start();
        BridgeController controller{BackendRunner(backend.locations())};
        QmlFolderChooser chooser;
        controller.setFolderChooser(&chooser);
        QQmlApplicationEngine engine;
        engine.setInitialProperties({{"controller", QVariant::fromValue(&controller)},
                                     {"folderChooser", QVariant::fromValue(&chooser)},
                                     {"visible", true}});
        engine.load(QUrl(QString::fromLatin1(kMainWindowUrl)));
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        if (!window) {
            qFatal("no window");
        }
        bool listShown = false;
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
            listShown = listShown || controller.visiblePluginsModel()->rowCount() > 0;
        });
        if (!waitUntil([&] { return listShown; }, 60000)) {
            qFatal("the list never showed");
        }
        const double ms = t.nsecsElapsed() / 1e6;
        window->close();
        return ms;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
        qputenv("QT_QUICK_BACKEND", "software");
    }
    QGuiApplication app(argc, argv);
    registerManagerQmlTypes();
    loadSymbolFont(QString());

    FakeBackend backend;
    const QJsonObject report500 = inventoryOf(500);
    backend.setInventory(report500);
    std::vector<double> runs, scans;
    for (int i = 0; i < kRounds; ++i) { // interleaved, so both see the same machine load
        runs.push_back(backendRunMs(backend));
        scans.push_back(controllerScanMs(backend, 500));
    }
    const double floor500 = median(runs);
    const double scan500 = median(scans);
    std::printf("scan of 500 plug-ins: %.1f ms median; back-end run alone %.1f ms; ratio %.2f "
                "(decoding the report: %.2f ms)\n",
                scan500, floor500, scan500 / floor500, decodeMs(report500));

    for (int count : {50, 500}) {
        backend.setInventory(inventoryOf(count));
        std::vector<double> floors, starts;
        for (int i = 0; i < kRounds; ++i) {
            floors.push_back(backendRunMs(backend));
            starts.push_back(startToListMs(backend));
        }
        std::printf("start to first list on screen (%d plug-ins): %.1f ms median; back-end run "
                    "alone %.1f ms; ratio %.2f\n",
                    count, median(starts), median(floors), median(starts) / median(floors));
    }
    return 0;
}
