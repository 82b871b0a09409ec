// BridgeController: the manager's one observable controller. It owns the inventory of the
// last scan, the page, filters and selection the user chose, the busy flags and progress of
// the running operation, the status banner and the activity log; every property notifies
// its changes, and the derived lists are list models that change row by row. Its
// operations run their steps on the main thread and await the back end without blocking it.
// Main thread only.
#pragma once

#include "manager/model/activity_log_entry.h"
#include "manager/model/backend_runner.h"
#include "manager/model/bridge_paths_info.h"
#include "manager/model/custom_dir_entry.h"
#include "manager/model/custom_dir_list_model.h"
#include "manager/model/file_revealer.h"
#include "manager/model/folder_chooser.h"
#include "manager/model/intel_plugin_item.h"
#include "manager/model/log_list_model.h"
#include "manager/model/plugin_list_model.h"
#include "manager/model/rack_status_info.h"
#include "manager/model/scan_inventory_response.h"
#include "manager/model/section_list_model.h"
#include "manager/model/shown_text.h"
#include "manager/model/sidebar_section.h"
#include "manager/model/task.h"

#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantList>

#include <memory>
#include <optional>

namespace kelvarine {

// The banner shows at most this many characters of its message; a longer message is kept
// whole in the activity log.
inline constexpr qsizetype kMaxBannerCharacters = 1000;

class BridgeController : public QObject {
    Q_OBJECT
    // Stored state.
    Q_PROPERTY(kelvarine::PluginListModel* plugins READ pluginsModel CONSTANT)
    Q_PROPERTY(kelvarine::RackStatusInfo rackStatus READ rackStatus NOTIFY rackStatusChanged)
    Q_PROPERTY(kelvarine::BridgePathsInfo paths READ paths NOTIFY pathsChanged)
    Q_PROPERTY(kelvarine::CustomDirListModel* customDirs READ customDirsModel CONSTANT)
    Q_PROPERTY(qint64 vaultCount READ vaultCount NOTIFY vaultCountChanged)
    Q_PROPERTY(QString selectedSection READ selectedSectionKey WRITE setSelectedSectionKey NOTIFY
                   selectedSectionChanged)
    Q_PROPERTY(QString statusFilter READ statusFilterKey WRITE setStatusFilterKey NOTIFY
                   statusFilterChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool showLegacyAU READ showLegacyAU WRITE setShowLegacyAU NOTIFY showLegacyAUChanged)
    Q_PROPERTY(QStringList selectedIDs READ selectedIDList NOTIFY selectionChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
    Q_PROPERTY(bool moveOriginalToVault READ moveOriginalToVault WRITE setMoveOriginalToVault NOTIFY
                   moveOriginalToVaultChanged)
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
    Q_PROPERTY(bool lastScanFailed READ lastScanFailed NOTIFY lastScanFailedChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY isProcessingChanged)
    Q_PROPERTY(double progressValue READ progressValue NOTIFY progressValueChanged)
    Q_PROPERTY(QString progressTitle READ progressTitle NOTIFY progressTitleChanged)
    Q_PROPERTY(QString statusBanner READ statusBannerText NOTIFY statusBannerChanged)
    Q_PROPERTY(bool hasStatusBanner READ hasStatusBanner NOTIFY statusBannerChanged)
    Q_PROPERTY(QString bannerText READ bannerText NOTIFY statusBannerChanged)
    Q_PROPERTY(int bannerNameStart READ bannerNameStart NOTIFY statusBannerChanged)
    Q_PROPERTY(int bannerNameLength READ bannerNameLength NOTIFY statusBannerChanged)
    Q_PROPERTY(QVariantList bannerPathSpans READ bannerPathSpans NOTIFY statusBannerChanged)
    Q_PROPERTY(QString customDirsProblem READ customDirsProblem NOTIFY customDirsProblemChanged)
    Q_PROPERTY(bool bannerIsError READ bannerIsError NOTIFY bannerIsErrorChanged)
    Q_PROPERTY(kelvarine::LogListModel* logs READ logsModel CONSTANT)
    Q_PROPERTY(bool showLogsDrawer READ showLogsDrawer WRITE setShowLogsDrawer NOTIFY
                   showLogsDrawerChanged)
    // Derived values.
    Q_PROPERTY(int readyCount READ readyCount NOTIFY derivedChanged)
    Q_PROPERTY(int bridgedCount READ bridgedCount NOTIFY derivedChanged)
    Q_PROPERTY(int legacyCount READ legacyCount NOTIFY derivedChanged)
    Q_PROPERTY(kelvarine::PluginListModel* visiblePlugins READ visiblePluginsModel CONSTANT)
    Q_PROPERTY(int visibleReadyCount READ visibleReadyCount NOTIFY derivedChanged)
    Q_PROPERTY(int selectableVisibleCount READ selectableVisibleCount NOTIFY derivedChanged)
    Q_PROPERTY(bool allVisibleSelected READ allVisibleSelected NOTIFY derivedChanged)
    Q_PROPERTY(int selectedVisibleCount READ selectedVisibleCount NOTIFY derivedChanged)
    Q_PROPERTY(int selectedReadyCount READ selectedReadyCount NOTIFY derivedChanged)
    Q_PROPERTY(int selectedBridgedCount READ selectedBridgedCount NOTIFY derivedChanged)
    Q_PROPERTY(kelvarine::SectionListModel* sections READ sectionsModel CONSTANT)

public:
    explicit BridgeController(QObject* parent = nullptr);
    explicit BridgeController(BackendRunner runner, QObject* parent = nullptr);
    ~BridgeController() override;

    // The folder chooser and the file manager; without them adding a folder chooses
    // nothing and revealing shows nothing.
    void setFolderChooser(FolderChooser* chooser) { folderChooser_ = chooser; }
    void setFileRevealer(FileRevealer* revealer) { fileRevealer_ = revealer; }
    const BackendRunner& runner() const { return runner_; }

    // Stored state.
    const QList<IntelPluginItem>& plugins() const { return pluginsModel_->items(); }
    RackStatusInfo rackStatus() const { return rackStatus_; }
    BridgePathsInfo paths() const { return paths_; }
    const QList<CustomDirEntry>& customDirs() const { return customDirsModel_->entries(); }
    qint64 vaultCount() const { return vaultCount_; }
    SidebarSection selectedSection() const { return selectedSection_; }
    void setSelectedSection(SidebarSection section);
    std::optional<PluginStatusKind> statusFilter() const { return statusFilter_; }
    void setStatusFilter(std::optional<PluginStatusKind> filter);
    QString searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    bool showLegacyAU() const { return showLegacyAU_; }
    void setShowLegacyAU(bool show);
    const QSet<QString>& selectedIDs() const { return selectedIDs_; }
    bool moveOriginalToVault() const { return moveOriginalToVault_; }
    void setMoveOriginalToVault(bool move);
    bool isScanning() const { return isScanning_; }
    bool isProcessing() const { return isProcessing_; }
    // The last scan ended without a report (the run failed, exited non-zero or its report
    // did not decode); false before the first scan.
    bool lastScanFailed() const { return lastScanFailed_; }
    double progressValue() const { return progressValue_; }
    QString progressTitle() const { return progressTitle_; }
    std::optional<QString> statusBanner() const { return statusBanner_; }
    void setStatusBanner(std::optional<QString> banner);
    bool bannerIsError() const { return bannerIsError_; }
    const QList<ActivityLogEntry>& logs() const { return logsModel_->entries(); }
    bool showLogsDrawer() const { return showLogsDrawer_; }
    void setShowLogsDrawer(bool show);

    // Derived values, computed from the state on every call.
    int readyCount() const { return countStatus(PluginStatusKind::ready); }
    int bridgedCount() const { return countStatus(PluginStatusKind::bridged); }
    int legacyCount() const { return countStatus(PluginStatusKind::legacyAU); }
    QList<IntelPluginItem> visiblePlugins() const;
    QList<IntelPluginItem> selectableVisiblePlugins() const;
    bool allVisibleSelected() const;
    int selectedVisibleCount() const;
    QList<IntelPluginItem> selectedReadyItems() const;
    QList<IntelPluginItem> selectedBridgedItems() const;

    // Filters and selection.
    void toggleStatusFilter(PluginStatusKind kind);
    void toggleSelection(const IntelPluginItem& item);
    Q_INVOKABLE void toggleSelectAllInView();
    Q_INVOKABLE void selectAllReadyInView();
    Q_INVOKABLE void clearSelection();

    // The activity log (newest first, at most 200 lines) and the status banner. A banner
    // message too long to show whole is also added to the log, unless its newest line
    // already holds it. A banner may name a plug-in (the part at nameStart, nameLength
    // characters long): a view short of room shortens that name rather than the reason
    // that follows it, and so the paths in it (knownPaths: those the operation knows, such as
    // the plug-in's own, found whole even with spaces in their last names).
    Q_INVOKABLE void appendLog(const QString& message, bool isError);
    Q_INVOKABLE void setBanner(const QString& message, bool isError, int nameStart = -1,
                               int nameLength = 0, const QStringList& knownPaths = {});

    // Operations that run the back end; each returns when it has ended.
    Task<void> scan();
    Task<void> bridgeItems(QList<IntelPluginItem> items);
    Task<void> restoreItems(QList<IntelPluginItem> items);
    Task<void> restoreAll();
    Task<void> installRackPlugins();
    Task<void> uninstallRackPlugins();
    Task<void> pickAndAddCustomFolder(QString format = QStringLiteral("all"));
    Task<void> removeCustomFolder(CustomDirEntry entry);
    // Shows an existing path in the file manager; a request nothing took is reported in the
    // banner and the log.
    Q_INVOKABLE void revealInFinder(const QString& path);

    // For the views: the same state by the names the views use, and the operations started
    // as tasks that nobody awaits.
    PluginListModel* pluginsModel() const { return pluginsModel_.get(); }
    PluginListModel* visiblePluginsModel() const { return visibleModel_.get(); }
    CustomDirListModel* customDirsModel() const { return customDirsModel_.get(); }
    LogListModel* logsModel() const { return logsModel_.get(); }
    SectionListModel* sectionsModel() const { return sectionsModel_.get(); }
    QString selectedSectionKey() const { return sidebarSectionKey(selectedSection_); }
    void setSelectedSectionKey(const QString& key);
    QString statusFilterKey() const;
    void setStatusFilterKey(const QString& key);
    QStringList selectedIDList() const;
    int selectedCount() const { return static_cast<int>(selectedIDs_.size()); }
    QString statusBannerText() const { return statusBanner_.value_or(QString()); }
    bool hasStatusBanner() const { return statusBanner_.has_value(); }
    // The banner as shown: its message without white space at the ends, cut after
    // kMaxBannerCharacters.
    QString bannerText() const { return bannerShown_; }
    // The plug-in name in bannerText: its position and length, -1 and 0 when it names none.
    int bannerNameStart() const { return static_cast<int>(bannerName_.start); }
    int bannerNameLength() const { return static_cast<int>(bannerName_.length); }
    // The paths in bannerText (a reason often names the plug-in's path, some twice), each as
    // its position and length, one after the other: a view short of room shortens them.
    QVariantList bannerPathSpans() const;
    // What the last scan reported wrong with the custom folder list ("" when nothing is):
    // the folders it shows may not be all that config.json lists.
    QString customDirsProblem() const { return customDirsProblem_; }
    int visibleReadyCount() const;
    int selectableVisibleCount() const;
    int selectedReadyCount() const;
    int selectedBridgedCount() const;

    Q_INVOKABLE void toggleStatusFilter(const QString& key);
    Q_INVOKABLE void toggleSelection(const QString& id);
    Q_INVOKABLE bool isSelected(const QString& id) const { return selectedIDs_.contains(id); }
    Q_INVOKABLE void clearLogs();
    Q_INVOKABLE void dismissBanner() { setStatusBanner(std::nullopt); }
    Q_INVOKABLE void startScan();
    Q_INVOKABLE void startBridge(const QString& id);
    Q_INVOKABLE void startBridgeSelected();
    Q_INVOKABLE void startRestore(const QString& id);
    Q_INVOKABLE void startRestoreSelected();
    Q_INVOKABLE void startRestoreAll();
    Q_INVOKABLE void startInstallRackPlugins();
    Q_INVOKABLE void startUninstallRackPlugins();
    Q_INVOKABLE void startPickAndAddCustomFolder(const QString& format);
    Q_INVOKABLE void startRemoveCustomFolder(const QString& path, const QString& format);
    // Number of operations started by the views that have not ended yet.
    int runningTasks() const { return static_cast<int>(tasks_.size()); }

signals:
    void rackStatusChanged();
    void pathsChanged();
    void vaultCountChanged();
    void selectedSectionChanged();
    void statusFilterChanged();
    void searchTextChanged();
    void showLegacyAUChanged();
    void selectionChanged();
    void moveOriginalToVaultChanged();
    void isScanningChanged();
    void lastScanFailedChanged();
    void isProcessingChanged();
    void progressValueChanged();
    void progressTitleChanged();
    void statusBannerChanged();
    void bannerIsErrorChanged();
    void showLogsDrawerChanged();
    void customDirsProblemChanged();
    void derivedChanged();

private:
    bool isVisible(const IntelPluginItem& item, const QString& query) const;
    int countStatus(PluginStatusKind kind) const;
    void setSelection(QSet<QString> ids);
    void refreshDerived();
    void applyScan(ScanInventoryResponse report);
    // The banner and log lines of a scan that could not see everything; what it could not see.
    QString reportScanGaps(const ScanInventoryResponse& report);
    void setScanBanner(const QString& message, const QStringList& knownPaths = {});
    void setScanning(bool on);
    void setLastScanFailed(bool failed);
    Task<void> reveal(QString path);
    void setProcessing(bool on);
    void setProgressValue(double value);
    void setProgressTitle(const QString& title);
    std::optional<IntelPluginItem> itemWithId(const QString& id) const;
    // Sets the banner and the plug-in name in it (a span of the message).
    void showBanner(std::optional<QString> banner, TextSpan name,
                    const QStringList& knownPaths = {});
    // The first steps of restore-all and the rack operations: busy with the title, the run,
    // then the rescan; none (and the banner set to the prefix and the reason) when the
    // run did not start. endWholeOperation() is their last step.
    Task<std::optional<CliResult>> runWholeOperation(QString title, QStringList args,
                                                     QString startErrorPrefix);
    void endWholeOperation();

    BackendRunner runner_;
    FolderChooser* folderChooser_ = nullptr;
    FileRevealer* fileRevealer_ = nullptr;

    std::unique_ptr<PluginListModel> pluginsModel_;
    RackStatusInfo rackStatus_;
    BridgePathsInfo paths_;
    std::unique_ptr<CustomDirListModel> customDirsModel_;
    qint64 vaultCount_ = 0;
    SidebarSection selectedSection_ = SidebarSection::all;
    std::optional<PluginStatusKind> statusFilter_;
    QString searchText_;
    bool showLegacyAU_ = true;
    QSet<QString> selectedIDs_;
    bool moveOriginalToVault_ = true;
    bool isScanning_ = false;
    bool lastScanFailed_ = false;
    bool isProcessing_ = false;
    double progressValue_ = 0;
    QString progressTitle_;
    std::optional<QString> statusBanner_;
    QString bannerShown_;
    TextSpan bannerName_;
    bool bannerCut_ = false;
    bool bannerIsError_ = false;
    // The banner shown is a scan's (a failure or what it could not see): the next scan that
    // saw everything takes it away.
    bool bannerFromScan_ = false;
    QList<TextSpan> bannerPaths_;
    QString customDirsProblem_;
    // What went wrong in the last scan that ended (how "the re-scan ..." goes on; none when it
    // saw everything), and how many scans have ended.
    std::optional<QString> scanTrouble_;
    qint64 scansEnded_ = 0;
    std::unique_ptr<LogListModel> logsModel_;
    bool showLogsDrawer_ = false;

    std::unique_ptr<PluginListModel> visibleModel_;
    std::unique_ptr<SectionListModel> sectionsModel_;
    TaskScope tasks_; // last member: its tasks go first when the controller ends
};

} // namespace kelvarine
