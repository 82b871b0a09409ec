/*
 * Keeps the manager's state (inventory, selection, filters, banner and log) and changes the system
 * by running back-end commands. The start functions spawn coroutines into tasks_. Those that
 * change plug-ins or folders await the runner and then scan(), whose applyScan() replaces the
 * inventory, so the views show what the back end reports and not what an operation assumed.
 * Setters emit only on a real change, and those that affect which rows are visible go through
 * refreshDerived(). isScanning_ and isProcessing_ turn away a second scan or batch while one is
 * suspended. Operations set their closing banner after the rescan, replacing the scan's own.
 */
#include "manager/model/bridge_controller.h"

#include "manager/model/scan_report_decoder.h"
#include "manager/model/shown_text.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace kelvarine {

using namespace Qt::Literals::StringLiterals;
namespace {

QString decimal(qint64 n) {
    return QString::number(n);
}

QStringList scanArguments() {
    return {u"scan"_s, u"--format"_s, u"all"_s, u"--json"_s};
}

// Whether add-dir's answer says the folder was listed already (its "added" is false). An
// answer without it, or that is not a JSON object, is an add.
bool addDirFoundItListed(const QString& standardOutput) {
    // An answer of more than 1,048,576 characters is not parsed and counts as an add.
    if (standardOutput.size() > 1 << 20) {
        return false;
    }
    const QJsonDocument answer = QJsonDocument::fromJson(standardOutput.toUtf8());
    // Text that isn't a JSON object gives an empty object, whose value is undefined and so not a
    // bool. {"added": false} returns true here, while {"added": 0} and {} return false.
    const QJsonValue added = answer.object().value(u"added"_s);
    return added.isBool() && !added.toBool();
}

} // namespace

BridgeController::BridgeController(QObject* parent) : BridgeController(BackendRunner(), parent) {}

// Both plug-in models ask for the selection through a callback into selectedIDs_ and keep no set
// of their own here. That is why setSelection() has to tell both of them about each change.
BridgeController::BridgeController(BackendRunner runner, QObject* parent)
    : QObject(parent), runner_(std::move(runner)),
      pluginsModel_(std::make_unique<PluginListModel>(
          [this](const QString& id) { return selectedIDs_.contains(id); })),
      customDirsModel_(std::make_unique<CustomDirListModel>()),
      logsModel_(std::make_unique<LogListModel>()),
      visibleModel_(std::make_unique<PluginListModel>(
          [this](const QString& id) { return selectedIDs_.contains(id); })),
      sectionsModel_(std::make_unique<SectionListModel>()) {}

// Clearing in the body drops the coroutines while all members still exist. Their frames use this
// object, so they must not outlive it.
BridgeController::~BridgeController() {
    // Operations still awaiting a child are dropped here; their children run on.
    tasks_.clear();
}

// ---- stored state -------------------------------------------------------------------

void BridgeController::setSelectedSection(SidebarSection section) {
    if (selectedSection_ == section) {
        return;
    }
    // The value is stored before the signal, so handlers that read it back see the new one. The
    // other setters keep the same order.
    selectedSection_ = section;
    emit selectedSectionChanged();
    refreshDerived();
}

void BridgeController::setSelectedSectionKey(const QString& key) {
    // An unknown key is ignored and the current section stays.
    if (auto section = sidebarSectionFromKey(key)) {
        setSelectedSection(*section);
    }
}

void BridgeController::setStatusFilter(std::optional<PluginStatusKind> filter) {
    if (statusFilter_ == filter) {
        return;
    }
    statusFilter_ = filter;
    emit statusFilterChanged();
    refreshDerived();
}

QString BridgeController::statusFilterKey() const {
    return statusFilter_ ? pluginStatusKey(*statusFilter_) : QString();
}

void BridgeController::setStatusFilterKey(const QString& key) {
    // An empty key clears the filter, matching what statusFilterKey() returns for no filter. An
    // unknown key leaves the filter as it is.
    if (key.isEmpty()) {
        setStatusFilter(std::nullopt);
    } else if (auto kind = pluginStatusFromKey(key)) {
        setStatusFilter(*kind);
    }
}

void BridgeController::setSearchText(const QString& text) {
    if (searchText_ == text) {
        return;
    }
    searchText_ = text;
    emit searchTextChanged();
    refreshDerived();
}

void BridgeController::setShowLegacyAU(bool show) {
    if (showLegacyAU_ == show) {
        return;
    }
    showLegacyAU_ = show;
    emit showLegacyAUChanged();
    refreshDerived();
}

void BridgeController::setMoveOriginalToVault(bool move) {
    if (moveOriginalToVault_ == move) {
        return;
    }
    // No refresh is needed, since this changes only the arguments of later wrap commands and not
    // which rows are visible.
    moveOriginalToVault_ = move;
    emit moveOriginalToVaultChanged();
}

void BridgeController::setStatusBanner(std::optional<QString> banner) {
    showBanner(std::move(banner), TextSpan{});
}

