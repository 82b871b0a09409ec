// BridgeController's operations against the stand-in back end: the command lines they run,
// their exact progress texts, banners and log lines, their guards, and their rescans.
#include "manager/model/bridge_controller.h"
#include "tests/manager/support/fake_backend.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

using namespace kelvarine;
using namespace kelvarine::test;

namespace {

// Progress titles are compared exactly, and they end in this single character, not in three full
// stops.
const QString kEllipsis = QString(QChar(0x2026));

// One plug-in of each main format, in a fixed order the tests index by: items()[0] is Alpha with
// id "a", items()[1] Beta with "b", items()[2] Gamma with "c".
QJsonObject threeReady() {
    return reportJson({pluginJson("a", "Alpha", "vst2", "ready"),
                       pluginJson("b", "Beta", "au", "ready"),
                       pluginJson("c", "Gamma", "vst3", "ready")});
}

// toObject returns a copy, so the changed rackStatus has to be stored back into the report. With
// the host marked as installed, a bridge run starts at its first wrap without an install-host
// call.
QJsonObject withHost(QJsonObject report, bool installed) {
    QJsonObject rack = report["rackStatus"].toObject();
    rack["hostAppInstalled"] = installed;
    report["rackStatus"] = rack;
    return report;
}

// A null text leaves its key out of the response, while an empty one is written: response(1) says
// nothing about standard error, response(1, "") sets it to the empty string.
QJsonObject response(int exit, const QString& err = {}, const QString& out = {}) {
    QJsonObject r{{"exit", exit}};
    if (!err.isNull()) {
        r["stderr"] = err;
    }
    if (!out.isNull()) {
        r["stdout"] = out;
    }
    return r;
}

// Adds a gate to a response, so that the child stops there until the test releases it and then
// ends as the response says. gate("h", response(7)) waits at "h" and exits with 7; with no
// response given it succeeds.
QJsonObject gate(const QString& name, QJsonObject r = {}) {
    r["gate"] = name;
    return r;
}

// The two fields of a log entry that the tests compare. The default comparison lets QCOMPARE work
// on whole lists of them.
struct LogLine {
    QString message;
    bool isError;
    bool operator==(const LogLine&) const = default;
};

// Oldest first, which reads like the operation's steps.
QList<LogLine> logLines(const BridgeController& c) {
    QList<LogLine> out;
    for (const auto& e : c.logs()) {
        // logs() has the newest entry first, so putting each one in front turns the order round.
        out.prepend({e.message, e.isError});
    }
    return out;
}

// Found by QCOMPARE through argument-dependent lookup, so a mismatch prints the line and whether
// it is an error. QTest frees the returned string.
char* toString(const LogLine& l) {
    return QTest::toString(QString(l.message + (l.isError ? " (error)" : "")));
}

// Answers at once in place of a dialog. No answer stands for a cancelled dialog; the options and
// the count let a test check what would have been shown.
class ScriptedChooser : public FolderChooser {
public:
    std::optional<QString> answer;
    FolderChooserOptions lastOptions;
    int shown = 0;
    Task<std::optional<QString>> chooseFolder(FolderChooserOptions options) override {
        lastOptions = options;
        ++shown;
        co_return answer;
    }
};

// Records every reveal; answers each with failure (none: the file manager took it).
class RecordingRevealer : public FileRevealer {
public:
    QStringList revealed;
    std::optional<QString> failure;
    Task<std::optional<QString>> reveal(const QString& path) override {
        revealed.append(path);
        co_return failure;
    }
};

} // namespace

// Every test runs on its own back end folder and controller, made in init and dropped in cleanup.
// Most tests load a report, script the responses of the commands, run one operation and then
// compare the recorded command lines, the log and the banner. Where a state in the middle of an
// operation matters, a gate holds the child while the test looks.
class ControllerOperationsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeBackend> backend_;
    // Holds pointers to chooser_ and revealer_, which are declared later and would be destroyed
    // earlier; cleanup drops the controller while both still exist.
    std::unique_ptr<BridgeController> c_;
    ScriptedChooser chooser_;
    RecordingRevealer revealer_;

    // Brings a report into the controller through a real scan, then wipes the traces of that scan:
    // its log line, the scenario and the recorded call. What a test finds afterwards in logs(),
    // callArgs() or commands() comes from its own steps. Install a scenario after this call, since
    // it replaces the one in place.
    void load(const QJsonObject& report) {
        backend_->setInventory(report);
        auto t = c_->scan();
        QVERIFY(finish(t));
        c_->clearLogs();
        backend_->setScenario({});
        QFile::remove(backend_->stateDir() + "/calls.jsonl");
    }

    // For operations whose intermediate states do not matter. The task is moved in and waited for;
    // if it does not end, the test is marked as failed, but QVERIFY leaves only this helper.
    void run(Task<void> t) { QVERIFY(finish(t)); }

    // Reads the controller's list anew on each call, so after a rescan an index refers to the new
    // list.
    QList<IntelPluginItem> items() const { return c_->plugins(); }

    // Just the command of each call, for tests that care about which commands ran and in what
    // order but not about their arguments.
    QStringList commands() const {
        QStringList out;
        for (const auto& args : backend_->callArgs()) {
            out.append(args.value(0));
        }
        return out;
    }

