// The back-end runner with real child processes: outputs, statuses, the script and runtime
// lookups, arguments with spaces, and a child that outlives its runner.
#include "manager/model/backend_runner.h"
#include "tests/manager/support/fake_backend.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QtTest>

#include <memory>

using namespace kelvarine;
using namespace kelvarine::test;

namespace {

// Waits for the run to end and only then reads its result. QVERIFY cannot be used in a function
// that returns a value, so a run that hangs aborts the whole test program through qFatal.
CliOutcome runNow(const BackendRunner& runner, const QStringList& args) {
    Task<CliOutcome> t = runner.run(args);
    if (!finish(t)) {
        qFatal("run did not end");
    }
    return t.result();
}

} // namespace

class BackendRunnerTest : public QObject {
    Q_OBJECT

private slots:
    // Each row is one response of the fake back end and what the runner must make of it: exit
    // status and both texts, unchanged down to the final newline.
    void outputsAndStatusArriveWhole_data() {
        QTest::addColumn<QJsonObject>("response");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");

        QTest::newRow("success") << QJsonObject{{"stdout", "hello\n"}} << 0 << "hello\n"
                                 << "";
        QTest::newRow("failure with reason")
            << QJsonObject{{"exit", 3}, {"stderr", "no such plug-in\n"}} << 3 << ""
            << "no such plug-in\n";
        QTest::newRow("non-ASCII text")
            << QJsonObject{{"stdout", "Plug-In \u2014 caf\u00e9"}, {"stderr", "\u2026"}} << 0
            << "Plug-In \u2014 caf\u00e9"
            << "\u2026";
        // A stream that is not valid UTF-8 arrives as an empty string, not as the part that could
        // be decoded, and leaves the status and the other stream untouched. The next row checks
        // the same with the streams exchanged.
        QTest::newRow("invalid UTF-8 on stdout")
            << QJsonObject{{"stdoutHex", "7b22c3"}, {"stderr", "fine"}} << 0 << ""
            << "fine";
        QTest::newRow("invalid UTF-8 on stderr")
            << QJsonObject{{"exit", 1}, {"stdout", "ok"}, {"stderrHex", "41ff42"}} << 1 << "ok"
            << "";
    }
    void outputsAndStatusArriveWhole() {
        QFETCH(QJsonObject, response);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        FakeBackend backend;
        backend.setScenario({{"wrap", QJsonArray{response}}});
        BackendRunner runner(backend.locations());
        const CliOutcome o = runNow(runner, {"wrap", "/x", "--json"});
        QVERIFY(o.ran());
        QCOMPARE(o.result->exitCode, exitCode);
        QCOMPARE(o.result->standardOutput, out);
        QCOMPARE(o.result->standardError, err);
    }

    void stderrLargerThanThePipeBeforeStdout() {
        // A runner that read standard output to its end before turning to standard error would
        // hang here: the child blocks on the full error pipe and never gets to write the report.
        // Both pipes have to be drained together.
        FakeBackend backend;
        // 1 MiB of error text (a pipe holds 64 KiB) written before any standard output.
        const QString line = QString(1023, 'e') + '\n';
        // The line is 1023 characters and a newline, repeated 1024 times: 1024 * 1024 characters
        // in all.
        backend.setScenario(
            {{"scan", QJsonArray{QJsonObject{
                          {"stderr", line}, {"stderrRepeat", 1024}, {"stdout", "the report"}}}}});
        BackendRunner runner(backend.locations());
        const CliOutcome o = runNow(runner, {"scan", "--format", "all", "--json"});
        QVERIFY(o.ran());
        QCOMPARE(o.result->exitCode, 0);
        QCOMPARE(o.result->standardError.size(), 1024 * 1024);
        QCOMPARE(o.result->standardError, line.repeated(1024));
        QCOMPARE(o.result->standardOutput, QString("the report"));
    }

    void argumentsWithSpacesStayWhole() {
        FakeBackend backend;
        BackendRunner runner(backend.locations());
        const QStringList args{"add-dir", "/Volumes/My Drive/Plug Ins", "--format", "all",
                               "--json"};
        const CliOutcome o = runNow(runner, args);
        QVERIFY(o.ran());
        QCOMPARE(o.result->exitCode, 0);
        // The child records the arguments it received, so a path split at its spaces would show up
        // as extra elements.
        QCOMPARE(backend.callArgs(), QList<QStringList>{args});
        // The script itself sits in a folder whose path has spaces.
        QVERIFY(runner.cliScriptPath()->contains("Kelvarine Manager.app"));
    }