// Stores the full banner, its shortened form for display, and the spans within the shortened form.
// The name span comes in as positions in the full message and is mapped to the shown text; a
// negative start means that there is no name.
void BridgeController::showBanner(std::optional<QString> banner, TextSpan name,
                                  const QStringList& knownPaths) {
    const QString message = banner.value_or(QString());
    const ShownText shown = shownText(message, kMaxBannerCharacters);
    const TextSpan shownName = spanInShownText(message, shown, name);
    // The name span is compared too, since the same text can arrive with a different part marked
    // as the name.
    if (statusBanner_ == banner && bannerName_ == shownName) {
        return;
    }
    statusBanner_ = std::move(banner);
    bannerShown_ = shown.text;
    bannerCut_ = shown.cut;
    bannerName_ = shownName;
    bannerPaths_.clear();
    for (const TextSpan& path : pathSpans(bannerShown_, knownPaths)) {
        // Two half-open ranges overlap when each starts before the other ends. A name at 10 of
        // length 5 and a path at 12 of length 8 overlap, as 12 < 15 and 10 < 20, so that path is
        // left out and no stretch of text is marked both ways.
        const bool inName = shownName.start >= 0 &&
                            path.start < shownName.start + shownName.length &&
                            shownName.start < path.start + path.length;
        if (!inName) {
            bannerPaths_.append(path);
        }
    }
    emit statusBannerChanged();
}

// Flattens the spans into start, length, start, length. Paths at 5 (length 10) and 20 (length 7)
// give 5, 10, 20, 7, so a reader has to step through the list in twos.
QVariantList BridgeController::bannerPathSpans() const {
    QVariantList out;
    for (const TextSpan& path : bannerPaths_) {
        out.append(static_cast<int>(path.start));
        out.append(static_cast<int>(path.length));
    }
    return out;
}

void BridgeController::setShowLogsDrawer(bool show) {
    if (showLogsDrawer_ == show) {
        return;
    }
    showLogsDrawer_ = show;
    emit showLogsDrawerChanged();
}

void BridgeController::setScanning(bool on) {
    if (isScanning_ != on) {
        isScanning_ = on;
        emit isScanningChanged();
    }
}

void BridgeController::setLastScanFailed(bool failed) {
    if (lastScanFailed_ != failed) {
        lastScanFailed_ = failed;
        emit lastScanFailedChanged();
    }
}

void BridgeController::setProcessing(bool on) {
    if (isProcessing_ != on) {
        isProcessing_ = on;
        emit isProcessingChanged();
    }
}

void BridgeController::setProgressValue(double value) {
    if (progressValue_ != value) {
        progressValue_ = value;
        emit progressValueChanged();
    }
}

void BridgeController::setProgressTitle(const QString& title) {
    if (progressTitle_ != title) {
        progressTitle_ = title;
        emit progressTitleChanged();
    }
}

QStringList BridgeController::selectedIDList() const {
    QStringList ids(selectedIDs_.begin(), selectedIDs_.end());
    // QSet has no stable order, so the ids are sorted to give the same list for the same
    // selection.
    ids.sort();
    return ids;
}

void BridgeController::setSelection(QSet<QString> ids) {
    if (ids == selectedIDs_) {
        return;
    }
    // Works out the ids whose state differs: the union of old and new without their intersection.
    // Going from {a, b} to {b, c} gives {a, c}, so the row of b is not told of a change. This must
    // be done before selectedIDs_ is overwritten.
    QSet<QString> changed = ids;
    changed.unite(selectedIDs_);
    changed.subtract(QSet<QString>(ids).intersect(selectedIDs_));
    selectedIDs_ = std::move(ids);
    pluginsModel_->selectionChanged(changed);
    visibleModel_->selectionChanged(changed);
    emit selectionChanged();
    // The selection doesn't decide which rows are visible, so the lists and section counts are
    // left alone and only the derived values, such as the selected counts, are announced.
    emit derivedChanged();
}

// ---- derived values -----------------------------------------------------------------

int BridgeController::countStatus(PluginStatusKind kind) const {
    int n = 0;
    for (const auto& item : plugins()) {
        n += item.status == kind ? 1 : 0;
    }
    return n;
}

// Applies the section, then the legacy rule, then the status filter and last the search; an item
// must pass them all. The query has to be trimmed and in lower case already, as visiblePlugins()
// passes it, because only the item's texts are lowered here.
bool BridgeController::isVisible(const IntelPluginItem& item, const QString& query) const {
    switch (selectedSection_) {
    case SidebarSection::all:
        break;
    case SidebarSection::vst2:
    case SidebarSection::au:
    case SidebarSection::vst3:
        // The section's key doubles as the format's name, so the two spellings have to stay equal.
        if (item.format != sidebarSectionKey(selectedSection_)) {
            return false;
        }
        break;
    case SidebarSection::vault:
        if (item.status != PluginStatusKind::bridged &&
            item.status != PluginStatusKind::vaultMissing) {
            return false;
        }
        break;
    case SidebarSection::locations:
    case SidebarSection::rack:
        // These two sections show no plug-in rows, whatever the filter or search.
        return false;
    }
    // Legacy Audio Units are hidden by default, but any status filter switches this rule off.
    // Filtering for legacyAU therefore shows them even while showLegacyAU_ is false.
    if ((selectedSection_ == SidebarSection::all || selectedSection_ == SidebarSection::au) &&
        !statusFilter_ && !showLegacyAU_ && item.status == PluginStatusKind::legacyAU) {
        return false;
    }
    if (statusFilter_ && item.status != *statusFilter_) {
        return false;
    }
    if (query.isEmpty()) {
        return true;
    }
    return item.name.toLower().contains(query) || item.vendor.toLower().contains(query) ||
           item.displayFormat().toLower().contains(query) ||
           item.originalPath.toLower().contains(query);
}

