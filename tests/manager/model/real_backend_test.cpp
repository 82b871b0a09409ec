// BridgeController over the real back end (the built manager bundle's kelvarine_cli.py and
// Runtime folder) in a temporary tree holding the test fixtures: the real scan report
// decodes in the C++ decoder, every operation reports what the real back end did, and a
// bridged plug-in plays in the stand-in DAW through the wrapper the back end built.
#include "manager/model/bridge_controller.h"
#include "manager/model/scan_report_decoder.h"
#include "tests/daw/vst2_daw_plugin.h"
#include "tests/fixtures/vst2/fixture_ids.h"
#include "tests/manager/support/fake_backend.h"
#include "tests/manager/support/real_backend_tree.h"
#include "tests/support/main_queue_wait.h"
#include "tests/support/process_watch.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace kelvarine;
using namespace kelvarine::test;

namespace {

// Takes the place of the folder dialog: it ignores the options and returns whatever `answer`
// holds, so a test decides which folder was picked. The controller gets only a pointer to it, so
// it has to stay alive for as long as a call may still ask for a folder.
class ScriptedChooser : public FolderChooser {
public:
    std::optional<QString> answer;
    Task<std::optional<QString>> chooseFolder(FolderChooserOptions) override { co_return answer; }
};

// Drives a controller task to its end before the test reads the controller's state. A QVERIFY that
// fails here returns from this helper only: the test is marked as failed, but the caller's next
// lines still run.
void run(Task<void> t) {
    QVERIFY(finish(t, 120000));
}

// Finds the first item whose original path is exactly the same string, or returns null. The result
// points into the controller's own list, so look the item up again or copy it when an operation
// that rescans comes in between.
const IntelPluginItem* byPath(const BridgeController& c, const QString& path) {
    for (const auto& item : c.plugins()) {
        if (item.originalPath == path) {
            return &item;
        }
    }
    return nullptr;
}

// What a DAW does with the bridged gain fixture: loads the wrapper bundle at `wrapper`, inserts
// it (which starts the host: `host`, running the plug-in at `target`), sets the gain to 1.5 and
// plays a ramp through it, then removes it and waits for the host to quit.
void playTheBridgedGain(const QString& wrapper, const QString& host, const QString& target) {
    namespace fx = fixtures::vst2;
    std::string error;
    // A null plug-in is the sign of failure, and `error` then carries the reason that the next
    // check prints.
    auto daw = daw::Vst2DawPlugin::load(wrapper.toStdString(), error);
    QVERIFY2(daw, error.c_str());
    QCOMPARE(daw->effect()->uniqueID, fx::kGainUniqueId);
    QCOMPARE(daw->effect()->numInputs, fx::kGainInputs);
    daw->open(48000, 256);
    // Opening the plug-in has started the host by now, so one child process is expected. A host
    // left over from earlier would make it two, and hosts[0] could then be the wrong one.
    const std::vector<pid_t> hosts = hostChildren();
    QCOMPARE(hosts.size(), size_t(1));
    const std::vector<std::string> args = commandLineOf(hosts[0]);
    // Guards the two index accesses below: args[6] exists only when there are at least seven
    // arguments.
    QVERIFY(args.size() > 6);
    QCOMPARE(QString::fromStdString(args[0]), host);
    QCOMPARE(QString::fromStdString(args[6]), target);
    QCOMPARE(QString::fromStdString(daw->text(effGetEffectName, kVstMaxEffectNameLen)),
             QString(fx::kGainEffectName));

    // VST 2 parameters are normalised to 0..1, so the gain is set as the position 0.75 and not as
    // the factor itself.
    daw->effect()->setParameter(daw->effect(), fx::kGainParamGain, 0.75f); // factor 1.5
    constexpr VstInt32 kFrames = 256;
    daw->layOutBuffers(kFrames);
    for (auto& channel : daw->inputs) {
        for (VstInt32 i = 0; i < kFrames; ++i) {
            // The ramp repeats four times in 256 frames, from -0.5 at i = 0 to 0.484375 at i = 63.
            // Its values are multiples of 1/64, which a float holds exactly even after multiplying
            // by 1.5, so the output can be compared with == and no tolerance.
            channel[size_t(i)] = float(i % 64) / 64.0f - 0.5f;
        }
    }
    for (auto& channel : daw->outputs) {
        // No expected sample is larger than 0.75 in magnitude, so a 9.0 that survives process()
        // shows a sample that was not written.
        std::fill(channel.begin(), channel.end(), 9.0f);
    }
    daw->process(kFrames);
    for (size_t c = 0; c < daw->outputs.size(); ++c) {
        for (size_t i = 0; i < size_t(kFrames); ++i) {
            const float want = daw->inputs[c][i] * 1.5f;
            QVERIFY2(daw->outputs[c][i] == want,
                     qPrintable(QString("channel %1 sample %2: %3, not %4")
                                    .arg(c)
                                    .arg(i)
                                    .arg(daw->outputs[c][i])
                                    .arg(want)));
        }
    }
    daw->close();
    // The host is a separate process and may outlive close() for a moment, so its exit is waited
    // for and not checked once.
    QVERIFY(test::drainUntil([] { return hostChildren().empty(); }));
}

} // namespace