    void missingScriptStartsNoChild() {
        FakeBackend backend;
        // Removed before the runner is built, yet the failure only appears when something is run:
        // it comes as an outcome that did not run, with the domain "Kelvarine" and code 1, and the
        // back end has recorded no call.
        QVERIFY(QFile::remove(backend.resourceDir() + "/kelvarine_cli.py"));
        BackendRunner runner(backend.locations());
        QVERIFY(!runner.cliScriptPath());
        const CliOutcome o = runNow(runner, {"scan", "--format", "all", "--json"});
        QVERIFY(!o.ran());
        QCOMPARE(o.error.domain, QString("Kelvarine"));
        QCOMPARE(o.error.code, 1);
        QCOMPARE(o.error.description, QString("kelvarine_cli.py not found in app bundle"));
        QVERIFY(backend.calls().isEmpty());
    }

    void developmentFallbacks() {
        FakeBackend backend;
        const QString script = backend.resourceDir() + "/kelvarine_cli.py";
        const QString elsewhere = backend.root() + "/source tree/kelvarine_cli.py";
        QVERIFY(QDir().mkpath(backend.root() + "/source tree"));
        // Moving the script out of the bundle leaves the fallback as the one place to find it. The
        // bundle has no Runtime entry at this point either, so both lookups must fall back.
        QVERIFY(QFile::rename(script, elsewhere));
        QVERIFY(QDir().mkpath(backend.root() + "/build bundles"));

        BackendLocations locations = backend.locations();
        locations.fallbackScript = elsewhere;
        locations.fallbackRuntimeDir = backend.root() + "/build bundles";
        BackendRunner runner(locations);
        QCOMPARE(runner.cliScriptPath(), std::optional<QString>(elsewhere));
        QCOMPARE(runner.runtimeDirPath(), std::optional<QString>(locations.fallbackRuntimeDir));
        QVERIFY(runNow(runner, {"install-host"}).ran());
        QCOMPARE(backend.calls().value(0).runtimeDir, locations.fallbackRuntimeDir);

        // The bundle's own copies win over the fallbacks.
        QVERIFY(QFile::copy(elsewhere, script));
        // The runner was built before these copies existed and still finds them, so both paths are
        // looked up at each call and not kept from construction.
        QVERIFY(QDir().mkpath(backend.resourceDir() + "/Runtime"));
        QCOMPARE(runner.cliScriptPath(), std::optional<QString>(script));
        QCOMPARE(runner.runtimeDirPath(),
                 std::optional<QString>(backend.resourceDir() + "/Runtime"));
    }

    void runtimeFolderReachesTheChild() {
        FakeBackend backend;
        BackendRunner runner(backend.locations());
        // Set in the test's own environment, which the child inherits. It is unset again after use
        // because the variable would otherwise reach the children of later tests.
        qputenv("KELVARINE_RUNTIME_DIR", "/inherited/value");
        QVERIFY(runNow(runner, {"install-host"}).ran());
        // No Runtime entry: the environment is passed unchanged.
        QCOMPARE(backend.calls().value(0).runtimeDir, QString("/inherited/value"));
        qunsetenv("KELVARINE_RUNTIME_DIR");
        QVERIFY(runNow(runner, {"install-host"}).ran());
        // With nothing inherited and no Runtime entry the variable is absent in the child, not
        // present with an empty value.
        QVERIFY(!backend.calls().value(1).hasRuntimeDir);

        // A file named Runtime counts as well as a folder, and replaces the inherited value.
        QFile runtime(backend.resourceDir() + "/Runtime");
        QVERIFY(runtime.open(QIODevice::WriteOnly));
        runtime.close();
        qputenv("KELVARINE_RUNTIME_DIR", "/inherited/value");
        QVERIFY(runNow(runner, {"install-host"}).ran());
        qunsetenv("KELVARINE_RUNTIME_DIR");
        QCOMPARE(backend.calls().value(2).runtimeDir, backend.resourceDir() + "/Runtime");
    }