QList<IntelPluginItem> BridgeController::visiblePlugins() const {
    // Normalised once here and not per item. A search of only spaces becomes empty and matches
    // everything.
    const QString query = searchText_.trimmed().toLower();
    QList<IntelPluginItem> out;
    for (const auto& item : plugins()) {
        if (isVisible(item, query)) {
            out.append(item);
        }
    }
    return out;
}

// The visible rows that can be ticked. Select-all works on this list, so rows that aren't
// actionable neither get selected nor keep the view from counting as fully selected.
QList<IntelPluginItem> BridgeController::selectableVisiblePlugins() const {
    QList<IntelPluginItem> out;
    for (const auto& item : visiblePlugins()) {
        if (item.isActionable()) {
            out.append(item);
        }
    }
    return out;
}

bool BridgeController::allVisibleSelected() const {
    const auto selectable = selectableVisiblePlugins();
    // An empty view is not "all selected", although the loop below would say so.
    if (selectable.isEmpty()) {
        return false;
    }
    for (const auto& item : selectable) {
        if (!selectedIDs_.contains(item.id)) {
            return false;
        }
    }
    return true;
}

int BridgeController::selectedVisibleCount() const {
    int n = 0;
    for (const auto& item : selectableVisiblePlugins()) {
        n += selectedIDs_.contains(item.id) ? 1 : 0;
    }
    return n;
}

// Only visible rows are taken. A ready plug-in that is selected but hidden by the search or a
// filter stays selected and is not bridged by startBridgeSelected().
QList<IntelPluginItem> BridgeController::selectedReadyItems() const {
    QList<IntelPluginItem> out;
    for (const auto& item : visiblePlugins()) {
        if (selectedIDs_.contains(item.id) && item.status == PluginStatusKind::ready) {
            out.append(item);
        }
    }
    return out;
}

// The counterpart for restoring, with the same limit to visible rows.
QList<IntelPluginItem> BridgeController::selectedBridgedItems() const {
    QList<IntelPluginItem> out;
    for (const auto& item : visiblePlugins()) {
        if (selectedIDs_.contains(item.id) && item.status == PluginStatusKind::bridged) {
            out.append(item);
        }
    }
    return out;
}

int BridgeController::visibleReadyCount() const {
    int n = 0;
    for (const auto& item : visiblePlugins()) {
        n += item.status == PluginStatusKind::ready ? 1 : 0;
    }
    return n;
}

int BridgeController::selectableVisibleCount() const {
    return static_cast<int>(selectableVisiblePlugins().size());
}

int BridgeController::selectedReadyCount() const {
    return static_cast<int>(selectedReadyItems().size());
}

int BridgeController::selectedBridgedCount() const {
    return static_cast<int>(selectedBridgedItems().size());
}

// Recomputes what depends on the inventory, section, filter or search. Call it after changing any
// of these, or the visible list and the sidebar counts go stale.
void BridgeController::refreshDerived() {
    visibleModel_->sync(visiblePlugins());
    // The counts cover the whole inventory and ignore the search and status filter. The array is
    // indexed by the enum's value, so the sections must stay numbered from 0 without gaps.
    // Sections not counted below, such as the rack, stay at 0.
    std::array<qint64, kAllSidebarSections.size()> counts{};
    for (const auto& item : plugins()) {
        const bool legacy = item.status == PluginStatusKind::legacyAU;
        // One item can count in several sections: a bridged vst2 adds 1 to all, vst2 and vault. A
        // legacy Audio Unit adds to none of them, even while showLegacyAU_ is on.
        counts[static_cast<int>(SidebarSection::all)] += legacy ? 0 : 1;
        counts[static_cast<int>(SidebarSection::vst2)] += item.format == u"vst2" ? 1 : 0;
        counts[static_cast<int>(SidebarSection::au)] += item.format == u"au" && !legacy ? 1 : 0;
        counts[static_cast<int>(SidebarSection::vst3)] += item.format == u"vst3" ? 1 : 0;
        counts[static_cast<int>(SidebarSection::vault)] +=
            item.status == PluginStatusKind::bridged ||
                    item.status == PluginStatusKind::vaultMissing
                ? 1
                : 0;
    }
    counts[static_cast<int>(SidebarSection::locations)] = customDirs().size();
    sectionsModel_->setCounts(counts);
    emit derivedChanged();
}

// Returns a copy, so the caller's item stays valid when a later scan replaces the inventory.
std::optional<IntelPluginItem> BridgeController::itemWithId(const QString& id) const {
    for (const auto& item : plugins()) {
        if (item.id == id) {
            return item;
        }
    }
    return std::nullopt;
}

// ---- filters and selection ----------------------------------------------------------

