// The QML tests' view of a manager over the stand-in back end: a fresh controller per test
// with its folder chooser and a recording file revealer, the back end's inventory, scenario,
// calls and gates, and screenshots of a window into the build folder.
#pragma once

#include "manager/app/qml_folder_chooser.h"
#include "manager/model/bridge_controller.h"
#include "tests/manager/support/fake_backend.h"
#include "tests/manager/support/real_backend_tree.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QRectF>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariant>

#include <memory>
#include <optional>

class QQuickWindow;

namespace kelvarine::test {

class RecordingRevealer : public FileRevealer {
public:
    QStringList revealed;
    Task<std::optional<QString>> reveal(const QString& path) override {
        revealed.append(path);
        co_return std::nullopt;
    }
};

class ViewHarness : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* chooser READ chooser CONSTANT)
    Q_PROPERTY(QUrl logoUrl READ logoUrl CONSTANT)
    Q_PROPERTY(QString homeDir READ homeDir CONSTANT)

public:
    explicit ViewHarness(QObject* parent = nullptr);
    ~ViewHarness() override;

    QObject* chooser() { return &chooser_; }
    QUrl logoUrl() const;
    QString homeDir() const;

    // A new back end (with this inventory) and a new controller over it.
    Q_INVOKABLE QObject* newController(const QVariantMap& inventory);
    // A new controller over the real back end of the built manager bundle, in a temporary
    // tree whose plug-in folders hold the test fixtures.
    Q_INVOKABLE QObject* newRealController();
    Q_INVOKABLE bool hasTemplate(const QString& bundleName) const;
    Q_INVOKABLE QString realVst2Path() const;
    // Drops the controller, its back end and the folders made (children still running are
    // not killed).
    Q_INVOKABLE void reset();

    Q_INVOKABLE void setInventory(const QVariantMap& report);
    Q_INVOKABLE void setScenario(const QVariantMap& scenario);
    Q_INVOKABLE QVariantList calls() const;
    Q_INVOKABLE bool atGate(const QString& gate) const;
    Q_INVOKABLE void release(const QString& gate);
    // Opens every gate of the scenario, so that no child of a failed test stays waiting.
    Q_INVOKABLE void releaseAll();
    Q_INVOKABLE QStringList revealed() const { return revealer_.revealed; }
    Q_INVOKABLE bool idle() const;
    Q_INVOKABLE QString makeFolder(const QString& name);
    // A folder at this path inside the tests' home folder; its path.
    Q_INVOKABLE QString makeHomeFolder(const QString& relative);
    // The same, that this user cannot list; "" when the user can list it all the same (root).
    Q_INVOKABLE QString makeUnreadableHomeFolder(const QString& relative);
    Q_INVOKABLE void makeReadable(const QString& path);
    // The application's font (what a platform gives every text without a size of its own) at
    // this size in points; 0 puts back the one the tests started with.
    Q_INVOKABLE void setApplicationFontSize(qreal points);
    // The activity log's line at this row (0 is the newest): its length, and its first
    // characters.
    Q_INVOKABLE qsizetype logMessageLength(int row) const;
    Q_INVOKABLE QString logMessageStart(int row, int characters) const;

    // A plug-in of the report, at its format's place in the system's plug-in folders (a
    // bridged one's wrapper in the original's place).
    Q_INVOKABLE QVariantMap plugin(const QString& id, const QString& name, const QString& format,
                                   const QString& status, const QString& vendor) const;
    Q_INVOKABLE QVariantMap report(const QVariantList& plugins) const;

    // Saves the window's picture as <build>/screenshots/<name>.png; true when written.
    Q_INVOKABLE bool screenshot(QObject* window, const QString& name) const;

    // What the window shows, in its logical coordinates: the colour of one pixel, and the
    // strongest contrast ratio between any pixel of an area and a colour. Contrast ratios
    // are (L1 + 0.05) / (L2 + 0.05) over the relative luminances, from 1 (none) to 21.
    Q_INVOKABLE QColor pixel(QObject* window, qreal x, qreal y) const;
    Q_INVOKABLE double strongestContrast(QObject* window, const QRectF& area,
                                         const QColor& against) const;
    Q_INVOKABLE double contrast(const QColor& a, const QColor& b) const;
    // The most saturated colour in an area (HSV saturation times value, 0 to 1): near 0 where
    // only greys are drawn.
    Q_INVOKABLE double strongestColour(QObject* window, const QRectF& area) const;
    Q_INVOKABLE double luminance(const QColor& color) const;

private:
    QmlFolderChooser chooser_;
    RecordingRevealer revealer_;
    QObject* adopt(std::unique_ptr<BridgeController> controller);

    std::unique_ptr<FakeBackend> backend_;
    std::unique_ptr<RealBackendTree> tree_;
    std::unique_ptr<QTemporaryDir> scratch_;
    std::unique_ptr<BridgeController> controller_;
    std::optional<QFont> startFont_;
};

} // namespace kelvarine::test
