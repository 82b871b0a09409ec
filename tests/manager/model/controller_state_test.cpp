// BridgeController's state: the visibility rule, the status filter toggle, the selection
// operations, the activity log and the sidebar sections, as tables over one inventory.
#include "manager/model/bridge_controller.h"
#include "tests/manager/support/fake_backend.h"

#include <QSignalSpy>
#include <QtTest>

using namespace kelvarine;
using namespace kelvarine::test;

namespace {

// Builds on pluginJson and sets originalPath on top, because the search rows match on the path as
// well as on name, format and vendor.
QJsonObject item(const QString& id, const QString& name, const QString& format,
                 const QString& status, const QString& vendor, const QString& path) {
    QJsonObject p = pluginJson(id, name, format, status, vendor);
    p["originalPath"] = path;
    return p;
}

// Seven plug-ins of every format and status.
QJsonObject inventory() {
    // The order here is the order the tests expect back, so moving an entry breaks the list
    // comparisons. The mix is three ready (v2a, au1, v3a), three bridged (v2b, au3, x1) and one
    // legacy (au2). Only x1 lies outside /Library and has a format with no section of its own; the
    // search and badge tests depend on both.
    return reportJson({
        item("v2a", "Serum", "vst2", "ready", "Xfer Records",
             "/Library/Audio/Plug-Ins/VST/Serum.vst"),
        item("v2b", "Massive", "vst2", "bridged", "Native Instruments",
             "/Library/Audio/Plug-Ins/VST/Massive.vst"),
        item("au1", "Valhalla Room", "au", "ready", "FOOBAR Audio",
             "/Library/Audio/Plug-Ins/Components/Valhalla.component"),
        item("au2", "OldVerb", "au", "legacy_au", "Legacy Inc",
             "/Library/Audio/Plug-Ins/Components/OldVerb.component"),
        item("au3", "Echo", "au", "bridged", "Delay Co",
             "/Library/Audio/Plug-Ins/Components/Echo.component"),
        item("v3a", "Pro-Q", "vst3", "ready", "FabFilter",
             "/Library/Audio/Plug-Ins/VST3/ProQ.vst3"),
        item("x1", "Caf\u00e9 Odd", "aufx", "bridged", "Other", "/Users/me/Odd.component"),
    });
}

// Keeps the order of the items, so a comparison with an expected list checks the sorting as well
// as the content.
QStringList ids(const QList<IntelPluginItem>& items) {
    QStringList out;
    for (const auto& i : items) {
        out.append(i.id);
    }
    return out;
}

// Reads the ids through the model's role, as a view would, so that the rows can be compared with
// the controller's own list.
QStringList modelIds(const PluginListModel* model) {
    QStringList out;
    for (int row = 0; row < model->rowCount(); ++row) {
        out.append(model->data(model->index(row), PluginListModel::IdRole).toString());
    }
    return out;
}

} // namespace

// Qt Test calls initTestCase once, then init before each test function and again before each row
// of a _data table. The backend with its inventory is therefore shared by the whole run, while
// every row starts from a new controller that has just scanned. A change to the shared inventory
// inside a test would reach the tests after it, which is why the test for a missing plug-in makes
// its own backend.
class ControllerStateTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeBackend> backend_;
    // Declared after the backend, so it is destroyed first: members go in reverse order, and the
    // controller never outlives the backend whose locations it was given.
    std::unique_ptr<BridgeController> c_;

    // Looks in the full inventory, not in the visible list, so a test can fetch an item that the
    // current section or filter hides. It returns a copy, and the scan must have finished first.
    IntelPluginItem byId(const QString& id) {
        for (const auto& i : c_->plugins()) {
            if (i.id == id) {
                return i;
            }
        }
        // qFatal ends the program, so no return is needed after it; a mistyped id stops the run
        // instead of passing an empty item on.
        qFatal("no item %s", qPrintable(id));
    }