void BridgeController::toggleStatusFilter(PluginStatusKind kind) {
    // Choosing the active filter again turns it off.
    if (statusFilter_ == kind) {
        setStatusFilter(std::nullopt);
        return;
    }
    const SidebarSection s = selectedSection_;
    // Some sections can't show rows of the chosen status: rack and locations list no plug-ins, and
    // a legacy Audio Unit has neither the vst2 nor the vst3 format. Staying there would leave an
    // empty list.
    const bool cannotShow = s == SidebarSection::rack || s == SidebarSection::locations ||
                            (s == SidebarSection::vault && kind != PluginStatusKind::bridged) ||
                            (kind == PluginStatusKind::legacyAU &&
                             (s == SidebarSection::vst2 || s == SidebarSection::vst3));
    if (cannotShow) {
        // The section changes first, so by the time the filter is announced the view is one that
        // can show it.
        setSelectedSection(SidebarSection::all);
    }
    setStatusFilter(kind);
}

void BridgeController::toggleStatusFilter(const QString& key) {
    if (auto kind = pluginStatusFromKey(key)) {
        toggleStatusFilter(*kind);
    }
}

void BridgeController::toggleSelection(const IntelPluginItem& item) {
    if (!item.isActionable()) {
        return;
    }
    QSet<QString> ids = selectedIDs_;
    // remove() returns false when the id was absent, which is the case where it has to be added.
    if (!ids.remove(item.id)) {
        ids.insert(item.id);
    }
    setSelection(std::move(ids));
}

void BridgeController::toggleSelection(const QString& id) {
    // An id that is no longer in the inventory does nothing.
    if (auto item = itemWithId(id)) {
        toggleSelection(*item);
    }
}

void BridgeController::toggleSelectAllInView() {
    const auto selectable = selectableVisiblePlugins();
    if (selectable.isEmpty()) {
        return;
    }
    // Deselects only when every selectable visible row is selected; a partly selected view becomes
    // fully selected. With 2 of 3 selected, the first call selects the third and the next clears
    // all 3.
    const bool deselect = allVisibleSelected();
    // Starts from the whole selection, so ids outside the current view keep their state.
    QSet<QString> ids = selectedIDs_;
    for (const auto& item : selectable) {
        if (deselect) {
            ids.remove(item.id);
        } else {
            ids.insert(item.id);
        }
    }
    setSelection(std::move(ids));
}

void BridgeController::selectAllReadyInView() {
    // Adds to the selection and removes nothing, so other selected rows, visible or not, stay
    // selected.
    QSet<QString> ids = selectedIDs_;
    for (const auto& item : visiblePlugins()) {
        if (item.status == PluginStatusKind::ready) {
            ids.insert(item.id);
        }
    }
    setSelection(std::move(ids));
}

void BridgeController::clearSelection() {
    setSelection({});
}

// ---- log and banner -----------------------------------------------------------------

void BridgeController::appendLog(const QString& message, bool isError) {
    // New entries go in front, which setBanner() relies on when it looks at the first entry as the
    // latest.
    logsModel_->prepend(ActivityLogEntry::make(message, isError));
}

void BridgeController::clearLogs() {
    logsModel_->clear();
}

// Shows the message of an operation and marks the banner as not coming from a scan. nameStart and
// nameLength are positions in the full message, before it is shortened.
void BridgeController::setBanner(const QString& message, bool isError, int nameStart,
                                 int nameLength, const QStringList& knownPaths) {
    bannerFromScan_ = false;
    showBanner(message, TextSpan{nameStart, nameLength}, knownPaths);
    if (bannerIsError_ != isError) {
        bannerIsError_ = isError;
        emit bannerIsErrorChanged();
    }
    // The banner shows the first part; the log keeps the whole.
    if (bannerCut_ && (logs().isEmpty() || logs().constFirst().message != message)) {
        appendLog(message, isError);
    }
}

// ---- scan, bridge and restore -------------------------------------------------------

void BridgeController::applyScan(ScanInventoryResponse report) {
    // The inventory is replaced first, because the selection, the counts and the log line below
    // are all worked out from plugins().
    pluginsModel_->sync(report.plugins);
    if (!(rackStatus_ == report.rackStatus)) {
        rackStatus_ = report.rackStatus;
        emit rackStatusChanged();
    }
    if (vaultCount_ != report.vaultCount) {
        vaultCount_ = report.vaultCount;
        emit vaultCountChanged();
    }
    customDirsModel_->assign(report.customDirs);
    paths_ = report.paths;
    emit pathsChanged();

    // Drops ids that the new report no longer lists, so the selection can't refer to plug-ins that
    // are gone.
    QSet<QString> kept;
    for (const auto& item : plugins()) {
        if (selectedIDs_.contains(item.id)) {
            kept.insert(item.id);
        }
    }
    setSelection(std::move(kept));
    // Needed even after setSelection(), which returns early when the selection is unchanged and
    // never rebuilds the visible list.
    refreshDerived();
    appendLog(u"Scanned "_s + decimal(report.plugins.size()) + u" Intel plugin entries ("_s +
                  decimal(readyCount()) + u" ready, "_s + decimal(bridgedCount()) + u" bridged)"_s,
              false);
}

