// KelvarineManager without a display (none named, or none answering at the one named): it
// says so in one line, runs the first scan through the back end and prints the inventory as a
// table (the real binary, in a bundle with the stand-in back end).
#include "tests/manager/support/fake_backend.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

using namespace kelvarine;
using namespace kelvarine::test;

namespace {

// Drives the manager as a separate process and judges it by its exit code, its two output streams
// and the calls that the FakeBackend recorded. startManager places the binary and prepares its
// environment; runWithoutDisplay builds on it, waits for the end and gathers the results in a Run.
// The test of the platform option calls startManager directly, because it has to look at the
// process while it is still running. A test has to give its FakeBackend the inventory or scenario
// before the start, since the manager scans without being asked.
struct Run {
    // -1 stands for a run that did not end normally, such as one killed at the time limit.
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the manager binary from inside the back end's bundle with these arguments and no
// display variables but those given.
void startManager(QProcess& p, const FakeBackend& backend, const QMap<QString, QString>& display,
                  const QStringList& arguments = {}) {
    const QString macos = backend.resourceDir() + "/../MacOS";
    QDir().mkpath(macos);
    // The copy and the start use the path without its "..": if resourceDir() is /t/R, the binary
    // is /t/MacOS/KelvarineManager.
    const QString binary = QDir::cleanPath(macos + "/KelvarineManager");
    // QFile::copy does not overwrite, so a second start on the same back end would fail here
    // without the check for an existing file.
    if (!QFile::exists(binary) && !QFile::copy(QStringLiteral(KELVARINE_MANAGER_BINARY), binary)) {
        qFatal("cannot copy the manager");
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        env.remove(QString::fromLatin1(name));
    }
    // Comes after the removal, so that a caller can set one of the removed names again, as the
    // tests do with DISPLAY.
    for (auto it = display.cbegin(); it != display.cend(); ++it) {
        env.insert(it.key(), it.value());
    }
    p.setProcessEnvironment(env);
    p.start(binary, arguments);
}

// Runs the manager binary to its end, with no display variables but those given.
Run runWithoutDisplay(const FakeBackend& backend, const QMap<QString, QString>& display = {}) {
    QProcess p;
    startManager(p, backend, display);
    // After the time limit the process is killed and waited for, so that it has ended before its
    // output is read. Its exit status is then no NormalExit, which makes the exit code -1.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

class HeadlessRunTest : public QObject {
    Q_OBJECT

private slots:
    void printsTheInventory() {
        FakeBackend backend;
        QJsonObject legacy = pluginJson("l", "OldVerb", "au", "legacy_au", "Legacy Inc");
        legacy["hasVst2Counterpart"] = true;
        QJsonObject report =
            reportJson({pluginJson("a", "Serum", "vst2", "ready", "Xfer"),
                        pluginJson("b", "Pro-Q", "vst3", "bridged", "FabFilter"), legacy});
        // toObject() returns a copy, so the changed object has to be stored back into the report
        // below.
        QJsonObject rack = report["rackStatus"].toObject();
        rack["hostAppInstalled"] = true;
        rack["hostAppPath"] = "/Users/me/Library/Application Support/Kelvarine/KelvarineHost.app";
        report["rackStatus"] = rack;
        report["customDirs"] = QJsonArray{QJsonObject{{"path", "/Volumes/X"}, {"format", "all"}}};
        backend.setInventory(report);

        const Run run = runWithoutDisplay(backend);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.err.contains("no display"), qPrintable(run.err));
        // The legacy entry counts towards the 3 but is not named here; the summary line in the
        // table's output does name it.
        QVERIFY(run.err.contains("Scanned 3 Intel plugin entries (1 ready, 1 bridged)"));
        // Exactly one call is expected, so a second scan would fail the test too.
        QCOMPARE(backend.callArgs(), (QList<QStringList>{{"scan", "--format", "all", "--json"}}));
        const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
        // One header, three plug-ins and four closing lines: the counts, the host application, the
        // three bundles and the custom folder. A mismatch leaves the test here, before lines[0] to
        // lines[7] are read.
        QCOMPARE(lines.size(), 1 + 3 + 4);
        QVERIFY(lines[0].startsWith("STATUS"));
        QVERIFY(lines[1].startsWith("x86_64 Ready"));
        QVERIFY(lines[1].contains("VST2") && lines[1].contains("Serum") &&
                lines[1].contains("Xfer"));
        QVERIFY(lines[1].endsWith("/Library/Audio/Plug-Ins/Serum.vst2"));
        QVERIFY(lines[2].startsWith("KLX Bridged"));
        QVERIFY(lines[3].startsWith("Legacy .rsrc (Use VST2)"));
        // Columns line up: every plug-in's name starts where the header's NAME does.
        const qsizetype nameColumn = lines[0].indexOf("NAME");
        QCOMPARE(lines[1].indexOf("Serum"), nameColumn);
        QCOMPARE(lines[3].indexOf("OldVerb"), nameColumn);
        QCOMPARE(lines[4], QString("3 Intel plug-ins: 1 ready, 1 bridged, 1 legacy"));
        QCOMPARE(lines[5],
                 QString("KelvarineHost.app: installed "
                         "(/Users/me/Library/Application Support/Kelvarine/KelvarineHost.app)"));
        QCOMPARE(lines[6], QString("Kelvarine.vst: not installed, Kelvarine FX.vst: not installed, "
                                   "Kelvarine.component: not installed"));
        QCOMPARE(lines[7], QString("Custom folder [ALL (VST2 / AU / VST3)]: /Volumes/X"));
    }

    // Qt Test calls this first and then runs the slot of the same name once per row. The empty
    // string leaves QT_QPA_PLATFORM unset, so Qt picks the platform itself.
    void fallsBackWhenNoDisplayServerAnswers_data() {
        QTest::addColumn<QString>("platform");
        QTest::newRow("platform chosen by Qt") << QString();
        QTest::newRow("xcb asked for") << QStringLiteral("xcb");
    }
    void fallsBackWhenNoDisplayServerAnswers() {
        QFETCH(QString, platform);
        // A display number no server listens on.
        int number = 73;
        // An X server on display N keeps its socket at this path, so a number whose file exists is
        // passed over. With X73 and X74 present, the test uses 75.
        while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))) {
            ++number;
        }
        FakeBackend backend;
        backend.setInventory(reportJson({pluginJson("a", "Serum", "vst2", "ready", "Xfer")}));
        QMap<QString, QString> display{{"DISPLAY", QStringLiteral(":%1").arg(number)}};
        if (!platform.isEmpty()) {
            display.insert("QT_QPA_PLATFORM", platform);
        }
        const Run run = runWithoutDisplay(backend, display);
        QCOMPARE(run.exitCode, 0); // not Qt's abort
        const QStringList errLines = run.err.split('\n', Qt::SkipEmptyParts);
        QVERIFY2(!errLines.isEmpty(), qPrintable(run.err));
        // The whole first line is compared, so nothing may be printed to standard error before it.
        QCOMPARE(errLines[0],
                 QStringLiteral("KelvarineManager: no display server answers at DISPLAY=:%1, so "
                                "the window cannot open; the first scan runs through the back "
                                "end instead (to see the window on a machine without a desktop, "
                                "run it with QT_QPA_PLATFORM=vnc and open a VNC viewer on port "
                                "5900).")
                     .arg(number));
        // Part of the advice Qt prints when no platform plugin can be started, which must not
        // appear after the manager's own line.
        QVERIFY(!run.err.contains("Reinstalling"));
        const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.size() >= 2, qPrintable(run.out));
        QVERIFY(lines[0].startsWith("STATUS"));
        QVERIFY(lines[1].startsWith("x86_64 Ready") && lines[1].contains("Serum"));
    }

    // Qt's own -platform option opens the window as QT_QPA_PLATFORM does, with no display
    // variable set: the window's first scan runs and nothing is printed.
    void opensTheWindowOnThePlatformOfTheCommandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("-platform") << QStringList{"-platform", "offscreen"};
        QTest::newRow("--platform") << QStringList{"--platform", "offscreen"};
    }
    void opensTheWindowOnThePlatformOfTheCommandLine() {
        QFETCH(QStringList, arguments);
        FakeBackend backend;
        backend.setInventory(reportJson({pluginJson("a", "Serum", "vst2", "ready", "Xfer")}));
        QProcess p;
        // The software backend lets Qt Quick draw without a graphics device. It travels in the
        // same map as the display variables, as startManager inserts whatever it is given.
        startManager(p, backend, {{"QT_QUICK_BACKEND", "software"}}, arguments);
        QVERIFY(p.waitForStarted());
        // The window's first scan, or the end of a run without a window.
        QTRY_VERIFY_WITH_TIMEOUT(!backend.callArgs().isEmpty() || p.state() == QProcess::NotRunning,
                                 60000);
        // A run without a window calls the back end as well, so the call alone proves nothing.
        // This pause gives such a run time to print and exit.
        QTest::qWait(200);
        // Taken before terminate(), but checked only once the process is gone, so that a failure
        // can show its standard error and leaves nothing running.
        const bool running = p.state() == QProcess::Running;
        p.terminate();
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished();
        }
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(running, qPrintable(err));
        QVERIFY2(!err.contains("no display"), qPrintable(err));
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()), QString());
        QCOMPARE(backend.callArgs(), (QList<QStringList>{{"scan", "--format", "all", "--json"}}));
    }

    void printsTheInventoryOfAScanThatMissedAFolder() {
        FakeBackend backend;
        QJsonObject report = reportJson({pluginJson("a", "Serum", "vst2", "ready", "Xfer")});
        report["unreadableFolders"] = QJsonArray{QJsonObject{
            {"path", "/Library/Audio/Plug-Ins/VST/Locked"}, {"reason", "Permission denied"}}};
        report["unreadableFolderCount"] = 1;
        backend.setInventory(report);
        const Run run = runWithoutDisplay(backend);
        // A folder that could not be read is reported as an error, yet the run still succeeds and
        // prints the plug-ins it has.
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.err.contains("error: Could not read folder "
                                  "/Library/Audio/Plug-Ins/VST/Locked: Permission denied"),
                 qPrintable(run.err));
        QVERIFY2(run.out.contains("Serum"), qPrintable(run.out));
    }

    void reportsAFailedScan() {
        FakeBackend backend;
        backend.setScenario(
            {{"scan", QJsonArray{QJsonObject{{"exit", 2}, {"stderr", "Permission denied"}}}}});
        const Run run = runWithoutDisplay(backend);
        // The manager exits with its own 1 and does not pass on the 2 of the back end.
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("error: Permission denied"), qPrintable(run.err));
        QVERIFY(run.out.isEmpty());
    }
};

// Creates a QCoreApplication only, so the test program needs no display itself but still has the
// event handling that QProcess relies on.
QTEST_GUILESS_MAIN(HeadlessRunTest)
#include "headless_run_test.moc"