// Each test function gets its own tree and controller from init(), so bridged plug-ins, installed
// runtimes and custom folders do not carry over from one test to the next.
class RealBackendTest : public QObject {
    Q_OBJECT

    std::unique_ptr<RealBackendTree> tree_;
    std::unique_ptr<BridgeController> c_;

private slots:
    // Qt Test calls this before every test function and does not run the function when a check
    // here fails, so the tests can use tree_ and c_ without null checks.
    void init() {
        tree_ = std::make_unique<RealBackendTree>();
        QVERIFY2(tree_->isValid(), "the fixtures and the manager bundle are built");
        c_ = std::make_unique<BridgeController>(BackendRunner(tree_->locations()));
    }
    void cleanup() {
        // The controller goes before the tree, because its runner was built from the tree's
        // locations.
        c_.reset();
        tree_.reset();
    }

    void scanReportDecodesInTheDecoder() {
        BackendRunner runner(tree_->locations());
        auto t = runner.run({"scan", "--format", "all", "--json"});
        QVERIFY(finish(t, 120000));
        const CliOutcome out = t.result();
        // Has to come before out.result is dereferenced, as the process may not have run at all.
        QVERIFY(out.ran());
        QCOMPARE(out.result->exitCode, 0);
        const ScanDecodeResult r = decodeScanReport(out.result->standardOutput.toUtf8());
        QVERIFY2(r.response, qPrintable(r.error));
        QCOMPARE(r.response->plugins.size(), 3);
        // Three plug-ins with three different formats means exactly one of each, and three
        // different ids means that no two items share one.
        QSet<QString> formats, ids;
        for (const auto& item : r.response->plugins) {
            formats.insert(item.format);
            ids.insert(item.id);
            QCOMPARE(item.status, PluginStatusKind::ready);
            QVERIFY(item.originalPath.startsWith(tree_->root()));
            // Nothing is bridged in a fresh tree, so neither a wrapper nor a Vault entry may be
            // reported.
            QVERIFY(item.wrapperPath.isEmpty() && item.vaultPath.isEmpty());
            QVERIFY(!item.name.isEmpty());
        }
        QCOMPARE(formats, (QSet<QString>{"vst2", "vst3", "au"}));
        QCOMPARE(ids.size(), 3);
        QVERIFY(!r.response->rackStatus.hostAppInstalled);
        // The report says where the host would go even while it is not installed.
        QVERIFY(r.response->rackStatus.hostAppPath.startsWith(tree_->home()));
        QVERIFY(r.response->paths.vst2.startsWith(tree_->root()));
        QCOMPARE(r.response->vaultCount, 0);
        QVERIFY(r.response->customDirs.isEmpty());
    }

    void scanThroughTheController() {
        run(c_->scan());
        QCOMPARE(c_->plugins().size(), 3);
        QCOMPARE(c_->logs().first().message,
                 QString("Scanned 3 Intel plugin entries (3 ready, 0 bridged)"));
        QVERIFY(!c_->statusBanner());
        // The same ids on the next scan: a selection survives a rescan.
        c_->toggleSelection(c_->plugins()[0]);
        run(c_->scan());
        QCOMPARE(c_->selectedIDs().size(), 1);
    }