// The flag is set after setBanner(), which clears it. It lets a later complete scan remove this
// banner while leaving alone one that an operation has set since.
void BridgeController::setScanBanner(const QString& message, const QStringList& knownPaths) {
    setBanner(message, true, -1, 0, knownPaths);
    bannerFromScan_ = true;
}

// Logs each gap in detail, shows a summary as a banner and returns that summary without its lead,
// for scanTrouble_. A complete report returns an empty string and leaves banner and log untouched.
QString BridgeController::reportScanGaps(const ScanInventoryResponse& report) {
    if (!report.isIncomplete()) {
        return {};
    }
    QStringList parts;
    if (!report.configProblem.isEmpty()) {
        appendLog(report.configProblem, true);
        parts.append(report.configProblem);
    }
    for (const UnreadableFolder& folder : report.unreadableFolders) {
        appendLog(u"Could not read folder "_s + folder.path + u": "_s + folder.reason, true);
    }
    // The report may name fewer folders than it counts. With 12 counted and 10 named, ten entries
    // are logged one by one and one more says "2 more folders".
    const qint64 unnamed = report.unreadableFolderCount - report.unreadableFolders.size();
    if (unnamed > 0) {
        appendLog(u"Could not read "_s + decimal(unnamed) + u" more folders"_s, true);
    }
    if (report.unreadableFolderCount > 0) {
        // The summary names just the first folder, to stay short: one folder reads "a folder, ...:
        // path (reason)", several read "3 folders, ...; the first: path (reason)".
        const bool one = report.unreadableFolderCount == 1;
        QString text = one ? u"could not read a folder, whose plug-ins are not listed"_s
                           : u"could not read "_s + decimal(report.unreadableFolderCount) +
                                 u" folders, whose plug-ins are not listed"_s;
        if (!report.unreadableFolders.isEmpty()) {
            const UnreadableFolder& first = report.unreadableFolders.constFirst();
            text +=
                (one ? u": "_s : u"; the first: "_s) + first.path + u" ("_s + first.reason + u')';
        }
        parts.append(text);
    }
    const QString gaps = parts.join(u"; "_s);
    setScanBanner(u"Scan incomplete: "_s + gaps + u". See the activity log."_s);
    return gaps;
}

// Runs a scan and takes in its result. It ends in one of four ways: the child didn't start, it
// exited with an error, its report couldn't be decoded, or the report was applied, perhaps with
// gaps. The first three keep the previous inventory and set lastScanFailed_.
Task<void> BridgeController::scan() {
    // Returns at once without waiting for the scan already running. A caller that must know
    // whether its own scan took place has to compare scansEnded_.
    if (isScanning_) {
        co_return;
    }
    setScanning(true);
    const CliOutcome out = co_await runner_.run(scanArguments());
    // Reset only once the new outcome is there, so the previous scan's trouble stays readable
    // while this one runs. The text is worded to follow "the re-scan", as "failed: ..." or "is
    // incomplete: ...".
    scanTrouble_.reset();
    if (!out.ran()) {
        const QString message = u"Scan error: "_s + out.error.description;
        appendLog(message, true);
        setScanBanner(message);
        setLastScanFailed(true);
        scanTrouble_ = u"failed: "_s + message;
    } else if (out.result->exitCode != 0) {
        const QString message =
            out.result->standardError.isEmpty() ? u"CLI scan failed"_s : out.result->standardError;
        appendLog(message, true);
        setScanBanner(message);
        setLastScanFailed(true);
        scanTrouble_ = u"failed: "_s + message.trimmed();
    } else {
        ScanDecodeResult decoded = decodeScanReport(out.result->standardOutput.toUtf8());
        if (!decoded.response) {
            const QString message = u"Scan error: "_s + decoded.error;
            appendLog(message, true);
            setScanBanner(message);
            setLastScanFailed(true);
            scanTrouble_ = u"failed: "_s + message;
        } else {
            const ScanInventoryResponse& report = *decoded.response;
            const bool incomplete = report.isIncomplete();
            // Only a complete scan clears the banner, and only one that a scan has put up. An
            // incomplete scan sets a new one in reportScanGaps().
            if (!incomplete && bannerFromScan_) {
                setStatusBanner(std::nullopt); // what the last scan reported is past
            }
            setLastScanFailed(false);
            // Copies the parts that reportScanGaps() reads, because applyScan() below is given the
            // report by move. The gaps are reported afterwards, so their log entries come after
            // the "Scanned" line.
            ScanInventoryResponse gaps;
            gaps.unreadableFolders = report.unreadableFolders;
            gaps.unreadableFolderCount = report.unreadableFolderCount;
            gaps.configProblem = report.configProblem;
            if (customDirsProblem_ != report.configProblem) {
                customDirsProblem_ = report.configProblem;
                emit customDirsProblemChanged();
            }
            applyScan(std::move(*decoded.response));
            const QString missed = reportScanGaps(gaps);
            if (incomplete) {
                scanTrouble_ = u"is incomplete: "_s + missed;
            }
        }
    }
    // Counted for failed scans too, and before isScanning_ is lowered, so whoever reacts to that
    // signal sees the finished count.
    ++scansEnded_;
    setScanning(false);
}