private slots:
    void init() {
        // The back end comes first because the controller's runner takes its locations.
        backend_ = std::make_unique<FakeBackend>();
        c_ = std::make_unique<BridgeController>(BackendRunner(backend_->locations()));
        c_->setFolderChooser(&chooser_);
        c_->setFileRevealer(&revealer_);
        // Assigning a fresh chooser clears the answer, the options and the count left by the last
        // test; the object's address stays the same, so the pointer given to the controller
        // remains valid.
        chooser_ = ScriptedChooser();
        revealer_.revealed.clear();
        revealer_.failure.reset();
    }
    void cleanup() {
        // The controller goes first, while the back end its runner was built on still exists.
        c_.reset();
        backend_.reset();
    }

    // ---- scan ---------------------------------------------------------------------------

    void scanLoadsTheReportAndLogs() {
        QJsonObject report = threeReady();
        QJsonArray plugins = report["plugins"].toArray();
        // Gives five entries of which three are ready and one is bridged. The legacy one counts
        // towards the total alone, hence "5 ... (3 ready, 1 bridged)" in the log.
        plugins.append(pluginJson("d", "Delta", "vst2", "bridged"));
        plugins.append(pluginJson("e", "Old", "au", "legacy_au"));
        report["plugins"] = plugins;
        report["vaultCount"] = 4;
        report["customDirs"] = QJsonArray{QJsonObject{{"path", "/Volumes/X"}, {"format", "all"}}};
        report["paths"] =
            QJsonObject{{"vst2", "/v2"}, {"vst3", "/v3"}, {"au", "/au"}, {"vault", "/vault"}};
        backend_->setInventory(report);
        backend_->setScenario({{"scan", QJsonArray{gate("s")}}});
        // Set before the scan to show that a scan that succeeds leaves a banner it did not set.
        c_->setBanner("earlier", false);

        auto t = c_->scan();
        // The child is held at its gate, which is the one moment at which isScanning() can be
        // relied on to be true.
        QVERIFY(backend_->waitAtGate("s"));
        QVERIFY(c_->isScanning());
        backend_->release("s");
        QVERIFY(finish(t));
        QVERIFY(!c_->isScanning());
        QCOMPARE(backend_->callArgs(), (QList<QStringList>{{"scan", "--format", "all", "--json"}}));
        QCOMPARE(c_->plugins().size(), 5);
        QCOMPARE(c_->vaultCount(), 4);
        QCOMPARE(c_->customDirs().size(), 1);
        QCOMPARE(c_->paths().vault, QString("/vault"));
        QCOMPARE(logLines(*c_),
                 (QList<LogLine>{{"Scanned 5 Intel plugin entries (3 ready, 1 bridged)", false}}));
        QCOMPARE(c_->statusBanner(), std::optional<QString>("earlier")); // success sets none
    }

    void scanOfAnEmptyInventory() {
        // An empty report is a valid result: it is logged with zeros and is not an error.
        backend_->setInventory(reportJson());
        run(c_->scan());
        QCOMPARE(logLines(*c_),
                 (QList<LogLine>{{"Scanned 0 Intel plugin entries (0 ready, 0 bridged)", false}}));
    }

    void scanFailures_data() {
        QTest::addColumn<QJsonObject>("scan");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("exact"); // else the banner begins with the message
        // With no error text to show, a fixed message takes its place, so the banner is never
        // blank.
        QTest::newRow("status 1, no error text") << response(1, "") << "CLI scan failed" << true;
        // A status other than 0 decides alone. The standard output is not decoded, and the error
        // text is used as it came, with its newline and without the "Scan error: " prefix.
        QTest::newRow("status 2 with error text, output not looked at")
            << response(2, "Permission denied: /Library\n", "{}") << "Permission denied: /Library\n"
            << true;
        // The whole output has to be JSON; a log line before the report is not skipped. The
        // parser's own wording follows the bracket, so only the beginning is compared.
        QTest::newRow("report after a log line")
            << response(0, "", "scanning\n{}") << "Scan error: The scan report is not valid JSON ("
            << false;
        QTest::newRow("invalid UTF-8")
            << QJsonObject{{"stdoutHex", "7bff7d"}}
            << "Scan error: The scan report is not valid JSON (" << false;
        // Valid JSON is not enough: a key the report must have is named when it is absent.
        QTest::newRow("missing key")
            << response(0, "", R"({"plugins": []})")
            << "Scan error: The key \"rackStatus\" is missing in the report." << true;
    }
    void scanFailures() {
        QFETCH(QJsonObject, scan);
        QFETCH(QString, message);
        QFETCH(bool, exact);
        load(threeReady());
        // Selects "a" so that the end of the test can show that a failed scan loses neither the
        // list nor the selection.
        c_->toggleSelection(items()[0]);
        backend_->setScenario({{"scan", QJsonArray{scan}}});
        run(c_->scan());
        QVERIFY(c_->bannerIsError());
        // The substitute text makes a missing banner show up in the failure message and avoids
        // reading an empty optional.
        const QString banner = c_->statusBanner().value_or("(none)");
        if (exact) {
            QCOMPARE(banner, message);
        } else {
            QVERIFY2(banner.startsWith(message), qPrintable(banner));
        }
        // The banner and the log must carry the same text, and the log must hold it once.
        QCOMPARE(logLines(*c_), (QList<LogLine>{{banner, true}}));
        // The inventory and the selection are as they were.
        QCOMPARE(c_->plugins().size(), 3);
        QCOMPARE(c_->selectedIDs(), (QSet<QString>{"a"}));
        QVERIFY(!c_->isScanning());
    }

    void scanReportsWhatItCouldNotSee() {
        QJsonObject report = threeReady();
        report["unreadableFolders"] =
            QJsonArray{QJsonObject{{"path", "/Library/Audio/Plug-Ins/VST/Locked"},
                                   {"reason", "Permission denied"}},
                       QJsonObject{{"path", "/Volumes/X"}, {"reason", "Input/output error"}}};
        // Larger than the list on purpose: three folders could not be read and two are named, so
        // the log ends with 3 - 2 = 1 more. The banner uses the full count of 3.
        report["unreadableFolderCount"] = 3;
        report["configProblem"] = "custom folders skipped: config.json is not valid JSON: /c.json";
        backend_->setInventory(report);
        run(c_->scan());
        QCOMPARE(c_->plugins().size(), 3); // the scan itself succeeded
        QVERIFY(!c_->lastScanFailed());
        // The order is fixed: the summary of the scan, the problem with the configuration, each
        // named folder, and last the number of folders not named.
        QCOMPARE(logLines(*c_),
                 (QList<LogLine>{
                     {"Scanned 3 Intel plugin entries (3 ready, 0 bridged)", false},
                     {"custom folders skipped: config.json is not valid JSON: /c.json", true},
                     {"Could not read folder /Library/Audio/Plug-Ins/VST/Locked: Permission denied",
                      true},
                     {"Could not read folder /Volumes/X: Input/output error", true},
                     {"Could not read 1 more folders", true}}));
        // The banner has room for one folder only. It gives the configuration problem, the total
        // and the first folder, and sends the reader to the log for the rest.
        QCOMPARE(c_->statusBanner(),
                 std::optional<QString>(
                     "Scan incomplete: custom folders skipped: config.json is not valid JSON: "
                     "/c.json; could not read 3 folders, whose plug-ins are not listed; the "
                     "first: /Library/Audio/Plug-Ins/VST/Locked (Permission denied). See the "
                     "activity log."));
        QVERIFY(c_->bannerIsError());

        report.remove("configProblem");
        report["unreadableFolders"] =
            QJsonArray{QJsonObject{{"path", "/Volumes/X"}, {"reason", "Input/output error"}}};
        // A single folder gets its own wording, without a number and without "the first".
        report["unreadableFolderCount"] = 1;
        backend_->setInventory(report);
        run(c_->scan());
        QCOMPARE(c_->statusBanner(),
                 std::optional<QString>("Scan incomplete: could not read a folder, whose plug-ins "
                                        "are not listed: /Volumes/X (Input/output error). See the "
                                        "activity log."));

        // A scan that saw everything takes the scan's banner away, not an operation's.
        backend_->setInventory(threeReady());
        run(c_->scan());
        QCOMPARE(c_->statusBanner(), std::nullopt);
        // The same complete scan that just removed the scan's own banner must leave this one,
        // which came from outside a scan. The controller therefore has to know where its banner
        // came from.
        c_->setBanner("Bridged 1 plugin(s)", false);
        run(c_->scan());
        QCOMPARE(c_->statusBanner(), std::optional<QString>("Bridged 1 plugin(s)"));
    }

    void lastScanFailedFollowsEachScan() {
        // Two signals are expected for three scans: false to true at the first failure, nothing at
        // the second since the value stays true, and true to false at the success.
        QSignalSpy changed(c_.get(), &BridgeController::lastScanFailedChanged);
        QVERIFY(!c_->lastScanFailed());
        backend_->setScenario({{"scan", QJsonArray{response(1, "")}}});
        run(c_->scan());
        QVERIFY(c_->lastScanFailed());
        QCOMPARE(c_->statusBanner(), std::optional<QString>("CLI scan failed"));
        backend_->setScenario({{"scan", QJsonArray{response(0, "", "{}")}}});
        run(c_->scan());
        QVERIFY(c_->lastScanFailed()); // a report that does not decode is a failure too
        backend_->setScenario({});
        backend_->setInventory(threeReady());
        run(c_->scan());
        QVERIFY(!c_->lastScanFailed());
        QCOMPARE(c_->statusBanner(), std::nullopt); // the failure it reported is past
        QCOMPARE(changed.size(), 2);
    }

    void scanWithoutTheScript() {
        // The controller already exists when the script disappears, so the lookup has to happen at
        // the scan. A child that could not be started gets the "Scan error: " prefix, unlike one
        // that ended with a bad status.
        QVERIFY(QFile::remove(backend_->resourceDir() + "/kelvarine_cli.py"));
        run(c_->scan());
        QCOMPARE(c_->statusBanner(),
                 std::optional<QString>("Scan error: kelvarine_cli.py not found in app bundle"));
        QVERIFY(c_->bannerIsError());
        QCOMPARE(logLines(*c_),
                 (QList<LogLine>{{"Scan error: kelvarine_cli.py not found in app bundle", true}}));
    }

    void secondScanIsIgnored() {
        backend_->setInventory(threeReady());
        backend_->setScenario({{"scan", QJsonArray{gate("s")}}});
        auto first = c_->scan();
        QVERIFY(backend_->waitAtGate("s"));
        // While the first scan is held, the second returns a finished task straight away. It is
        // neither queued nor run later: in the end there is one call and one log line.
        auto second = c_->scan();
        QVERIFY(second.isDone());
        backend_->release("s");
        QVERIFY(finish(first));
        QCOMPARE(backend_->calls().size(), 1);
        QCOMPARE(c_->logs().size(), 1);
    }

    void scanKeepsOnlyIdsStillReported() {
        load(threeReady());
        for (const auto& i : items()) {
            c_->toggleSelection(i);
        }
        QJsonObject next = threeReady();
        QJsonArray plugins = next["plugins"].toArray();
        // Takes out "b" and adds "n". Of the selected a, b and c only a and c are still reported,
        // and the new plug-in does not become selected.
        plugins.removeAt(1);
        plugins.append(pluginJson("n", "New", "vst2", "ready"));
        next["plugins"] = plugins;
        backend_->setInventory(next);
        run(c_->scan());
        QCOMPARE(c_->selectedIDs(), (QSet<QString>{"a", "c"}));
    }

    // ---- bridge -------------------------------------------------------------------------

    void bridgeRefusesAnEmptyListOrABusyController() {
        load(withHost(threeReady(), true));
        QSignalSpy processing(c_.get(), &BridgeController::isProcessingChanged);
        // An empty list ends at once and never enters the busy state, which the spy would have
        // seen as a signal.
        auto t = c_->bridgeItems({});
        QVERIFY(t.isDone());
        QCOMPARE(processing.count(), 0);

        backend_->setScenario({{"wrap", QJsonArray{gate("w")}}});
        auto running = c_->bridgeItems({items()[0]});
        QVERIFY(backend_->waitAtGate("w"));
        // Set while the wrap is running, so that any refused operation that touched the banner
        // would be caught. All five refusals must also leave the progress title of the running one
        // in place.
        c_->setBanner("kept", false);
        auto refused = c_->bridgeItems({items()[1]});
        QVERIFY(refused.isDone());
        auto refusedRestore = c_->restoreItems({items()[1]});
        QVERIFY(refusedRestore.isDone());
        auto refusedAll = c_->restoreAll();
        QVERIFY(refusedAll.isDone());
        auto refusedRack = c_->installRackPlugins();
        QVERIFY(refusedRack.isDone());
        auto refusedRemoval = c_->uninstallRackPlugins();
        QVERIFY(refusedRemoval.isDone());
        QCOMPARE(c_->statusBanner(), std::optional<QString>("kept"));
        QCOMPARE(c_->progressTitle(), QString("Bridging 1 of 1: Alpha (VST2)"));
        backend_->release("w");
        QVERIFY(finish(running));
        // None of the refused operations may have started a command, neither during the run nor
        // after it.
        QCOMPARE(commands(), (QStringList{"wrap", "scan"}));
    }

    void bridgeInstallsAMissingHostFirstWhateverItReturns() {
        load(withHost(threeReady(), false));
        backend_->setScenario(
            {{"install-host", QJsonArray{gate("h", response(7, "no disk space\n"))}}});
        auto t = c_->bridgeItems({items()[0]});
        QVERIFY(backend_->waitAtGate("h"));
        QCOMPARE(c_->progressTitle(), "Installing Rosetta 2 Host Runtime" + kEllipsis);
        QCOMPARE(c_->progressValue(), 0.0);
        backend_->release("h");
        QVERIFY(finish(t));
        // The flag --move-to-vault is there without having been set, so moving the original is the
        // default.
        QCOMPARE(backend_->callArgs(),
                 (QList<QStringList>{{"install-host"},
                                     {"wrap", items()[0].originalPath, "--json", "--move-to-vault"},
                                     {"scan", "--format", "all", "--json"}}));
        // The fake back end keeps state between commands: the wrap made Alpha bridged, and so the
        // rescan counts two ready and one bridged.
        QCOMPARE(logLines(*c_),
                 (QList<LogLine>{{"Bridged Alpha [VST2] -> KLX", false},
                                 {"Scanned 3 Intel plugin entries (2 ready, 1 bridged)", false}}));
        QCOMPARE(c_->statusBanner(),
                 std::optional<QString>("Bridged 1 plugin(s) into KLX format. Rescan plug-ins in "
                                        "your DAW (Option+Rescan in Ableton)."));
        QVERIFY(!c_->bannerIsError());
    }

    void bridgeWithAnInstalledHostSkipsIt() {
        load(withHost(threeReady(), true));
        run(c_->bridgeItems({items()[2]}));
        // The report already says that the host is installed, so install-host is missing from the
        // commands.
        QCOMPARE(commands(), (QStringList{"wrap", "scan"}));
    }

    void bridgeRunShowsProgressAndReportsEachItem() {
        load(withHost(threeReady(), true));
        for (const auto& i : items()) {
            c_->toggleSelection(i);
        }
        // A copy taken before the run, since the rescan at its end replaces the controller's list.
        const QList<IntelPluginItem> list = items();
        backend_->setScenario(
            {{"wrap",
              QJsonArray{gate("w1"), gate("w2", response(1, " \n\t\n", "{\"error\": \"no id\"}")),
                         gate("w3")}},
             {"scan", QJsonArray{gate("s")}}});
        auto t = c_->bridgeItems(list);
        struct Step {
            QString gate;
            QString title;
            double value;
        };
        // The value is the share of items already finished when one starts: 0/3, 1/3, 2/3. Before
        // the rescan it becomes 1 while the title of the last item stays.
        const QList<Step> steps{{"w1", "Bridging 1 of 3: Alpha (VST2)", 0.0},
                                {"w2", "Bridging 2 of 3: Beta (AU)", 1.0 / 3},
                                {"w3", "Bridging 3 of 3: Gamma (VST3)", 2.0 / 3},
                                {"s", "Bridging 3 of 3: Gamma (VST3)", 1.0}};
        for (const Step& step : steps) {
            // Each step is checked while its child waits at the gate; releasing it lets the run
            // move on to the next.
            QVERIFY2(backend_->waitAtGate(step.gate), qPrintable(step.gate));
            QVERIFY(c_->isProcessing());
            QCOMPARE(c_->progressTitle(), step.title);
            QCOMPARE(c_->progressValue(), step.value);
            backend_->release(step.gate);
        }
        QVERIFY(finish(t));
        QCOMPARE(logLines(*c_),
                 (QList<LogLine>{{"Bridged Alpha [VST2] -> KLX", false},
                                 {"Failed to bridge Beta: ", true},
                                 {"Bridged Gamma [VST3] -> KLX", false},
                                 {"Scanned 3 Intel plugin entries (1 ready, 2 bridged)", false}}));
        // Both counts come first, then the first failed plug-in with its reason. One failure is
        // enough to make the banner an error, although two items succeeded.
        QCOMPARE(c_->statusBanner(),
                 (std::optional<QString>("Bridged 2, failed 1: Beta: {\"error\": \"no id\"}")));
        QVERIFY(c_->bannerIsError());
        // The banner names the failed plug-in: a view short of room shortens that name.
        QCOMPARE(c_->bannerText().mid(c_->bannerNameStart(), c_->bannerNameLength()),
                 QString("Beta"));
        // The bridged items left the selection; the failed one stays selected.
        QCOMPARE(c_->selectedIDs(), (QSet<QString>{"b"}));
        QVERIFY(!c_->isProcessing());
        // Progress goes back to zero and an empty title at the end, also after a run with
        // failures.
        QCOMPARE(c_->progressValue(), 0.0);
        QCOMPARE(c_->progressTitle(), QString());
    }

    void bridgeFailureReasonIsTrimmed() {
        load(withHost(threeReady(), true));
        backend_->setScenario(
            {{"wrap", QJsonArray{response(2, "\n  Wrapper template missing\n\n", "")}}});
        run(c_->bridgeItems({items()[1], items()[2]}));
        QCOMPARE(logLines(*c_).mid(0, 2),
                 (QList<LogLine>{{"Failed to bridge Beta: Wrapper template missing", true},
                                 {"Failed to bridge Gamma: Wrapper template missing", true}}));
        QCOMPARE(c_->statusBanner(),
                 std::optional<QString>("Bridged 0, failed 2: Beta: Wrapper template missing"));
        // "Bridged 0, failed 2: " is 21 characters long, so the name begins at index 21, and
        // "Beta" has 4. Only the first failure is named; Gamma appears in the log alone.
        QCOMPARE(c_->bannerNameStart(), 21);
        QCOMPARE(c_->bannerNameLength(), 4);
        // A banner that names no plug-in.
        c_->setBanner("Restored 1 original Intel plugin(s) from Vault.", false);
        // Setting a banner without a name must also clear the position left by the last one; -1
        // and 0 mean that there is no name.
        QCOMPARE(c_->bannerNameStart(), -1);
        QCOMPARE(c_->bannerNameLength(), 0);
    }

    // Where a banner's plug-in name lies in the banner as shown: after the white space
    // trimmed at its start, shortened where a long banner was cut, none when cut before it
    // or out of range.
    void bannerNameInTheShownBanner_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("shownStart");
        QTest::addColumn<int>("shownLength");
        const QString longName(kMaxBannerCharacters, u'N');
        QTest::newRow("as set") << "Bridged 0, failed 1: Beta: gone" << 21 << 4 << 21 << 4;
        // Three characters are trimmed at the start, two spaces and a newline, so the name moves
        // from 24 to 21.
        QTest::newRow("white space trimmed")
            << "  \nBridged 0, failed 1: Beta: gone" << 24 << 4 << 21 << 4;
        // The name alone is as long as the limit and starts at 21, so kMaxBannerCharacters - 21 of
        // its characters are still shown.
        QTest::newRow("cut inside the name") << "Bridged 0, failed 1: " + longName + ": gone" << 21
                                             << static_cast<int>(kMaxBannerCharacters) << 21
                                             << static_cast<int>(kMaxBannerCharacters) - 21;
        // The name starts ten characters beyond the limit, so nothing of it is shown and no
        // position is given.
        QTest::newRow("cut before the name")
            << QString(kMaxBannerCharacters + 10, u'x') + "Beta"
            << static_cast<int>(kMaxBannerCharacters) + 10 << 4 << -1 << 0;
        // The message has 25 characters, and 21 + 40 = 61 lies past its end. Such a span is
        // dropped as a whole and not shortened to fit.
        QTest::newRow("out of range") << "Bridged 0, failed 1: Beta" << 21 << 40 << -1 << 0;
        QTest::newRow("none") << "Bridged 0, failed 1: Beta" << -1 << 0 << -1 << 0;
    }
    void bannerNameInTheShownBanner() {
        QFETCH(QString, message);
        QFETCH(int, start);
        QFETCH(int, length);
        QFETCH(int, shownStart);
        QFETCH(int, shownLength);
        c_->setBanner(message, true, start, length);
        QCOMPARE(c_->bannerNameStart(), shownStart);
        QCOMPARE(c_->bannerNameLength(), shownLength);
        // Checks that the position really points at the name: the shown part must equal the same
        // number of characters taken from the original message at the original start.
        if (shownStart >= 0) {
            QCOMPARE(c_->bannerText().mid(shownStart, shownLength),
                     message.mid(start, shownLength));
        }
    }

    void vaultToggleIsReadForEveryItem() {
        load(withHost(threeReady(), true));
        backend_->setScenario({{"wrap", QJsonArray{QJsonObject{}, gate("w2"), QJsonObject{}}}});
        auto t = c_->bridgeItems(items());
        QVERIFY(backend_->waitAtGate("w2"));
        // Changed while the second wrap is running. That command line was already built with the
        // flag and has four arguments; the third is built afterwards and has three. The setting is
        // thus read once per item, not once per run.
        c_->setMoveOriginalToVault(false);
        backend_->release("w2");
        QVERIFY(finish(t));
        const auto calls = backend_->callArgs();
        QCOMPARE(calls[0].size(), 4);
        QCOMPARE(calls[0].last(), QString("--move-to-vault"));
        QCOMPARE(calls[1].size(), 4);
        QCOMPARE(calls[2], (QStringList{"wrap", items()[2].originalPath, "--json"}));
    }

    void bridgeWithoutTheScriptFailsEveryItem() {
        load(withHost(threeReady(), true));
        QVERIFY(QFile::remove(backend_->resourceDir() + "/kelvarine_cli.py"));
        run(c_->bridgeItems({items()[0], items()[1]}));
        const QString missing = "kelvarine_cli.py not found in app bundle";
        // A missing script does not end the run early: each item is tried and logged, and the
        // rescan fails as well.
        QCOMPARE(logLines(*c_), (QList<LogLine>{{"Failed to bridge Alpha: " + missing, true},
                                                {"Failed to bridge Beta: " + missing, true},
                                                {"Scan error: " + missing, true}}));
        // The failure of the rescan stays in the log; the banner keeps the result of the bridge
        // run, which is what the user asked for.
        QCOMPARE(c_->statusBanner(),
                 std::optional<QString>("Bridged 0, failed 2: Alpha: " + missing));
        QVERIFY(c_->bannerIsError());
    }

    void failedRescanInsideABridgeOnlyReachesTheLog() {
        load(withHost(threeReady(), true));
        // The wrap has no response listed and succeeds, so only the rescan fails. Its text is
        // logged as an error, but the banner must go on reporting the successful bridge.
        backend_->setScenario({{"scan", QJsonArray{response(1, "scan broke")}}});
        run(c_->bridgeItems({items()[0]}));
        QCOMPARE(logLines(*c_),
                 (QList<LogLine>{{"Bridged Alpha [VST2] -> KLX", false}, {"scan broke", true}}));
        QVERIFY(c_->statusBanner()->startsWith("Bridged 1 plugin(s)"));
        QVERIFY(!c_->bannerIsError());
    }

    // ---- restore ------------------------------------------------------------------------

    void restoreRunShowsProgressAndReports() {
        QJsonObject report = reportJson({pluginJson("a", "Alpha", "vst2", "bridged"),
                                         pluginJson("b", "Beta", "aufx", "bridged")});
        load(report);
        for (const auto& i : items()) {
            c_->toggleSelection(i);
        }
        backend_->setScenario(
            {{"unwrap", QJsonArray{gate("u1"), gate("u2")}}, {"scan", QJsonArray{gate("s")}}});
        auto t = c_->restoreItems(items());
        QVERIFY(backend_->waitAtGate("u1"));
        QCOMPARE(c_->progressTitle(), QString("Restoring 1 of 2: Alpha"));
        QCOMPARE(c_->progressValue(), 0.0);
        backend_->release("u1");
        QVERIFY(backend_->waitAtGate("u2"));
        QCOMPARE(c_->progressTitle(), QString("Restoring 2 of 2: Beta"));
        // One of two items is done when the second starts, hence 0.5.
        QCOMPARE(c_->progressValue(), 0.5);
        backend_->release("u2");
        QVERIFY(backend_->waitAtGate("s"));
        QCOMPARE(c_->progressValue(), 0.5); // not set to 1 before the rescan
        // The rescan is part of the operation, so the controller is busy and scanning at the same
        // time.
        QVERIFY(c_->isProcessing() && c_->isScanning());
        backend_->release("s");
        QVERIFY(finish(t));
        // Each unwrap names its item by the original path, which the back end uses to find it;
        // restoreAll sends the same command without --path.
        QCOMPARE(backend_->callArgs().mid(0, 2),
                 (QList<QStringList>{{"unwrap", "--path", items()[0].originalPath, "--json"},
                                     {"unwrap", "--path", items()[1].originalPath, "--json"}}));
        QCOMPARE(logLines(*c_),
                 (QList<LogLine>{{"Restored original Alpha [VST2]", false},
                                 {"Restored original Beta [AUFX]", false},
                                 {"Scanned 2 Intel plugin entries (2 ready, 0 bridged)", false}}));
        QCOMPARE(c_->statusBanner(),
                 std::optional<QString>("Restored 2 original Intel plugin(s) from Vault."));
        QVERIFY(!c_->bannerIsError());
        // Both items were restored and so left the selection.
        QVERIFY(c_->selectedIDs().isEmpty());
        QCOMPARE(c_->progressTitle(), QString());
        QCOMPARE(c_->progressValue(), 0.0);
    }

    void restoreFailureKeepsTheErrorTextAsReceived() {
        load(reportJson({pluginJson("a", "Alpha", "vst2", "bridged"),
                         pluginJson("b", "Beta", "vst3", "bridged")}));
        c_->toggleSelection(items()[0]);
        backend_->setScenario(
            {{"unwrap", QJsonArray{response(1, "Vault copy missing\n"), QJsonObject{}}}});
        run(c_->restoreItems(items()));
        // The text keeps its final newline here, whereas bridgeItems trims its reasons.
        QCOMPARE(logLines(*c_).mid(0, 2),
                 (QList<LogLine>{{"Failed restoring Alpha: Vault copy missing\n", true},
                                 {"Restored original Beta [VST3]", false}}));
        // The banner gives just the two counts and points to the log, without naming a plug-in or
        // a reason as a bridge run does.
        QCOMPARE(c_->statusBanner(),
                 std::optional<QString>("Restored 1, failed 1. See activity log."));
        QVERIFY(c_->bannerIsError());
        QCOMPARE(c_->selectedIDs(), (QSet<QString>{"a"}));
    }

    void restoreWithoutTheScriptCountsEveryFailure() {
        load(reportJson({pluginJson("a", "Alpha", "vst2", "bridged")}));
        QVERIFY(QFile::remove(backend_->resourceDir() + "/kelvarine_cli.py"));
        run(c_->restoreItems(items()));
        // The first line only is compared, since the rescan fails too and adds its own error after
        // it.
        QCOMPARE(
            logLines(*c_).first(),
            (LogLine{"Failed restoring Alpha: kelvarine_cli.py not found in app bundle", true}));
        QCOMPARE(c_->statusBanner(),
                 std::optional<QString>("Restored 0, failed 1. See activity log."));
    }

    void restoreAllWithNothingVaulted() {
        load(threeReady());
        c_->toggleSelection(items()[0]);
        // The command is run although no plug-in in the report is bridged: whether there is
        // anything to restore is left to the back end.
        backend_->setScenario({{"unwrap", QJsonArray{gate("u")}}});
        // The number of steps is unknown here, so the progress value must not change at all, not
        // even be set to 0 again. Only the title is used.
        QSignalSpy values(c_.get(), &BridgeController::progressValueChanged);
        auto t = c_->restoreAll();
        QVERIFY(backend_->waitAtGate("u"));
        QCOMPARE(c_->progressTitle(), "Restoring all Vaulted plugins" + kEllipsis);
        backend_->release("u");
        QVERIFY(finish(t));
        QCOMPARE(backend_->callArgs(),
                 (QList<QStringList>{{"unwrap", "--json"}, {"scan", "--format", "all", "--json"}}));
        // The whole selection is emptied on success, even though "a" was never bridged.
        QVERIFY(c_->selectedIDs().isEmpty());
        QCOMPARE(
            c_->statusBanner(),
            std::optional<QString>("Restored all Vaulted originals and removed shadow wrappers."));
        // The operation's own line is the newest, so it is written after the rescan has logged its
        // result.
        QCOMPARE(logLines(*c_).last(), (LogLine{"Restored all vaulted plugins", false}));
        QCOMPARE(values.count(), 0);
        QCOMPARE(c_->progressTitle(), QString());
    }

    void restoreAllFailures() {
        load(threeReady());
        c_->toggleSelection(items()[0]);
        backend_->setScenario({{"unwrap", QJsonArray{response(3, "locked\n")}}});
        run(c_->restoreAll());
        // The back end ran and failed with a status, so the folders may have changed in part; a
        // rescan follows all the same.
        QCOMPARE(commands(), (QStringList{"unwrap", "scan"}));
        QCOMPARE(c_->statusBanner(), std::optional<QString>("Restore all failed: locked\n"));
        QCOMPARE(c_->bannerText(), QString("Restore all failed: locked")); // shown on one line
        QVERIFY(c_->bannerIsError());
        QCOMPARE(logLines(*c_).size(), 1); // only the rescan's line
        QCOMPARE(c_->selectedIDs(), (QSet<QString>{"a"}));

        // Now the child cannot even be started. The message changes from "failed" to "error", and
        // as nothing can have changed there is no rescan.
        QVERIFY(QFile::remove(backend_->resourceDir() + "/kelvarine_cli.py"));
        c_->clearLogs();
        run(c_->restoreAll());
        QCOMPARE(c_->statusBanner(),
                 std::optional<QString>("Restore error: kelvarine_cli.py not found in app bundle"));
        QVERIFY(c_->logs().isEmpty()); // no rescan, no log line
        QVERIFY(!c_->isProcessing());
    }

    // A back end's very long standard error (about 50 MB): the banner shows a bounded first
    // part, the controller keeps the whole message, and the log holds it whole once.
    void longErrorsShowAFirstPart_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("scan") << "scan"
                              << "";
        QTest::newRow("restore all") << "unwrap"
                                     << "Restore all failed: ";
        QTest::newRow("rack install") << "install-rack"
                                      << "Rack install failed: ";
        QTest::newRow("rack removal") << "uninstall-rack"
                                      << "Rack removal failed: ";
        QTest::newRow("add folder") << "add-dir"
                                    << "Failed to add folder: ";
        QTest::newRow("remove folder") << "remove-dir"
                                       << "Failed to remove folder: ";
    }
    void longErrorsShowAFirstPart() {
        QFETCH(QString, command);
        QFETCH(QString, prefix);
        load(threeReady());
        const QString line = "Traceback (most recent call last): the back end said this again\n";
        // The line has 64 characters, so 52,428,800 / 64 gives 819,200 repeats. The scenario holds
        // the line once and the back end repeats it, which keeps the scenario file small.
        const int repeat = 50 * 1024 * 1024 / static_cast<int>(line.size());
        QJsonObject r = response(1, line);
        r["stderrRepeat"] = repeat;
        backend_->setScenario({{command, QJsonArray{r}}});
        // Only the add-dir row needs an answer from the chooser; the other operations never ask
        // it.
        chooser_.answer = "/extra";
        if (command == "scan") {
            run(c_->scan());
        } else if (command == "unwrap") {
            run(c_->restoreAll());
        } else if (command == "install-rack") {
            run(c_->installRackPlugins());
        } else if (command == "uninstall-rack") {
            run(c_->uninstallRackPlugins());
        } else if (command == "add-dir") {
            run(c_->pickAndAddCustomFolder());
        } else {
            run(c_->removeCustomFolder(CustomDirEntry{"/gone", "all"}));
        }
        const QString whole = prefix + line.repeated(repeat);
        QVERIFY(c_->statusBanner());
        QCOMPARE(c_->statusBanner()->size(), whole.size());
        // The sizes are compared first and the texts with a plain ==, because QCOMPARE would try
        // to print two texts of 50 MB if they differed.
        QVERIFY(*c_->statusBanner() == whole);
        QVERIFY(c_->bannerIsError());
        const QString shown = c_->bannerText();
        // The extra character is the ellipsis that marks the cut. Without it the shown text must
        // be an exact beginning of the whole message.
        QVERIFY2(shown.size() <= kMaxBannerCharacters + 1,
                 qPrintable(QString::number(shown.size())));
        QVERIFY(shown.endsWith(QChar(0x2026)));
        QVERIFY(whole.startsWith(shown.chopped(1)));
        qsizetype holding = 0;
        for (const auto& entry : c_->logs()) {
            holding += entry.message == whole ? 1 : 0;
        }
        // Exactly one entry is required of every operation. restoreAll, uninstallRackPlugins and
        // removeCustomFolder write no log line for a short failure, but here the banner shows only
        // a part, so the whole text has to be found in the log. The operations that log their
        // failures anyway must not add it twice.
        QCOMPARE(holding, 1);
    }

    // ---- rack ---------------------------------------------------------------------------

    void rackInstall() {
        load(threeReady());
        backend_->setScenario({{"install-rack", QJsonArray{gate("r")}}});
        auto t = c_->installRackPlugins();
        QVERIFY(backend_->waitAtGate("r"));
        QCOMPARE(c_->progressTitle(),
                 "Installing Kelvarine.vst, Kelvarine FX.vst & Kelvarine.component" + kEllipsis);
        QVERIFY(c_->isProcessing());
        backend_->release("r");
        QVERIFY(finish(t));
        QCOMPARE(backend_->callArgs(), (QList<QStringList>{{"install-rack", "--json"},
                                                           {"scan", "--format", "all", "--json"}}));
        // The flag comes from the report of the rescan, which shows that the rack status is read
        // again and not assumed from the success of the command.
        QVERIFY(c_->rackStatus().rackAuInstalled);
        QCOMPARE(c_->statusBanner(),
                 std::optional<QString>("Installed Kelvarine Rack VST2 & Audio Unit plugins. "
                                        "Rescan plug-ins inside your DAW."));
        // Written after the rescan, and therefore the newest line.
        QCOMPARE(
            logLines(*c_).last(),
            (LogLine{"Installed Kelvarine.vst, Kelvarine FX.vst, and Kelvarine.component", false}));
        QVERIFY(!c_->isProcessing());
        QCOMPARE(c_->progressTitle(), QString());
    }

    void rackInstallSucceedsEvenWhenItsRescanFails() {
        load(threeReady());
        backend_->setScenario({{"scan", QJsonArray{response(1, "")}}});
        run(c_->installRackPlugins());
        // The failed rescan comes before the line about the installation. It remains a log entry,
        // and the banner reports the installation, which did succeed.
        QCOMPARE(logLines(*c_).first(), (LogLine{"CLI scan failed", true}));
        QVERIFY(c_->statusBanner()->startsWith("Installed Kelvarine Rack"));
        QVERIFY(!c_->bannerIsError());
    }

    void rackFailures() {
        load(threeReady());
        backend_->setScenario({{"install-rack", QJsonArray{response(1, "no template\n")}},
                               {"uninstall-rack", QJsonArray{response(1, "busy\n")}}});
        run(c_->installRackPlugins());
        QCOMPARE(c_->statusBanner(), std::optional<QString>("Rack install failed: no template\n"));
        QVERIFY(c_->bannerIsError());
        // A failed installation is logged as well as shown in the banner; a failed removal, below,
        // is shown in the banner only.
        QCOMPARE(logLines(*c_).last(), (LogLine{"Rack install failed: no template\n", true}));
        c_->clearLogs();
        run(c_->uninstallRackPlugins());
        QCOMPARE(c_->statusBanner(), std::optional<QString>("Rack removal failed: busy\n"));
        QCOMPARE(logLines(*c_).size(), 1); // the rescan's line only
        // Clearing the log does not clear the recorded calls, so all four commands are listed.
        // Both failures are followed by a rescan.
        QCOMPARE(commands(), (QStringList{"install-rack", "scan", "uninstall-rack", "scan"}));

        // Without the script neither operation rescans or logs; the banner says "error" where a
        // bad status gave "failed".
        QVERIFY(QFile::remove(backend_->resourceDir() + "/kelvarine_cli.py"));
        c_->clearLogs();
        run(c_->installRackPlugins());
        QCOMPARE(
            c_->statusBanner(),
            std::optional<QString>("Rack install error: kelvarine_cli.py not found in app bundle"));
        run(c_->uninstallRackPlugins());
        QCOMPARE(
            c_->statusBanner(),
            std::optional<QString>("Rack removal error: kelvarine_cli.py not found in app bundle"));
        QVERIFY(c_->logs().isEmpty());
    }

    void rackRemoval() {
        load(threeReady());
        backend_->setScenario({{"uninstall-rack", QJsonArray{gate("r")}}});
        auto t = c_->uninstallRackPlugins();
        QVERIFY(backend_->waitAtGate("r"));
        QCOMPARE(c_->progressTitle(), "Removing Kelvarine Rack plugins" + kEllipsis);
        backend_->release("r");
        QVERIFY(finish(t));
        QCOMPARE(c_->statusBanner(),
                 std::optional<QString>("Removed Kelvarine Rack VST2 & Audio Unit plugins."));
        // As with the installation, the rescan logs first and this line comes last.
        QCOMPARE(logLines(*c_).last(), (LogLine{"Removed Kelvarine Rack plugins", false}));
    }

    // ---- folders and reveal -------------------------------------------------------------

    void cancelledChooserRunsNothing() {
        load(threeReady());
        // No answer is what a cancelled dialog returns. The chooser is still shown once, and
        // nothing after it may leave a trace in the calls, the banner or the log.
        chooser_.answer = std::nullopt;
        run(c_->pickAndAddCustomFolder());
        QCOMPARE(chooser_.shown, 1);
        QCOMPARE(chooser_.lastOptions.title,
                 QString("Select Custom VST2 / VST3 / Audio Unit Folder"));
        QCOMPARE(chooser_.lastOptions.confirmLabel, QString("Add Location"));
        // The dialog has to offer existing folders only, one at a time, without files and without
        // a button to create a new one.
        QVERIFY(!chooser_.lastOptions.canChooseFiles);
        QVERIFY(chooser_.lastOptions.canChooseDirectories);
        QVERIFY(!chooser_.lastOptions.allowsMultipleSelection);
        QVERIFY(!chooser_.lastOptions.canCreateDirectories);
        QVERIFY(backend_->calls().isEmpty());
        QVERIFY(!c_->statusBanner());
        QVERIFY(c_->logs().isEmpty());
    }

    void addFolder_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("tag");
        // The tag is the format in capitals as the log shows it, while the command line gets the
        // format as it is.
        QTest::newRow("all") << "all"
                             << "ALL";
        QTest::newRow("vst2") << "vst2"
                              << "VST2";
        QTest::newRow("au") << "au"
                            << "AU";
        QTest::newRow("vst3") << "vst3"
                              << "VST3";
    }
    void addFolder() {
        QFETCH(QString, format);
        QFETCH(QString, tag);
        load(threeReady());
        chooser_.answer = "/Volumes/Studio Drive/Plug Ins";
        run(c_->pickAndAddCustomFolder(format));
        QCOMPARE(backend_->callArgs(),
                 (QList<QStringList>{
                     {"add-dir", "/Volumes/Studio Drive/Plug Ins", "--format", format, "--json"},
                     {"scan", "--format", "all", "--json"}}));
        // The line about the folder is the oldest here: it is written before the rescan, the other
        // way round from the rack operations.
        QCOMPARE(logLines(*c_).first(),
                 (LogLine{"Added custom [" + tag + "] location: /Volumes/Studio Drive/Plug Ins",
                          false}));
        QCOMPARE(c_->statusBanner(),
                 std::optional<QString>(
                     "Added custom folder and re-scanned: /Volumes/Studio Drive/Plug Ins"));
        // The new entry comes back through the rescan's report, since the fake back end remembers
        // what add-dir added.
        QCOMPARE(c_->customDirs().size(), 1);
        QCOMPARE(c_->customDirs()[0].format, format);
    }

    void addFolderFailures() {
        load(threeReady());
        chooser_.answer = "/x";
        backend_->setScenario({{"add-dir", QJsonArray{response(1, "not a folder\n")}}});
        run(c_->pickAndAddCustomFolder());
        QCOMPARE(c_->statusBanner(),
                 std::optional<QString>("Failed to add folder: not a folder\n"));
        QVERIFY(c_->bannerIsError());
        // Logged too: the page the add was made on may show no banner.
        QCOMPARE(logLines(*c_), (QList<LogLine>{{"Failed to add folder: not a folder\n", true}}));
        // A folder that was not added changes nothing, so no scan follows, unlike a failed rack or
        // restore-all command.
        QCOMPARE(commands(), (QStringList{"add-dir"}));

        c_->clearLogs();
        QVERIFY(QFile::remove(backend_->resourceDir() + "/kelvarine_cli.py"));
        run(c_->pickAndAddCustomFolder());
        QCOMPARE(
            c_->statusBanner(),
            std::optional<QString>("Add folder error: kelvarine_cli.py not found in app bundle"));
        QCOMPARE(
            logLines(*c_),
            (QList<LogLine>{{"Add folder error: kelvarine_cli.py not found in app bundle", true}}));
    }

    // A folder listed already (same path, same format) is not added again, and the banner
    // says so; no rescan.
    void addFolderListedAlready() {
        QJsonObject report = threeReady();
        report["customDirs"] =
            QJsonArray{QJsonObject{{"path", "/Volumes/Studio"}, {"format", "all"}}};
        // load scans this report, so the controller and the back end both know the folder before
        // the test adds it again.
        load(report);
        chooser_.answer = "/Volumes/Studio";
        run(c_->pickAndAddCustomFolder("all"));
        // The command is still run; only the rescan is left out, because the list of folders has
        // not changed.
        QCOMPARE(commands(), (QStringList{"add-dir"}));
        QCOMPARE(
            logLines(*c_),
            (QList<LogLine>{{"Custom [ALL] location already listed: /Volumes/Studio", false}}));
        QCOMPARE(c_->statusBanner(),
                 std::optional<QString>(
                     "Already listed as a custom folder, nothing added: /Volumes/Studio"));
        QVERIFY(!c_->bannerIsError());
        QCOMPARE(c_->customDirs().size(), 1);

        // Another format for the same folder is a new entry.
        run(c_->pickAndAddCustomFolder("vst2"));
        QCOMPARE(c_->statusBanner(),
                 std::optional<QString>("Added custom folder and re-scanned: /Volumes/Studio"));
        QCOMPARE(c_->customDirs().size(), 2);
    }

    // An add whose rescan could not read everything, or failed, says so in its banner as an
    // error, which the next scan that sees everything takes away.
    void addFolderWhoseRescanMissedSomething_data() {
        QTest::addColumn<QJsonObject>("scanResponse");
        QTest::addColumn<bool>("unreadable");
        QTest::addColumn<QString>("banner");
        QTest::newRow("the folder cannot be read")
            << QJsonObject{} << true
            << "Added custom folder /Volumes/Locked, but the re-scan is incomplete: could not "
               "read a folder, whose plug-ins are not listed: /Volumes/Locked (Permission "
               "denied). See the activity log.";
        // The error text ends in a newline that the banner does not show.
        QTest::newRow("the rescan fails")
            << response(1, "the scan broke\n") << false
            << "Added custom folder /Volumes/Locked, but the re-scan failed: the scan broke";
    }
    void addFolderWhoseRescanMissedSomething() {
        QFETCH(QJsonObject, scanResponse);
        QFETCH(bool, unreadable);
        QFETCH(QString, banner);
        load(threeReady());
        QJsonObject report = threeReady();
        if (unreadable) {
            report["unreadableFolders"] = QJsonArray{
                QJsonObject{{"path", "/Volumes/Locked"}, {"reason", "Permission denied"}}};
            report["unreadableFolderCount"] = 1;
        }
        backend_->setInventory(report);
        // The second, empty response is for the scan at the end of the test. With only one listed,
        // the failing response would be used for that scan too.
        backend_->setScenario({{"scan", QJsonArray{scanResponse, QJsonObject{}}}});
        chooser_.answer = "/Volumes/Locked";
        run(c_->pickAndAddCustomFolder());
        QCOMPARE(commands(), (QStringList{"add-dir", "scan"}));
        QCOMPARE(logLines(*c_).first(),
                 (LogLine{"Added custom [ALL] location: /Volumes/Locked", false}));
        // The folder was added, so the banner says so first and then what went wrong with the
        // scan, and it counts as an error for that second part.
        QCOMPARE(c_->statusBanner(), std::optional<QString>(banner));
        QVERIFY(c_->bannerIsError());

        backend_->setInventory(threeReady());
        run(c_->scan());
        // The add operation set this banner, yet the next complete scan removes it, because what
        // it complains about is the scan. A banner about the operation alone would have stayed.
        QCOMPARE(c_->statusBanner(), std::nullopt);
    }

    // The paths in a banner's reason, which a view shortens before the reason: a host's
    // reason names the plug-in's path twice.
    void bannerPathsInTheShownBanner() {
        load(withHost(threeReady(), true));
        const QString path = items()[1].originalPath;
        QVERIFY(path.startsWith('/'));
        // Holds the path twice: once by itself and once as the beginning of a longer path inside
        // the bundle. Each occurrence must get its own span with its own end.
        const QString reason = "KelvarineHost cannot read " + path + ": dlopen failed: " + path +
                               "/Contents/MacOS/Beta: cannot open shared object file";
        backend_->setScenario({{"wrap", QJsonArray{response(1, reason + "\n")}}});
        run(c_->bridgeItems({items()[1]}));
        const QString shown = c_->bannerText();
        QCOMPARE(shown, "Bridged 0, failed 1: Beta: " + reason);
        const QVariantList spans = c_->bannerPathSpans();
        // The list is flat, with a start and a length for each path, so two paths make four
        // numbers.
        QCOMPARE(spans.size(), 4);
        QCOMPARE(shown.mid(spans[0].toInt(), spans[1].toInt()), path);
        QCOMPARE(shown.mid(spans[2].toInt(), spans[3].toInt()), path + "/Contents/MacOS/Beta");
        c_->setBanner("Restored 1 original Intel plugin(s) from Vault.", false);
        // The spans belong to the banner that is shown, so a new banner without paths must leave
        // none of the old ones.
        QVERIFY(c_->bannerPathSpans().isEmpty());
    }

    // Where paths lie in a message, and where they end.
    void pathSpansInText_data() {
        QTest::addColumn<QString>("text");
        // Paths the caller already knows. They allow a name with spaces to be taken whole where
        // the text alone does not show its end.
        QTest::addColumn<QStringList>("known");
        QTest::addColumn<QStringList>("paths");
        const QStringList none;
        QTest::newRow("none") << "Restored 1 original Intel plugin(s) from Vault." << none << none;
        // A slash starts a path only at the beginning of a word: neither the one standing alone
        // between spaces nor the one in "and/or" does.
        QTest::newRow("a slash inside words") << "VST2 / AU / VST3 and and/or" << none << none;
        // The space in "/a b/c.vst" belongs to the path because another slash follows in the same
        // run; the colon ends it.
        QTest::newRow("colon and the end")
            << "cannot read /a b/c.vst: gone /d/e" << none << QStringList{"/a b/c.vst", "/d/e"};
        QTest::newRow("one name") << "gone: /tmp" << none << QStringList{"/tmp"};
        QTest::newRow("a full stop, brackets and a semicolon")
            << "added /x/y. See (/p q/r) and [/s]; /t/u; ok" << none
            << QStringList{"/x/y", "/p q/r", "/s", "/t/u"};
        // The full stop ends the sentence and is left out, while the one inside "c.vst" above
        // belongs to the name.
        QTest::newRow("a path that ends the sentence")
            << "Removed custom folder: /a/b." << none << QStringList{"/a/b"};
        QTest::newRow("followed by a bracket") << "could not read /Volumes/X (Input/output error)"
                                               << none << QStringList{"/Volumes/X"};
        QTest::newRow("words after a path")
            << "Permission denied: /Library/Audio/Plug-Ins/VST and more words of the reason" << none
            << QStringList{"/Library/Audio/Plug-Ins/VST"};
        // Nothing tells where a last name with spaces ends when the path is not known, so the span
        // stops at the first space and covers "/P/My" only.
        QTest::newRow("a last name with spaces, unknown")
            << "cannot read /P/My Synth.vst is not here" << none << QStringList{"/P/My"};
        // Of the two known paths that fit, the longer one has to win, or the span would stop short
        // at the space. The executable inside the bundle has a space in its name too and is taken
        // up to the colon.
        QTest::newRow("a known path and its bundle's executable")
            << "cannot read /P/My Synth.vst: dlopen: /P/My Synth.vst/Contents/MacOS/My Synth: "
               "gone; "
               "/P/My Synth.vst is kept"
            << QStringList{"/P", "/P/My Synth.vst"}
            << QStringList{"/P/My Synth.vst", "/P/My Synth.vst/Contents/MacOS/My Synth",
                           "/P/My Synth.vst"};
    }
    void pathSpansInText() {
        QFETCH(QString, text);
        QFETCH(QStringList, known);
        QFETCH(QStringList, paths);
        QStringList found;
        // Comparing the cut-out texts in order checks the start, the length and the sequence of
        // the spans, and a path that occurs twice must be found twice.
        for (const TextSpan& span : pathSpans(text, known)) {
            found.append(text.mid(span.start, span.length));
        }
        QCOMPARE(found, paths);
    }

    void removeFolder() {
        QJsonObject report = threeReady();
        report["customDirs"] = QJsonArray{QJsonObject{{"path", "/a b"}, {"format", "au"}}};
        load(report);
        run(c_->removeCustomFolder(c_->customDirs()[0]));
        // The format is sent along with the path because the same folder can be listed once for
        // each format.
        QCOMPARE(backend_->callArgs().first(),
                 (QStringList{"remove-dir", "/a b", "--format", "au", "--json"}));
        QCOMPARE(logLines(*c_).first(), (LogLine{"Removed custom location: /a b", false}));
        QCOMPARE(c_->statusBanner(), std::optional<QString>("Removed custom folder: /a b"));
        QVERIFY(c_->customDirs().isEmpty());

        backend_->setScenario({{"remove-dir", QJsonArray{response(4, "not listed")}}});
        c_->clearLogs();
        run(c_->removeCustomFolder(CustomDirEntry{"/gone", "all"}));
        QCOMPARE(c_->statusBanner(), std::optional<QString>("Failed to remove folder: not listed"));
        // Neither a failure line nor a rescan's summary: a failed removal appears in the banner
        // alone, while a failed add is logged too.
        QVERIFY(c_->logs().isEmpty());

        QVERIFY(QFile::remove(backend_->resourceDir() + "/kelvarine_cli.py"));
        run(c_->removeCustomFolder(CustomDirEntry{"/gone", "all"}));
        QCOMPARE(c_->statusBanner(),
                 std::optional<QString>(
                     "Remove folder error: kelvarine_cli.py not found in app bundle"));
    }

    void folderOperationDuringAScanGetsNoRescanOfItsOwn() {
        load(threeReady());
        // Holds a scan open so that the folder operation falls in the middle of it. Adding a
        // folder is allowed then; only another scan is refused.
        backend_->setScenario({{"scan", QJsonArray{gate("s")}}});
        auto scan = c_->scan();
        QVERIFY(backend_->waitAtGate("s"));
        chooser_.answer = "/extra";
        auto add = c_->pickAndAddCustomFolder("vst3");
        QVERIFY(finish(add));
        // The banner speaks of a re-scan although the operation's own request was ignored because
        // one was already running.
        QCOMPARE(c_->statusBanner(),
                 std::optional<QString>("Added custom folder and re-scanned: /extra"));
        backend_->release("s");
        QVERIFY(finish(scan));
        // There is one scan, the one started first, and it is not repeated once it ends.
        QCOMPARE(commands(), (QStringList{"scan", "add-dir"}));
    }

    void revealShowsOnlyExistingPaths() {
        const QString existing = backend_->resourceDir() + "/kelvarine_cli.py";
        // An empty path and one that does not exist are dropped without a word: the revealer is
        // not asked and nothing is logged.
        c_->revealInFinder("");
        c_->revealInFinder(backend_->root() + "/deleted.vst");
        c_->revealInFinder(existing);
        QCOMPARE(revealer_.revealed, (QStringList{existing}));
        QVERIFY(c_->logs().isEmpty());
    }

    void revealThatNothingTookIsReported() {
        const QString existing = backend_->resourceDir() + "/kelvarine_cli.py";
        revealer_.failure = "no session bus to reach a file manager";
        c_->revealInFinder(existing);
        // revealInFinder hands back no task to wait for, so the count of running tasks shows when
        // the failure has been reported.
        QVERIFY(waitUntil([&] { return c_->runningTasks() == 0; }));
        const QString message =
            "Could not show " + existing + ": no session bus to reach a file manager";
        QCOMPARE(logLines(*c_), (QList<LogLine>{{message, true}}));
        QCOMPARE(c_->statusBanner(), std::optional<QString>(message));
        QVERIFY(c_->bannerIsError());
    }

    // ---- tasks started by the views ---------------------------------------------------

    void startedTasksRunToTheirEnd() {
        load(withHost(threeReady(), true));
        c_->toggleSelection(items()[0]);
        c_->toggleSelection(items()[1]);
        // The start methods return nothing, unlike bridgeItems and the others, so each step waits
        // until no task is running before it looks at the result.
        c_->startBridgeSelected();
        QVERIFY(waitUntil([&] { return c_->runningTasks() == 0; }));
        QCOMPARE(commands(), (QStringList{"wrap", "wrap", "scan"}));
        QCOMPARE(c_->bridgedCount(), 2);
        // Bridging emptied the selection, so this selects Alpha alone; restoring it takes the
        // bridged count from 2 to 1. Beta is then restored by its id, which leaves 0.
        c_->toggleSelection(c_->plugins()[0]);
        c_->startRestoreSelected();
        QVERIFY(waitUntil([&] { return c_->runningTasks() == 0; }));
        QCOMPARE(c_->bridgedCount(), 1);
        c_->startRestore("b");
        QVERIFY(waitUntil([&] { return c_->runningTasks() == 0; }));
        QCOMPARE(c_->bridgedCount(), 0);
    }

    void controllerGoesAwayDuringAnOperation() {
        load(withHost(threeReady(), true));
        backend_->setScenario({{"wrap", QJsonArray{gate("w", QJsonObject{{"touch", "wrapped"}})}}});
        c_->startBridge("a");
        QVERIFY(backend_->waitAtGate("w"));
        // Destroyed while its child waits at the gate, so nothing of the operation may run
        // afterwards. cleanup resets the empty pointer once more, which does nothing.
        c_.reset(); // the operation is dropped; its child is not killed
        backend_->release("w");
        QVERIFY(waitUntil([&] { return backend_->exists("wrapped"); }));
        // Waiting for the child to end keeps cleanup from removing the back end's folder under it,
        // and keeps the static count at 0 for the next test.
        QVERIFY(waitUntil([] { return BackendRunner::runningChildren() == 0; }));
        // The rescan that normally follows a wrap is missing, which shows that the operation ended
        // with its controller.
        QCOMPARE(commands(), (QStringList{"wrap"}));
    }
};

// Runs with an event loop but without a GUI; the chooser and the revealer are replaced, so no
// window is needed.
QTEST_GUILESS_MAIN(ControllerOperationsTest)
#include "controller_operations_test.moc"