    void bridgeAVst2PluginWithTheVaultAndRestoreIt() {
        run(c_->scan());
        const IntelPluginItem* vst2 = byPath(*c_, tree_->vst2Path());
        QVERIFY(vst2);
        // A copy, because `vst2` points into the controller's list and bridging may replace that
        // list. The name is still needed afterwards for the expected messages.
        const IntelPluginItem item = *vst2;
        const auto original = RealBackendTree::digest(tree_->vst2Path());
        // An empty digest would also equal another empty one, and the later comparisons would then
        // prove nothing.
        QVERIFY(!original.isEmpty());
        // The Vault has to be on by default here: the checks on vaultPath and the restore below
        // depend on the original being moved there.
        QVERIFY(c_->moveOriginalToVault());
        run(c_->bridgeItems({item}));
        // The host runtime was missing: the run installed it first.
        QVERIFY(c_->rackStatus().hostAppInstalled);
        QVERIFY(QFile::exists(c_->rackStatus().hostAppPath + "/Contents/MacOS/KelvarineHost"));
        if (!tree_->hasTemplate("KelvarineVst2Wrapper.vst")) {
            // Without the wrapper template the back end refuses and the original stays.
            QVERIFY(c_->bannerIsError());
            QVERIFY2(c_->statusBanner()->startsWith("Bridged 0, failed 1: " + item.name + ": "),
                     qPrintable(*c_->statusBanner()));
            QVERIFY(c_->statusBanner()->contains("KelvarineVst2Wrapper.vst"));
            // 18 is the 17 characters of "Failed to bridge " plus the colon, so the comparison
            // covers the prefix and the name but leaves out the reason that follows.
            QCOMPARE(c_->logs()[1].message.left(18 + item.name.size()),
                     "Failed to bridge " + item.name + ":");
            QCOMPARE(RealBackendTree::digest(tree_->vst2Path()), original);
            QCOMPARE(byPath(*c_, tree_->vst2Path())->status, PluginStatusKind::ready);
            QSKIP("the build has no VST 2 wrapper template yet: bridging refused as expected");
        }
        QVERIFY2(!c_->bannerIsError(), qPrintable(c_->statusBanner().value_or("")));
        const IntelPluginItem* bridged = byPath(*c_, tree_->vst2Path());
        QVERIFY(bridged);
        QCOMPARE(bridged->status, PluginStatusKind::bridged);
        QVERIFY(!bridged->vaultPath.isEmpty());
        QVERIFY(QFile::exists(bridged->vaultPath));
        QCOMPARE(RealBackendTree::digest(bridged->vaultPath), original);

        // The wrapper in the original's place plays the original through the installed host.
        QCOMPARE(bridged->wrapperPath, tree_->vst2Path());
        playTheBridgedGain(bridged->wrapperPath,
                           c_->rackStatus().hostAppPath + "/Contents/MacOS/KelvarineHost",
                           bridged->vaultPath);
        // A failed check inside playTheBridgedGain() leaves only that helper, so the test has to
        // stop itself here before it goes on to restore.
        if (QTest::currentTestFailed()) {
            return;
        }

        run(c_->restoreItems({*bridged}));
        QVERIFY2(!c_->bannerIsError(), qPrintable(c_->statusBanner().value_or("")));
        QCOMPARE(*c_->statusBanner(), QString("Restored 1 original Intel plugin(s) from Vault."));
        QCOMPARE(byPath(*c_, tree_->vst2Path())->status, PluginStatusKind::ready);
        // The round trip has to give back the same content, not merely something at the same path.
        QCOMPARE(RealBackendTree::digest(tree_->vst2Path()), original);
    }