// Wraps the items one at a time, so a failure doesn't stop the rest. The list is taken by value:
// the coroutine is suspended between items and needs a copy that changes to the inventory can't
// touch.
Task<void> BridgeController::bridgeItems(QList<IntelPluginItem> items) {
    // The test and setProcessing(true) have no await between them, so on the main thread two
    // batches can't both get past it.
    if (items.isEmpty() || isProcessing_) {
        co_return;
    }
    setProcessing(true);
    setProgressValue(0);
    // Relies on the rack status of the last applied scan. The host is installed at most once per
    // batch, before the first item.
    if (!rackStatus_.hostAppInstalled) {
        setProgressTitle(u"Installing Rosetta 2 Host Runtime\u2026"_s);
        const QStringList args{u"install-host"_s};
        co_await runner_.run(args);
    }
    const qsizetype n = items.size();
    qint64 bridged = 0;
    QStringList failures;
    QString firstFailedName;
    QStringList firstFailedPaths;
    for (qsizetype k = 0; k < n; ++k) {
        const IntelPluginItem& item = items.at(k);
        const QString format = item.displayFormat();
        setProgressTitle(u"Bridging "_s + decimal(k + 1) + u" of "_s + decimal(n) + u": "_s +
                         item.name + u" ("_s + format + u')');
        // Progress is the share of items already done: with 4 items it goes 0, 0.25, 0.5, 0.75,
        // and reaches 1 after the loop.
        setProgressValue(static_cast<double>(k) / static_cast<double>(n));
        QStringList args{u"wrap"_s, item.originalPath, u"--json"_s};
        // Read anew for each item, so switching the option during a batch affects the items still
        // to come.
        if (moveOriginalToVault_) {
            args.append(u"--move-to-vault"_s);
        }
        const CliOutcome out = co_await runner_.run(args);
        // Remembers the first failure only, and has to be tested before failures grows below. The
        // banner shows failures.first(), and this name and these paths must belong to the same
        // item.
        if (failures.isEmpty() && (!out.ran() || out.result->exitCode != 0)) {
            firstFailedName = item.name;
            firstFailedPaths = {item.originalPath, item.bundlePath, item.wrapperPath};
        }
        if (!out.ran()) {
            failures.append(item.name + u": "_s + out.error.description);
            appendLog(u"Failed to bridge "_s + item.name + u": "_s + out.error.description, true);
        } else if (out.result->exitCode == 0) {
            ++bridged;
            // A bridged item leaves the selection at once, while failed ones stay selected and can
            // be tried again. The set is copied anew each time because the user may have changed
            // the selection during the await.
            QSet<QString> ids = selectedIDs_;
            ids.remove(item.id);
            setSelection(std::move(ids));
            appendLog(u"Bridged "_s + item.name + u" ["_s + format + u"] -> KLX"_s, false);
        } else {
            const QString reason = out.result->standardError.trimmed();
            // Falls back to the standard output when the command wrote nothing to standard error.
            const QString detail = reason.isEmpty() ? out.result->standardOutput : reason;
            failures.append(item.name + u": "_s + detail);
            appendLog(u"Failed to bridge "_s + item.name + u": "_s + reason, true);
        }
    }
    setProgressValue(1);
    // The rescan comes before the banner, or the scan's own banner could replace the result.
    // isProcessing_ stays set until it has finished, so no other batch starts meanwhile.
    co_await scan();
    if (failures.isEmpty()) {
        setBanner(u"Bridged "_s + decimal(bridged) +
                      u" plugin(s) into KLX format. Rescan plug-ins in your DAW "
                      "(Option+Rescan in Ableton)."_s,
                  false);
    } else {
        const QString lead =
            u"Bridged "_s + decimal(bridged) + u", failed "_s + decimal(failures.size()) + u": "_s;
        // Each failure begins with the item's name, so the name starts where the lead ends.
        // "Bridged 2, failed 1: " has 21 characters, which puts the name at 21.
        setBanner(lead + failures.first(), true, static_cast<int>(lead.size()),
                  static_cast<int>(firstFailedName.size()), firstFailedPaths);
    }
    setProcessing(false);
    setProgressValue(0);
    setProgressTitle(QString());
}

// Works like bridgeItems(), one unwrap per item, but only counts the failures. Their reasons go to
// the log, to which the banner refers.
Task<void> BridgeController::restoreItems(QList<IntelPluginItem> items) {
    if (items.isEmpty() || isProcessing_) {
        co_return;
    }
    setProcessing(true);
    setProgressValue(0);
    const qsizetype n = items.size();
    qint64 restored = 0;
    qint64 failures = 0;
    for (qsizetype k = 0; k < n; ++k) {
        const IntelPluginItem& item = items.at(k);
        setProgressTitle(u"Restoring "_s + decimal(k + 1) + u" of "_s + decimal(n) + u": "_s +
                         item.name);
        setProgressValue(static_cast<double>(k) / static_cast<double>(n));
        // --path limits the command to this item; restoreAll() runs the same command without it.
        const QStringList args{u"unwrap"_s, u"--path"_s, item.originalPath, u"--json"_s};
        const CliOutcome out = co_await runner_.run(args);
        if (!out.ran()) {
            ++failures;
            appendLog(u"Failed restoring "_s + item.name + u": "_s + out.error.description, true);
        } else if (out.result->exitCode == 0) {
            ++restored;
            QSet<QString> ids = selectedIDs_;
            ids.remove(item.id);
            setSelection(std::move(ids));
            appendLog(u"Restored original "_s + item.name + u" ["_s + item.displayFormat() + u']',
                      false);
        } else {
            ++failures;
            appendLog(u"Failed restoring "_s + item.name + u": "_s + out.result->standardError,
                      true);
        }
    }
    co_await scan();
    if (failures > 0) {
        setBanner(u"Restored "_s + decimal(restored) + u", failed "_s + decimal(failures) +
                      u". See activity log."_s,
                  true);
    } else {
        setBanner(u"Restored "_s + decimal(restored) + u" original Intel plugin(s) from Vault."_s,
                  false);
    }
    setProcessing(false);
    setProgressValue(0);
    setProgressTitle(QString());
}