    void interpreterChoice() {
        FakeBackend backend;
        BackendLocations locations = backend.locations();
        // The first candidate does not exist, so the choice moves on to the next one that can be
        // executed.
        locations.interpreters = {backend.root() + "/no python here", "/usr/bin/python3"};
        QCOMPARE(BackendRunner(locations).interpreter(), QString("/usr/bin/python3"));
        QVERIFY(runNow(BackendRunner(locations), {"install-host"}).ran());

        // Nothing executable: the first is started all the same and the launch fails.
        locations.interpreters = {backend.root() + "/missing python",
                                  backend.root() + "/also missing"};
        BackendRunner broken(locations);
        QCOMPARE(broken.interpreter(), backend.root() + "/missing python");
        const CliOutcome o = runNow(broken, {"install-host"});
        QVERIFY(!o.ran());
        QVERIFY(!o.error.description.isEmpty());
        // The domain tells a failed launch from the runner's own error for a missing script, which
        // uses "Kelvarine".
        QVERIFY(o.error.domain != "Kelvarine");
    }

    void signalledChildIsAFailure() {
        FakeBackend backend;
        // The back end kills itself; the status is the signal's, never 0.
        QFile::remove(backend.resourceDir() + "/kelvarine_cli.py");
        QFile script(backend.resourceDir() + "/kelvarine_cli.py");
        QVERIFY(script.open(QIODevice::WriteOnly));
        // Takes the place of the fake script, so it records no call and reads no scenario. The run
        // still counts as one that ran, because the child did start; only its status shows the
        // failure.
        script.write("import os, signal\nos.kill(os.getpid(), signal.SIGKILL)\n");
        script.close();
        BackendRunner runner(backend.locations());
        const CliOutcome o = runNow(runner, {"scan", "--format", "all", "--json"});
        QVERIFY(o.ran());
        QVERIFY(o.result->exitCode != 0);
    }

    void childOutlivesItsRunner() {
        FakeBackend backend;
        backend.setScenario(
            {{"wrap", QJsonArray{QJsonObject{{"gate", "g"}, {"touch", "finished"}}}}});
        // Both are held by pointer so that the test can destroy them at a chosen moment, while the
        // gate keeps the child waiting.
        auto runner = std::make_unique<BackendRunner>(backend.locations());
        auto task = std::make_unique<Task<CliOutcome>>(runner->run({"wrap", "/x", "--json"}));
        QVERIFY(backend.waitAtGate("g"));
        // The runner and the awaiting operation go away while the child runs.
        task.reset();
        runner.reset();
        // The count is static and so can still be read without a runner. The exact 1 relies on
        // earlier tests having left no child behind.
        QCOMPARE(BackendRunner::runningChildren(), 1);
        backend.release("g");
        // The file named by "touch" appears only if the child went on after its gate, which proves
        // it was not killed with the runner.
        QVERIFY(waitUntil([&] { return backend.exists("finished"); }));
        QVERIFY(waitUntil([] { return BackendRunner::runningChildren() == 0; }));
    }

    void twoRunsOverlap() {
        FakeBackend backend;
        // Responses are handed out in the order of the calls: the first add-dir waits at its gate,
        // the second answers at once. If runs were queued one behind the other, the second could
        // not finish while the first is held.
        backend.setScenario({{"add-dir", QJsonArray{QJsonObject{{"gate", "first"}},
                                                    QJsonObject{{"stdout", "second"}}}}});
        BackendRunner runner(backend.locations());
        Task<CliOutcome> first = runner.run({"add-dir", "/a", "--format", "all", "--json"});
        QVERIFY(backend.waitAtGate("first"));
        Task<CliOutcome> second = runner.run({"add-dir", "/b", "--format", "all", "--json"});
        QVERIFY(finish(second));
        QCOMPARE(second.result().result->standardOutput, QString("second"));
        QVERIFY(!first.isDone());
        backend.release("first");
        QVERIFY(finish(first));
        QCOMPARE(first.result().result->exitCode, 0);
    }
};

// Provides an event loop without a GUI application, so the tests need no display.
QTEST_GUILESS_MAIN(BackendRunnerTest)
#include "backend_runner_test.moc"