    void vaultedLoneSharedObjectShowsWhereItsWrapperIs() {
        // A Linux VST 2 plug-in shipped as a lone .so: the gain fixture's executable.
        const QString lone = QDir(tree_->vst2Path()).filePath("../LoneGain.so");
        QVERIFY(QFile::copy(tree_->vst2Path() + "/Contents/MacOS/KLGainVst2", lone));
        // `lone` still contains "..", while byPath() compares plain strings, so the path is
        // cleaned to the form in which the scan reports it.
        const QString loneClean = QDir::cleanPath(lone);
        run(c_->scan());
        const IntelPluginItem* ready = byPath(*c_, loneClean);
        QVERIFY(ready);
        QCOMPARE(ready->shownPath(), loneClean);
        if (!tree_->hasTemplate("KelvarineVst2Wrapper.vst")) {
            QSKIP("the build has no VST 2 wrapper template");
        }
        run(c_->bridgeItems({*ready}));
        QVERIFY2(!c_->bannerIsError(), qPrintable(c_->statusBanner().value_or("")));
        const IntelPluginItem* bridged = byPath(*c_, loneClean);
        QVERIFY(bridged);
        QCOMPARE(bridged->status, PluginStatusKind::bridged);
        // The .so has moved away and its wrapper has a different name, LoneGain.vst. For the
        // bundle above, the wrapper took over the original's path, so only this case tells
        // originalPath and wrapperPath apart.
        QVERIFY(!QFile::exists(bridged->originalPath)); // its home, where a restore puts it
        const QString wrapper =
            QDir::cleanPath(QDir(tree_->vst2Path()).filePath("../LoneGain.vst"));
        QCOMPARE(bridged->wrapperPath, wrapper);
        QCOMPARE(bridged->shownPath(), wrapper);
        QVERIFY(QFile::exists(bridged->shownPath()));
        // Pointer subtraction gives the row because byPath() returned an address inside this same
        // list. It also relies on the model keeping its rows in the order of the list.
        const int row = static_cast<int>(bridged - c_->plugins().constData());
        QCOMPARE(c_->pluginsModel()
                     ->data(c_->pluginsModel()->index(row), PluginListModel::ShownPathRole)
                     .toString(),
                 wrapper);
    }

    void restoreAllWithNothingVaulted() {
        run(c_->scan());
        // An empty Vault is no error: the run ends with the ordinary success banner.
        run(c_->restoreAll());
        QCOMPARE(
            c_->statusBanner(),
            std::optional<QString>("Restored all Vaulted originals and removed shadow wrappers."));
        QVERIFY(!c_->bannerIsError());
    }

    void rackInstallation() {
        run(c_->scan());
        run(c_->installRackPlugins());
        if (!tree_->hasTemplate("KelvarineRackVst2.vst")) {
            QVERIFY(c_->bannerIsError());
            QVERIFY2(c_->statusBanner()->startsWith("Rack install failed: "),
                     qPrintable(*c_->statusBanner()));
            // The newest log entry comes first, and it repeats the banner word for word.
            QCOMPARE(c_->logs().first().message, *c_->statusBanner());
            QVERIFY(!c_->rackStatus().rackVst2Installed);
            QSKIP("the build has no rack templates yet: installing refused as expected");
        }
        QVERIFY(c_->rackStatus().allRackInstalled());
        run(c_->uninstallRackPlugins());
        QVERIFY(!c_->rackStatus().rackVst2Installed && !c_->rackStatus().rackAuInstalled);
    }

    void customFolders() {
        // The spaces check that the path reaches the back end as one argument and comes back
        // unchanged in the banner and in the list.
        const QString extra = tree_->root() + "/External Drive/Plug Ins";
        QVERIFY(QDir().mkpath(extra));
        ScriptedChooser chooser;
        chooser.answer = extra;
        c_->setFolderChooser(&chooser);
        run(c_->pickAndAddCustomFolder("vst2"));
        QCOMPARE(c_->statusBanner(),
                 std::optional<QString>("Added custom folder and re-scanned: " + extra));
        QCOMPARE(c_->customDirs(), (QList<CustomDirEntry>{{extra, "vst2"}}));
        QVERIFY(
            QFile::exists(tree_->home() + "/Library/Application Support/Kelvarine/config.json"));

        // The same folder again: the back end's answer, whatever it is, reaches the banner.
        run(c_->pickAndAddCustomFolder("vst2"));
        QCOMPARE(c_->customDirs().size(), 1);

        run(c_->removeCustomFolder(c_->customDirs()[0]));
        QCOMPARE(c_->statusBanner(), std::optional<QString>("Removed custom folder: " + extra));
        QVERIFY(c_->customDirs().isEmpty());

        // A folder that was not added makes the back end refuse, and the refusal has to show up as
        // an error banner, not as a silent success.
        run(c_->removeCustomFolder({"/not/listed", "all"}));
        QVERIFY(c_->bannerIsError());
        QVERIFY2(c_->statusBanner()->startsWith("Failed to remove folder: "),
                 qPrintable(*c_->statusBanner()));
    }
};

QTEST_GUILESS_MAIN(RealBackendTest)
#include "real_backend_test.moc"