// The shared first half of the operations that run a single command: marks the controller busy,
// runs the command and rescans. Callers check isProcessing_ beforehand and call
// endWholeOperation() on every path afterwards. An empty result means that the command never ran
// and the banner already says so.
Task<std::optional<CliResult>> BridgeController::runWholeOperation(QString title, QStringList args,
                                                                   QString startErrorPrefix) {
    setProcessing(true);
    setProgressTitle(title);
    const CliOutcome out = co_await runner_.run(args);
    if (!out.ran()) {
        setBanner(startErrorPrefix + out.error.description, true);
        co_return std::nullopt;
    }
    // Rescans after a failed command as well, since it may have changed something before it
    // failed. The caller judges the exit code.
    co_await scan();
    co_return out.result;
}

void BridgeController::endWholeOperation() {
    setProcessing(false);
    setProgressTitle(QString());
}

Task<void> BridgeController::restoreAll() {
    if (isProcessing_) {
        co_return;
    }
    const QStringList args{u"unwrap"_s, u"--json"_s};
    const std::optional<CliResult> result = co_await runWholeOperation(
        u"Restoring all Vaulted plugins\u2026"_s, args, u"Restore error: "_s);
    // Three outcomes: success, a command that ran and failed, and an empty result, for which
    // nothing is left to report.
    if (result && result->exitCode == 0) {
        clearSelection();
        setBanner(u"Restored all Vaulted originals and removed shadow wrappers."_s, false);
        appendLog(u"Restored all vaulted plugins"_s, false);
    } else if (result) {
        setBanner(u"Restore all failed: "_s + result->standardError, true);
    }
    endWholeOperation();
}

// ---- rack and folder operations -----------------------------------------------------

Task<void> BridgeController::installRackPlugins() {
    if (isProcessing_) {
        co_return;
    }
    const QStringList args{u"install-rack"_s, u"--json"_s};
    const std::optional<CliResult> result = co_await runWholeOperation(
        u"Installing Kelvarine.vst, Kelvarine FX.vst & Kelvarine.component\u2026"_s, args,
        u"Rack install error: "_s);
    if (result && result->exitCode == 0) {
        setBanner(u"Installed Kelvarine Rack VST2 & Audio Unit plugins. Rescan "
                  "plug-ins inside your DAW."_s,
                  false);
        appendLog(u"Installed Kelvarine.vst, Kelvarine FX.vst, and Kelvarine.component"_s, false);
    } else if (result) {
        const QString message = u"Rack install failed: "_s + result->standardError;
        // Logged before the banner is set, so setBanner() finds the text as the newest entry and
        // doesn't log it again when the banner is cut.
        appendLog(message, true);
        setBanner(message, true);
    }
    endWholeOperation();
}

Task<void> BridgeController::uninstallRackPlugins() {
    if (isProcessing_) {
        co_return;
    }
    const QStringList args{u"uninstall-rack"_s, u"--json"_s};
    const std::optional<CliResult> result = co_await runWholeOperation(
        u"Removing Kelvarine Rack plugins\u2026"_s, args, u"Rack removal error: "_s);
    if (result && result->exitCode == 0) {
        setBanner(u"Removed Kelvarine Rack VST2 & Audio Unit plugins."_s, false);
        appendLog(u"Removed Kelvarine Rack plugins"_s, false);
    } else if (result) {
        setBanner(u"Rack removal failed: "_s + result->standardError, true);
    }
    endWholeOperation();
}

void BridgeController::revealInFinder(const QString& path) {
    // An empty path, a file that is gone or a missing revealer is ignored without a message.
    // reveal() uses fileRevealer_ unchecked and depends on this test.
    if (path.isEmpty() || !QFileInfo::exists(path) || !fileRevealer_) {
        return;
    }
    tasks_.spawn(reveal(path));
}

// Takes the path by value, since the caller's reference may be gone when the coroutine resumes.
Task<void> BridgeController::reveal(QString path) {
    const std::optional<QString> failure = co_await fileRevealer_->reveal(path);
    if (failure) {
        const QString message = u"Could not show "_s + path + u": "_s + *failure;
        appendLog(message, true);
        setBanner(message, true);
    }
}