private slots:
    void initTestCase() {
        backend_ = std::make_unique<FakeBackend>();
        backend_->setInventory(inventory());
    }

    // A new controller drops the section, filter, search, selection and log of the previous test.
    // If a check fails here, Qt Test skips the test function, so no test runs against a
    // half-loaded inventory.
    void init() {
        c_ = std::make_unique<BridgeController>(BackendRunner(backend_->locations()));
        auto t = c_->scan();
        QVERIFY(finish(t));
        QCOMPARE(c_->plugins().size(), 7);
    }

    void startsWithTheDefaultState() {
        // The backend is shared and the scan in init has already used it, so the test compares
        // with this earlier count and not with zero.
        const auto callsBefore = backend_->calls().size();
        // A second controller is needed because c_ has already scanned and no longer shows the
        // state right after construction.
        BridgeController fresh(BackendRunner(backend_->locations()));
        QVERIFY(fresh.plugins().isEmpty());
        QCOMPARE(fresh.rackStatus(), RackStatusInfo{});
        QCOMPARE(fresh.paths().vst2, QString("/Library/Audio/Plug-Ins/VST"));
        QVERIFY(fresh.paths().vst3.isEmpty());
        QCOMPARE(fresh.selectedSection(), SidebarSection::all);
        QVERIFY(!fresh.statusFilter());
        QVERIFY(fresh.showLegacyAU());
        QVERIFY(fresh.moveOriginalToVault());
        QVERIFY(!fresh.isScanning() && !fresh.isProcessing() && !fresh.showLogsDrawer());
        QVERIFY(!fresh.statusBanner() && !fresh.bannerIsError());
        QVERIFY(fresh.logs().isEmpty());
        QCOMPARE(fresh.progressValue(), 0.0);
        // Construction runs nothing.
        QCoreApplication::processEvents();
        // The events were processed first so that a call merely queued by the constructor would
        // also show up in this count.
        QCOMPARE(backend_->calls().size(), callsBefore);
    }

    // Each row gives the section, status filter and search as the strings the setters take, with
    // an empty filter meaning none. The expected ids follow the order of the inventory.
    void visibility_data() {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("showLegacy");
        QTest::addColumn<QStringList>("visible");

        const QStringList every{"v2a", "v2b", "au1", "au2", "au3", "v3a", "x1"};
        QTest::newRow("all") << "all"
                             << ""
                             << "" << true << every;
        // The toggle takes away just au2, the one legacy entry: seven items become six.
        QTest::newRow("all without legacy")
            << "all"
            << ""
            << "" << false << QStringList{"v2a", "v2b", "au1", "au3", "v3a", "x1"};
        QTest::newRow("vst2") << "vst2"
                              << ""
                              << "" << false << QStringList{"v2a", "v2b"};
        QTest::newRow("au") << "au"
                            << ""
                            << "" << true << QStringList{"au1", "au2", "au3"};
        QTest::newRow("au without legacy") << "au"
                                           << ""
                                           << "" << false << QStringList{"au1", "au3"};
        // With the toggle off au2 would be hidden, but asking for legacy items by filter shows it
        // all the same. The next row checks that this also holds outside the Audio Units section.
        QTest::newRow("au legacy filter overrides the toggle") << "au"
                                                               << "legacyAU"
                                                               << "" << false << QStringList{"au2"};
        QTest::newRow("all legacy filter overrides the toggle")
            << "all"
            << "legacyAU"
            << "" << false << QStringList{"au2"};
        QTest::newRow("vst3") << "vst3"
                              << ""
                              << "" << true << QStringList{"v3a"};
        // This section goes by status and not by format, so x1 appears here although neither the
        // VST2, VST3 nor Audio Units section lists it.
        QTest::newRow("vault: bridged of every format")
            << "vault"
            << ""
            << "" << true << QStringList{"v2b", "au3", "x1"};
        QTest::newRow("locations shows none") << "locations"
                                              << ""
                                              << "" << true << QStringList{};
        QTest::newRow("rack shows none") << "rack"
                                         << ""
                                         << "" << true << QStringList{};
        QTest::newRow("ready filter") << "all"
                                      << "ready"
                                      << "" << true << QStringList{"v2a", "au1", "v3a"};
        // Section and filter must both match. The only legacy item is an Audio Unit, so nothing is
        // left.
        QTest::newRow("vst2 with legacy filter") << "vst2"
                                                 << "legacyAU"
                                                 << "" << true << QStringList{};
        // The query becomes "FOO" once trimmed and is found in the vendor "FOOBAR Audio" of au1;
        // no other field in the inventory contains it.
        QTest::newRow("search trims and ignores case") << "all"
                                                       << ""
                                                       << "  FOO  " << true << QStringList{"au1"};
        // The two VST2 paths contain "/VST/" and end in ".vst", never "vst2", so this match can
        // only come from the format.
        QTest::newRow("search by display format") << "all"
                                                  << ""
                                                  << "vst2" << true << QStringList{"v2a", "v2b"};
        QTest::newRow("search by odd format") << "all"
                                              << ""
                                              << "AUFX" << true << QStringList{"x1"};
        // The query is lower case and spans two folder names, so it has to match inside the whole
        // path, ignoring case.
        QTest::newRow("search by path") << "all"
                                        << ""
                                        << "plug-ins/vst3/" << true << QStringList{"v3a"};
        QTest::newRow("search with new lines") << "all"
                                               << ""
                                               << "\n echo \t" << true << QStringList{"au3"};
        // "cafe" must not find "Café": the letters are compared without regard to case, but an
        // accented letter stays different from the plain one. The next row finds the same item
        // with an upper-case accented letter.
        QTest::newRow("search has no accent folding") << "all"
                                                      << ""
                                                      << "cafe" << true << QStringList{};
        QTest::newRow("search with accent") << "all"
                                            << ""
                                            << "CAF\u00c9" << true << QStringList{"x1"};
        // Every item has an "a" somewhere, if only in its path, so the search alone would keep all
        // seven; the section is what cuts the list to two.
        QTest::newRow("search plus section") << "vst2"
                                             << ""
                                             << "a" << true << QStringList{"v2a", "v2b"};
        QTest::newRow("search finds nothing") << "all"
                                              << ""
                                              << "zzz" << true << QStringList{};
        // Three spaces trim to an empty query, which filters nothing. Taken literally they would
        // match no item and the list would be empty.
        QTest::newRow("only spaces is no query") << "vst3"
                                                 << ""
                                                 << "   " << true << QStringList{"v3a"};
    }
    void visibility() {
        QFETCH(QString, section);
        QFETCH(QString, filter);
        QFETCH(QString, search);
        QFETCH(bool, showLegacy);
        QFETCH(QStringList, visible);
        // The spy is set up before the first setter so that it sees all four changes. A count of
        // zero means the model brings its rows up to date without a reset, which would make an
        // attached view drop its current item and scroll position.
        QSignalSpy resets(c_->visiblePluginsModel(), &QAbstractItemModel::modelReset);
        c_->setSelectedSectionKey(section);
        c_->setStatusFilterKey(filter);
        c_->setSearchText(search);
        c_->setShowLegacyAU(showLegacy);
        QCOMPARE(ids(c_->visiblePlugins()), visible);
        // The rows of the model and the list from the controller are two ways to the same result
        // and must not drift apart.
        QCOMPARE(modelIds(c_->visiblePluginsModel()), visible);
        QCOMPARE(resets.count(), 0);
    }

    // A row gives the starting section and filter, the kind that is toggled, and both values
    // afterwards. The section changes to "all" when it could not show the chosen kind; otherwise
    // it stays.
    void toggleStatusFilter_data() {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("endSection");
        QTest::addColumn<QString>("endFilter");

        // The vault does not list ready items, so staying there would leave an empty list under
        // the new filter.
        QTest::newRow("vault + ready moves to all") << "vault"
                                                    << ""
                                                    << "ready"
                                                    << "all"
                                                    << "ready";
        QTest::newRow("vault + bridged stays") << "vault"
                                               << ""
                                               << "bridged"
                                               << "vault"
                                               << "bridged";
        QTest::newRow("vault + legacy moves") << "vault"
                                              << ""
                                              << "legacyAU"
                                              << "all"
                                              << "legacyAU";
        // Legacy items are Audio Units, so neither VST section can show one; from both, the toggle
        // moves to "all".
        QTest::newRow("vst2 + legacy moves") << "vst2"
                                             << ""
                                             << "legacyAU"
                                             << "all"
                                             << "legacyAU";
        QTest::newRow("vst3 + legacy moves") << "vst3"
                                             << ""
                                             << "legacyAU"
                                             << "all"
                                             << "legacyAU";
        // The Audio Units section can show legacy items itself, so there is no reason to leave it.
        QTest::newRow("au + legacy stays") << "au"
                                           << ""
                                           << "legacyAU"
                                           << "au"
                                           << "legacyAU";
        QTest::newRow("vst3 + ready stays") << "vst3"
                                            << ""
                                            << "ready"
                                            << "vst3"
                                            << "ready";
        QTest::newRow("vst2 + bridged stays") << "vst2"
                                              << ""
                                              << "bridged"
                                              << "vst2"
                                              << "bridged";
        // Rack and locations list no plug-ins at all, so any kind moves away from them, even
        // bridged, which the vault keeps.
        QTest::newRow("rack moves") << "rack"
                                    << ""
                                    << "bridged"
                                    << "all"
                                    << "bridged";
        QTest::newRow("locations moves") << "locations"
                                         << ""
                                         << "ready"
                                         << "all"
                                         << "ready";
        // Toggling the kind that is already active removes the filter instead of setting it again.
        QTest::newRow("same kind clears") << "all"
                                          << "ready"
                                          << "ready"
                                          << "all"
                                          << "";
        QTest::newRow("same kind clears, section kept") << "au"
                                                        << "legacyAU"
                                                        << "legacyAU"
                                                        << "au"
                                                        << "";
        // A different kind takes the place of the old one in a single call; the filter holds one
        // kind at a time.
        QTest::newRow("other kind replaces") << "vst2"
                                             << "ready"
                                             << "bridged"
                                             << "vst2"
                                             << "bridged";
    }
    void toggleStatusFilter() {
        QFETCH(QString, section);
        QFETCH(QString, filter);
        QFETCH(QString, kind);
        QFETCH(QString, endSection);
        QFETCH(QString, endFilter);
        c_->setSelectedSectionKey(section);
        c_->setStatusFilterKey(filter);
        // The starting filter is set directly, without the toggle, so the outcome depends on this
        // one call.
        c_->toggleStatusFilter(kind);
        QCOMPARE(c_->selectedSectionKey(), endSection);
        QCOMPARE(c_->statusFilterKey(), endFilter);
    }

    // The first call moves from vault to all and sets the filter; the second clears the filter but
    // does not go back to vault. The earlier section is not remembered.
    void toggleStatusFilterTwiceLeavesNoFilter() {
        c_->setSelectedSection(SidebarSection::vault);
        c_->toggleStatusFilter(PluginStatusKind::ready);
        c_->toggleStatusFilter(PluginStatusKind::ready);
        QCOMPARE(c_->selectedSection(), SidebarSection::all);
        QVERIFY(!c_->statusFilter());
    }

    // The filter overrides the legacy toggle only for what is listed. The toggle itself stays off,
    // so the user's choice applies again once the filter is cleared.
    void legacyShowsAgainUnderItsFilter() {
        c_->setShowLegacyAU(false);
        QVERIFY(!ids(c_->visiblePlugins()).contains("au2"));
        c_->toggleStatusFilter(PluginStatusKind::legacyAU);
        QCOMPARE(ids(c_->visiblePlugins()), QStringList{"au2"});
        QVERIFY(!c_->showLegacyAU());
    }

    void selectionIgnoresLegacyItems() {
        // Also proves that an ignored click is silent: no selectionChanged is sent when the
        // selection stays the same.
        QSignalSpy changed(c_.get(), &BridgeController::selectionChanged);
        c_->toggleSelection(byId("au2"));
        QVERIFY(c_->selectedIDs().isEmpty());
        QCOMPARE(changed.count(), 0);
        c_->toggleSelection(byId("au1"));
        c_->toggleSelection(byId("v2b"));
        QCOMPARE(c_->selectedIDs(), (QSet<QString>{"au1", "v2b"}));
        c_->toggleSelection(byId("au1"));
        QCOMPARE(c_->selectedIDs(), QSet<QString>{"v2b"});
        // Visibility is not checked.
        c_->setSelectedSection(SidebarSection::vst3);
        // au3 is hidden in the VST3 section and still becomes selected; only the item's status can
        // refuse it.
        c_->toggleSelection(byId("au3"));
        QCOMPARE(c_->selectedIDs(), (QSet<QString>{"v2b", "au3"}));
    }

    void allVisibleSelectedNeedsASelectableEntry() {
        // Selected beforehand and then hidden, so the end of the test can show that a select-all
        // without any selectable entry leaves the rest of the selection alone.
        c_->toggleSelection(byId("v2a"));
        c_->setSelectedSection(SidebarSection::au);
        c_->toggleStatusFilter(PluginStatusKind::legacyAU);
        QCOMPARE(ids(c_->visiblePlugins()), QStringList{"au2"});
        QVERIFY(c_->selectableVisiblePlugins().isEmpty());
        // With no selectable entry, "all are selected" would be true in the empty sense. It has to
        // be false here, or the view would show a fully selected state over an item that cannot be
        // selected.
        QVERIFY(!c_->allVisibleSelected());
        QSignalSpy changed(c_.get(), &BridgeController::selectionChanged);
        c_->toggleSelectAllInView();
        QCOMPARE(changed.count(), 0);
        QCOMPARE(c_->selectedIDs(), QSet<QString>{"v2a"});
    }

    void selectAllInViewSelectsThenDeselectsTheView() {
        c_->setSelectedSection(SidebarSection::vst3);
        c_->toggleSelection(byId("v3a")); // selected in another view
        c_->setSelectedSection(SidebarSection::all);
        c_->setShowLegacyAU(false);
        c_->toggleSelection(byId("v2a"));
        // Seven items less the hidden au2 make six. Two of them are selected: v2a, and v3a from
        // the earlier section.
        QCOMPARE(c_->selectableVisiblePlugins().size(), 6);
        QCOMPARE(c_->selectedVisibleCount(), 2);
        QVERIFY(!c_->allVisibleSelected());

        QSignalSpy resets(c_->visiblePluginsModel(), &QAbstractItemModel::modelReset);
        QSignalSpy rowChanges(c_->visiblePluginsModel(), &QAbstractItemModel::dataChanged);
        // With a partly selected view the call completes the selection; it deselects only when
        // every selectable entry is selected already.
        c_->toggleSelectAllInView();
        QCOMPARE(c_->selectedVisibleCount(), 6);
        QVERIFY(c_->allVisibleSelected());
        // The changed rows are v2b, au1, au3 and x1. The first three lie next to each other, yet
        // the count is four, so each row sends its own signal and neighbours are not merged into
        // one range.
        QCOMPARE(rowChanges.count(), 4); // only the rows whose state changed
        QCOMPARE(resets.count(), 0);

        c_->setSelectedSection(SidebarSection::vst2);
        QCOMPARE(c_->selectableVisiblePlugins().size(), 2);
        QVERIFY(c_->allVisibleSelected());
        // Both VST2 entries are selected at this point, so the call removes them and leaves the
        // four that are out of view.
        c_->toggleSelectAllInView();
        QCOMPARE(c_->selectedIDs(), (QSet<QString>{"au1", "au3", "v3a", "x1"}));
    }

    void fivePartlySelectedBecomeFullySelected() {
        // Five selectable in view, two selected: one call selects all five.
        c_->setSelectedSection(SidebarSection::all);
        // Matches the six items under /Library and leaves out x1 under /Users. Legacy au2 is among
        // the six but cannot be selected, which gives five.
        c_->setSearchText("/library/");
        QCOMPARE(c_->selectableVisiblePlugins().size(), 5);
        c_->toggleSelection(byId("v2a"));
        c_->toggleSelection(byId("au3"));
        c_->toggleSelectAllInView();
        QCOMPARE(c_->selectedVisibleCount(), 5);
        c_->setSearchText("");
        // x1 is selected to stand outside the next search: the deselection that follows clears the
        // five in view and must leave it in place.
        c_->toggleSelection(byId("x1"));
        c_->setSearchText("/library/");
        c_->toggleSelectAllInView();
        QCOMPARE(c_->selectedIDs(), QSet<QString>{"x1"});
    }

    // Ready items are added to what is selected, not put in its place, so the bridged v2b stays.
    // The lists of ready and bridged items then cover only the current view, while selectedCount
    // covers the whole selection: one ready in VST2, but four selected in total.
    void selectAllReadyAddsOnlyReady() {
        c_->toggleSelection(byId("v2b"));
        c_->selectAllReadyInView();
        QCOMPARE(c_->selectedIDs(), (QSet<QString>{"v2b", "v2a", "au1", "v3a"}));
        c_->setSelectedSection(SidebarSection::vst2);
        QCOMPARE(ids(c_->selectedReadyItems()), QStringList{"v2a"});
        QCOMPARE(ids(c_->selectedBridgedItems()), QStringList{"v2b"});
        QCOMPARE(c_->selectedReadyCount(), 1);
        QCOMPARE(c_->selectedCount(), 4);
        c_->clearSelection();
        QVERIFY(c_->selectedIDs().isEmpty());
    }

    // The ids remain in the selection while the search hides them, but the lists an action would
    // work on contain visible items only. v2a is ready and selected, yet "massive" hides it, so
    // the ready list is empty.
    void hiddenSelectionStaysButIsNeverPassedOn() {
        c_->toggleSelection(byId("v2a"));
        c_->toggleSelection(byId("v2b"));
        c_->setSearchText("massive");
        QCOMPARE(c_->selectedIDs().size(), 2);
        QVERIFY(c_->selectedReadyItems().isEmpty());
        QCOMPARE(ids(c_->selectedBridgedItems()), QStringList{"v2b"});
        QCOMPARE(c_->selectedVisibleCount(), 1);
        // A selection made in vst2 still counts after moving to vst3.
        c_->setSearchText("");
        c_->setSelectedSection(SidebarSection::vst3);
        QCOMPARE(c_->selectedCount(), 2);
        QCOMPARE(c_->selectedVisibleCount(), 0);
    }

    void selectionChangesRowsInPlace() {
        QSignalSpy resets(c_->visiblePluginsModel(), &QAbstractItemModel::modelReset);
        QSignalSpy changed(c_->visiblePluginsModel(), &QAbstractItemModel::dataChanged);
        c_->toggleSelection(byId("au1"));
        QCOMPARE(changed.count(), 1);
        // Row 2 is au1 because the view shows the whole inventory in order: v2a, v2b, au1.
        const QModelIndex row = c_->visiblePluginsModel()->index(2);
        QCOMPARE(row.data(PluginListModel::IdRole).toString(), QString("au1"));
        QVERIFY(row.data(PluginListModel::IsSelectedRole).toBool());
        // The third argument of dataChanged holds the changed roles. Naming just the selection
        // role lets a view refresh that part of the row and nothing else.
        QCOMPARE(changed.first().at(2).value<QList<int>>(),
                 QList<int>{PluginListModel::IsSelectedRole});
        QCOMPARE(resets.count(), 0);
    }

    void logKeepsTheNewest200() {
        QSignalSpy resets(c_->logsModel(), &QAbstractItemModel::modelReset);
        // Starts from an empty log, so that anything logged before this point cannot disturb the
        // counts.
        c_->clearLogs();
        for (int i = 1; i <= 200; ++i) {
            // Even numbers are errors, so the newest line, 200, must carry the error flag. This
            // shows that message and flag stay together.
            c_->appendLog(QString::number(i), i % 2 == 0);
        }
        QCOMPARE(c_->logs().size(), 200);
        QCOMPARE(c_->logs().first().message, QString("200"));
        QVERIFY(c_->logs().first().isError);
        // One line over the limit: 201 goes in at the front and "1" drops off the end, which makes
        // "2" the oldest.
        c_->appendLog("201", false);
        QCOMPARE(c_->logs().size(), 200);
        QCOMPARE(c_->logs().first().message, QString("201"));
        QCOMPARE(c_->logs().last().message, QString("2"));
        QCOMPARE(c_->logsModel()->rowCount(), 200);
        c_->clearLogs();
        QVERIFY(c_->logs().isEmpty());
        c_->appendLog("", false);
        // Two equal empty lines are both kept and need different ids, so a line is never
        // identified by its text. The timestamps may be equal when the two calls fall in the same
        // instant.
        c_->appendLog("", false);
        QCOMPARE(c_->logs().size(), 2);
        QVERIFY(c_->logs()[0].id != c_->logs()[1].id);
        QVERIFY(c_->logs()[0].timestamp >= c_->logs()[1].timestamp);
        // One reset for each of the two clearLogs calls. The 203 appended lines, including the one
        // that pushed out the oldest, cause none.
        QCOMPARE(resets.count(), 2);
    }

    // The lines together stay within the character budget: the oldest go first, and the
    // newest is kept whole.
    void logKeepsItsCharacterBudget() {
        c_->clearLogs();
        // Just over half the budget: one such line fits beside a short one, but two together
        // exceed it. With a budget of 100 each has 51 characters, and two make 102.
        const QString half(kMaxLogCharacters / 2 + 1, u'x'); // one buffer, shared by the lines
        c_->appendLog("first", false);
        c_->appendLog(half, true);
        QCOMPARE(c_->logs().size(), 2);
        // Dropping "first" is not enough, since the two long lines still exceed the budget
        // together, so the older long line goes as well and one line remains.
        c_->appendLog(half, true);
        QCOMPARE(c_->logs().size(), 1);
        QCOMPARE(c_->logs().first().message.size(), half.size());
        QCOMPARE(c_->logsModel()->rowCount(), 1);
        // A short line fits next to the remaining long one, so nothing is dropped this time.
        c_->appendLog("after", false);
        QCOMPARE(c_->logs().size(), 2);
        c_->clearLogs();
    }

    // The drawer shows a line without white space at its ends, and a long one up to a
    // bound with the number of characters left out; the log keeps the line as it came.
    void logShowsAFirstPartOfALongLine_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("short, closing new line") << "Failed restoring A: busy\n"
                                                 << "Failed restoring A: busy";
        QTest::newRow("blank") << " \n"
                               << "";
        // A line of exactly the bound is shown whole, without the ellipsis or a count.
        QTest::newRow("at the bound")
            << QString(kMaxShownLogCharacters, u'y') << QString(kMaxShownLogCharacters, u'y');
        // White space is trimmed before the count is taken: the two leading spaces and the closing
        // new line are not among the 3000 characters reported as left out.
        QTest::newRow("long") << "  " + QString(kMaxShownLogCharacters + 3000, u'y') + "\n"
                              << QString(kMaxShownLogCharacters, u'y') + QChar(0x2026) +
                                     " (3000 more characters)";
    }
    void logShowsAFirstPartOfALongLine() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        c_->clearLogs();
        c_->appendLog(message, true);
        const QModelIndex row = c_->logsModel()->index(0);
        QCOMPARE(row.data(LogListModel::ShownMessageRole).toString(), shown);
        // The shortened text exists only under its own role; this role still returns the message
        // with its white space, so nothing is lost.
        QCOMPARE(row.data(LogListModel::MessageRole).toString(), message);
        c_->clearLogs();
    }

    // A banner message longer than the banner shows: the banner holds its first part, cut
    // between two characters (not inside a surrogate pair), and the log the whole message.
    void bannerShowsAFirstPart_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("logged");
        const QString face = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
        QTest::newRow("short, closing new line") << "Restore all failed: locked\n"
                                                 << "Restore all failed: locked" << false;
        QTest::newRow("at the bound")
            << QString(kMaxBannerCharacters, u'z') << QString(kMaxBannerCharacters, u'z') << false;
        // The leading new line is trimmed first. One character too many then remains, so the text
        // is cut to the bound and an ellipsis is added after it, beyond the bound.
        QTest::newRow("long") << "\n" + QString(kMaxBannerCharacters + 1, u'z')
                              << QString(kMaxBannerCharacters, u'z') + QChar(0x2026) << true;
        // The leading "a" shifts the pairs so that the bound falls inside one. With a bound of 10,
        // "a" and four pairs take 9 units and the tenth would be half a pair, so the cut moves
        // back by one. The expected text holds for an even bound.
        QTest::newRow("long, pairs")
            << "a" + face.repeated(kMaxBannerCharacters)
            << "a" + face.repeated(kMaxBannerCharacters / 2 - 1) + QChar(0x2026) << true;
    }
    void bannerShowsAFirstPart() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QFETCH(bool, logged);
        c_->clearLogs();
        c_->setBanner(message, true);
        // The full message stays available here; only bannerText is shortened.
        QCOMPARE(c_->statusBanner(), std::optional<QString>(message));
        QCOMPARE(c_->bannerText(), shown);
        // A message the banner shows in full is not logged by setBanner; the log takes it only
        // when part of it would otherwise be out of reach.
        QCOMPARE(c_->logs().size(), logged ? 1 : 0);
        if (logged) {
            QCOMPARE(c_->logs().first().message, message);
            QVERIFY(c_->logs().first().isError);
            c_->setBanner(message, true); // the log's newest line holds it already
            QCOMPARE(c_->logs().size(), 1);
        }
        c_->dismissBanner();
        QCOMPARE(c_->bannerText(), QString());
        c_->clearLogs();
    }

    void bannerSetsTextThenFlag() {
        QList<QString> order;
        // The handler reads the error flag at the moment the text changes, which makes the order
        // of the two updates visible.
        connect(c_.get(), &BridgeController::statusBannerChanged, this, [&] {
            order.append("banner:" + c_->statusBannerText() + ":" +
                         (c_->bannerIsError() ? "err" : "ok"));
        });
        connect(c_.get(), &BridgeController::bannerIsErrorChanged, this,
                [&] { order.append("flag"); });
        c_->setBanner("boom", true);
        // The flag still has its old value, "ok", when the text signal arrives, and its own signal
        // follows. Code that needs both must therefore react to the flag's signal too, not just to
        // the text's.
        QCOMPARE(order, (QList<QString>{"banner:boom:ok", "flag"}));
        c_->dismissBanner();
        QVERIFY(!c_->statusBanner());
        QVERIFY(c_->bannerIsError()); // kept when the banner is dismissed
    }

    void aPluginMissingFromTheVaultIsShownButNeverSelectedOrRestored() {
        // Its own backend, so the extra plug-in does not get into the inventory shared with the
        // other tests.
        FakeBackend backend;
        QJsonObject missing = item("m1", "Gone", "vst2", "vault_missing", "Acme",
                                   "/Library/Audio/Plug-Ins/VST/Gone.vst");
        // The wrapper is at the original path while the vault path names the file that should be
        // there; the status string is what marks it as missing.
        missing["wrapperPath"] = "/Library/Audio/Plug-Ins/VST/Gone.vst";
        missing["vaultPath"] =
            "/Users/me/Library/Application Support/Kelvarine/Vault/VST2/Gone.vst";
        backend.setInventory(reportJson({item("v2b", "Massive", "vst2", "bridged", "NI",
                                              "/Library/Audio/Plug-Ins/VST/Massive.vst"),
                                         missing}));
        BridgeController c(BackendRunner(backend.locations()));
        auto t = c.scan();
        QVERIFY(finish(t));
        QCOMPARE(c.plugins().size(), 2);
        QCOMPARE(c.plugins()[1].status, PluginStatusKind::vaultMissing);
        // Refused like a legacy item: the selection stays empty because of the status, although
        // the plug-in is listed.
        c.toggleSelection(c.plugins()[1]);
        QVERIFY(c.selectedIDs().isEmpty());
        // Listed in the Vault section, but only the bridged one is selected and restored.
        c.setSelectedSection(SidebarSection::vault);
        QCOMPARE(ids(c.visiblePlugins()), (QStringList{"v2b", "m1"}));
        c.toggleSelectAllInView();
        QCOMPARE(c.selectedIDs(), QSet<QString>{"v2b"});
        QCOMPARE(ids(c.selectedBridgedItems()), QStringList{"v2b"});
        // The missing plug-in does not count as bridged, yet the vault badge and the total both
        // include it. Those two follow what is listed, not what can be restored.
        QCOMPARE(c.bridgedCount(), 1);
        QCOMPARE(c.sectionsModel()->countOf(SidebarSection::vault), 2);
        QCOMPARE(c.sectionsModel()->countOf(SidebarSection::all), 2);
        QCOMPARE(c.plugins()[1].shownPath(), missing["wrapperPath"].toString());
    }

    void sidebarSections() {
        QCOMPARE(sidebarSectionFromTitle("Vault & Restore"), std::optional(SidebarSection::vault));
        // Titles must match exactly. The section key "vault" is not a title, and the next check
        // shows that a difference in case is refused too.
        QVERIFY(!sidebarSectionFromTitle("vault"));
        QVERIFY(!sidebarSectionFromTitle("all plug-ins"));
        QStringList titles;
        for (auto s : kAllSidebarSections) {
            titles.append(sidebarSectionTitle(s));
            // Every title leads back to its own section, so no two sections can share one.
            QCOMPARE(sidebarSectionFromTitle(sidebarSectionTitle(s)), std::optional(s));
        }
        // Fixes the order of the sections as well as the wording, since the titles were collected
        // by walking the list of all sections.
        QCOMPARE(titles,
                 (QStringList{"All Plug-Ins", "VST2 Plug-Ins", "Audio Units", "VST3 Plug-Ins",
                              "Vault & Restore", "Plug-In Locations", "DAW Rack Plug-Ins"}));
        QCOMPARE(sidebarSectionSymbol(SidebarSection::vault),
                 QString("externaldrive.badge.timemachine"));
        // Badge counts over the whole inventory: legacy items are not counted in all or au.
        const SectionListModel* m = c_->sectionsModel();
        QCOMPARE(m->countOf(SidebarSection::all), 6);
        QCOMPARE(m->countOf(SidebarSection::vst2), 2);
        // au1 and au3. The format of x1 is not "au", so it counts in all and in vault only; the
        // three format badges add up to five, not six.
        QCOMPARE(m->countOf(SidebarSection::au), 2);
        QCOMPARE(m->countOf(SidebarSection::vst3), 1);
        // The bridged v2b, au3 and x1. v2b and au3 are also counted under their formats, so the
        // badges overlap and must not be summed.
        QCOMPARE(m->countOf(SidebarSection::vault), 3);
        QCOMPARE(m->countOf(SidebarSection::locations), 0);
        QCOMPARE(m->countOf(SidebarSection::rack), 0);
        QCOMPARE(c_->readyCount(), 3);
        QCOMPARE(c_->bridgedCount(), 3);
        QCOMPARE(c_->legacyCount(), 1);
    }
};

// Runs the slots under a QCoreApplication without any window system, which is enough because the
// models are read directly. The class with Q_OBJECT is defined in this source file, so its moc
// output has to be included after it.
QTEST_GUILESS_MAIN(ControllerStateTest)
#include "controller_state_test.moc"