// Asks for a folder, adds it through the back end and rescans. Without a chooser, or when the user
// cancels, it ends without a banner or log entry.
Task<void> BridgeController::pickAndAddCustomFolder(QString format) {
    if (!folderChooser_) {
        co_return;
    }
    FolderChooserOptions options;
    options.title = u"Select Custom VST2 / VST3 / Audio Unit Folder"_s;
    options.confirmLabel = u"Add Location"_s;
    const std::optional<QString> chosen = co_await folderChooser_->chooseFolder(options);
    if (!chosen || chosen->isEmpty()) {
        co_return;
    }
    const QString folder = *chosen;
    const QStringList args{u"add-dir"_s, folder, u"--format"_s, format, u"--json"_s};
    const CliOutcome out = co_await runner_.run(args);
    // A refused add is logged too: the page it was made on may not show the banner.
    if (!out.ran()) {
        const QString message = u"Add folder error: "_s + out.error.description;
        appendLog(message, true);
        setBanner(message, true);
        co_return;
    }
    if (out.result->exitCode != 0) {
        const QString message = u"Failed to add folder: "_s + out.result->standardError;
        appendLog(message, true);
        setBanner(message, true);
        co_return;
    }
    const QString tag = format.toUpper();
    // The command succeeds for a folder that is already listed too, so the answer's text has to
    // tell the two cases apart. Nothing has changed then, and no rescan is made.
    if (addDirFoundItListed(out.result->standardOutput)) {
        appendLog(u"Custom ["_s + tag + u"] location already listed: "_s + folder, false);
        setBanner(u"Already listed as a custom folder, nothing added: "_s + folder, false, -1, 0,
                  {folder});
        co_return;
    }
    appendLog(u"Added custom ["_s + tag + u"] location: "_s + folder, false);
    // scan() returns at once when another one is running, and scanTrouble_ would then belong to an
    // earlier scan. The trouble is used only if the count has moved, for example from 4 to 5.
    const qint64 scansBefore = scansEnded_;
    co_await scan();
    if (scansEnded_ != scansBefore && scanTrouble_) {
        // The folder is in the list, but the scan did not see all of it (or anything): that
        // stays in view, and the next scan that sees everything takes it away.
        setScanBanner(u"Added custom folder "_s + folder + u", but the re-scan "_s + *scanTrouble_ +
                      (scanTrouble_->startsWith(u"is incomplete"_s) ? u". See the activity log."_s
                                                                    : QString()));
        co_return;
    }
    // Naming the folder as a known path lets showBanner() look for exactly this text when it marks
    // paths.
    setBanner(u"Added custom folder and re-scanned: "_s + folder, false, -1, 0, {folder});
}

// Path and format together tell the back end which entry to remove. The list of folders itself is
// refreshed by the rescan, through applyScan(), and is left as it was when the command fails.
Task<void> BridgeController::removeCustomFolder(CustomDirEntry entry) {
    const QStringList args{u"remove-dir"_s, entry.path, u"--format"_s, entry.format, u"--json"_s};
    const CliOutcome out = co_await runner_.run(args);
    if (!out.ran()) {
        setBanner(u"Remove folder error: "_s + out.error.description, true);
        co_return;
    }
    if (out.result->exitCode != 0) {
        setBanner(u"Failed to remove folder: "_s + out.result->standardError, true);
        co_return;
    }
    appendLog(u"Removed custom location: "_s + entry.path, false);
    co_await scan();
    setBanner(u"Removed custom folder: "_s + entry.path, false);
}

// ---- operations started by the views ------------------------------------------------

void BridgeController::startScan() {
    // tasks_ keeps the coroutine until it ends or the controller is destroyed. The other start
    // functions hand over their work in the same way and return without waiting for the result.
    tasks_.spawn(scan());
}

void BridgeController::startBridge(const QString& id) {
    if (auto item = itemWithId(id)) {
        // The item is looked up now and copied into the batch. An unknown id starts nothing.
        tasks_.spawn(bridgeItems({*item}));
    }
}

void BridgeController::startBridgeSelected() {
    // The selection is read at this moment, so ticking more rows during the batch doesn't extend
    // it.
    tasks_.spawn(bridgeItems(selectedReadyItems()));
}

void BridgeController::startRestore(const QString& id) {
    if (auto item = itemWithId(id)) {
        tasks_.spawn(restoreItems({*item}));
    }
}

void BridgeController::startRestoreSelected() {
    tasks_.spawn(restoreItems(selectedBridgedItems()));
}

void BridgeController::startRestoreAll() {
    tasks_.spawn(restoreAll());
}

void BridgeController::startInstallRackPlugins() {
    tasks_.spawn(installRackPlugins());
}

void BridgeController::startUninstallRackPlugins() {
    tasks_.spawn(uninstallRackPlugins());
}

void BridgeController::startPickAndAddCustomFolder(const QString& format) {
    // An empty format means all formats. The argument is copied into the coroutine, which goes on
    // after this call has returned.
    tasks_.spawn(pickAndAddCustomFolder(format.isEmpty() ? u"all"_s : format));
}

void BridgeController::startRemoveCustomFolder(const QString& path, const QString& format) {
    tasks_.spawn(removeCustomFolder(CustomDirEntry{path, format}));
}

} // namespace kelvarine
