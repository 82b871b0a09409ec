/*
 * Gives QML tests a controller to drive and measures what a window draws. newController and
 * newRealController both tear down the previous controller and back end, build new ones and end in
 * adopt, which connects the chooser and revealer that every controller here shares. The methods
 * that steer or question the fake back end do nothing, or answer empty, while there is none, as
 * after newRealController or reset. The pixel methods grab the window afresh on each call and turn
 * logical coordinates into image pixels with the image's device pixel ratio.
 */
#include "tests/manager/app/view_harness.h"

#include "manager/app/manager_views.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>

namespace kelvarine::test {

using namespace Qt::StringLiterals;

ViewHarness::ViewHarness(QObject* parent) : QObject(parent) {}

ViewHarness::~ViewHarness() {
    // Cancels a pending folder choice while the controller still exists, which the members' own
    // destructors would not do.
    reset();
}

QUrl ViewHarness::logoUrl() const {
    return kelvarine::logoUrl(QStringLiteral(KELVARINE_SOURCE_DIR "/manager/app/resources"));
}

QString ViewHarness::homeDir() const {
    return QDir::homePath();
}

QObject* ViewHarness::newController(const QVariantMap& inventory) {
    // The order matters: the pending choice ends first, then the controller goes, and only then
    // the back end whose locations it was built on. scratch_ is left alone, so folders from
    // makeFolder survive a change of controller.
    chooser_.cancel();
    controller_.reset();
    backend_.reset();
    tree_.reset();
    backend_ = std::make_unique<FakeBackend>();
    backend_->setInventory(QJsonObject::fromVariantMap(inventory));
    return adopt(std::make_unique<BridgeController>(BackendRunner(backend_->locations())));
}

QObject* ViewHarness::newRealController() {
    chooser_.cancel();
    controller_.reset();
    backend_.reset();
    tree_.reset();
    tree_ = std::make_unique<RealBackendTree>();
    // On an invalid tree QML receives null and controller_ stays empty, so idle() answers false
    // until another controller is made.
    if (!tree_->isValid()) {
        return nullptr;
    }
    return adopt(std::make_unique<BridgeController>(BackendRunner(tree_->locations())));
}

QObject* ViewHarness::adopt(std::unique_ptr<BridgeController> controller) {
    controller_ = std::move(controller);
    controller_->setFolderChooser(&chooser_);
    controller_->setFileRevealer(&revealer_);
    // The revealer outlives the controllers, so paths recorded for the last one are dropped here.
    revealer_.revealed.clear();
    // Returned to QML, which must not collect it.
    QQmlEngine::setObjectOwnership(controller_.get(), QQmlEngine::CppOwnership);
    return controller_.get();
}

bool ViewHarness::hasTemplate(const QString& bundleName) const {
    return tree_ && tree_->hasTemplate(bundleName);
}

QString ViewHarness::realVst2Path() const {
    return tree_ ? tree_->vst2Path() : QString();
}

void ViewHarness::reset() {
    chooser_.cancel();
    controller_.reset();
    backend_.reset();
    tree_.reset();
    // Deletes the folders from makeFolder with their contents; those from makeHomeFolder lie
    // outside scratch_ and stay.
    scratch_.reset();
}

void ViewHarness::setInventory(const QVariantMap& report) {
    if (!backend_) {
        return;
    }
    backend_->setInventory(QJsonObject::fromVariantMap(report));
}

void ViewHarness::setScenario(const QVariantMap& scenario) {
    if (!backend_) {
        return;
    }
    backend_->setScenario(QJsonObject::fromVariantMap(scenario));
}

QVariantList ViewHarness::calls() const {
    QVariantList out;
    if (!backend_) {
        return out;
    }
    for (const QStringList& args : backend_->callArgs()) {
        // Each call is appended as one nested list, so in QML calls()[0][0] is the first argument
        // of the first call.
        out.append(args);
    }
    return out;
}

bool ViewHarness::atGate(const QString& gate) const {
    if (!backend_) {
        return false;
    }
    // A child that has reached gate "g" is recognised by an entry named "waiting-g" in the back
    // end.
    return backend_->exists(QStringLiteral("waiting-") + gate);
}

void ViewHarness::release(const QString& gate) {
    if (!backend_) {
        return;
    }
    backend_->release(gate);
}

void ViewHarness::releaseAll() {
    if (!backend_) {
        return;
    }
    // The gates are read back from the scenario file, which maps a command to an array of
    // responses: {"scan": [{"gate": "s"}]} releases "s". Responses without a gate yield an empty
    // string and are skipped.
    QFile file(backend_->stateDir() + QStringLiteral("/scenario.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    const QJsonObject scenario = QJsonDocument::fromJson(file.readAll()).object();
    for (const QJsonValue& responses : scenario) {
        for (const QJsonValue& response : responses.toArray()) {
            const QString gate = response.toObject().value(QStringLiteral("gate")).toString();
            if (!gate.isEmpty()) {
                backend_->release(gate);
            }
        }
    }
}

bool ViewHarness::idle() const {
    // The count of children is static, so a child left behind by an earlier controller also keeps
    // this false.
    return controller_ && controller_->runningTasks() == 0 && !controller_->isScanning() &&
           BackendRunner::runningChildren() == 0;
}

QString ViewHarness::makeFolder(const QString& name) {
    if (!scratch_) {
        // One temporary folder serves all calls until reset; its name contains a space, so every
        // path made here does too.
        scratch_ =
            std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kl views XXXXXX"));
    }
    const QString path = scratch_->path() + u'/' + name;
    QDir().mkpath(path);
    return path;
}

QString ViewHarness::makeHomeFolder(const QString& relative) {
    const QString path = QDir::homePath() + u'/' + relative;
    QDir().mkpath(path);
    return path;
}

QString ViewHarness::makeUnreadableHomeFolder(const QString& relative) {
    const QString path = makeHomeFolder(relative);
    QFile::setPermissions(path, QFileDevice::Permissions());
    // Permissions do not stop root from listing the folder; then they are put back and the empty
    // result tells the test that the case cannot be set up.
    if (QDir(path).isReadable()) {
        makeReadable(path);
        return {};
    }
    return path;
}

void ViewHarness::makeReadable(const QString& path) {
    QFile::setPermissions(path,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

qsizetype ViewHarness::logMessageLength(int row) const {
    if (!controller_ || row < 0 || row >= controller_->logs().size()) {
        return -1;
    }
    return controller_->logs().at(row).message.size();
}

QString ViewHarness::logMessageStart(int row, int characters) const {
    if (!controller_ || row < 0 || row >= controller_->logs().size()) {
        return {};
    }
    return controller_->logs().at(row).message.left(characters);
}

QVariantMap ViewHarness::plugin(const QString& id, const QString& name, const QString& format,
                                const QString& status, const QString& vendor) const {
    QVariantMap plugin = pluginJson(id, name, format, status, vendor).toVariantMap();
    // Name "Alpha" gives .../VST/Alpha.vst for vst2, .../VST3/Alpha.vst3 for vst3 and
    // .../Components/Alpha.component for au. Any other format gets no subfolder and is its own
    // extension, as in .../Plug-Ins/Alpha.aufx.
    const QString folder = format == u"vst2"_s   ? u"VST/"_s
                           : format == u"vst3"_s ? u"VST3/"_s
                           : format == u"au"_s   ? u"Components/"_s
                                                 : QString();
    const QString extension = format == u"vst2"_s ? u"vst"_s
                              : format == u"au"_s ? u"component"_s
                                                  : format;
    const QString path = u"/Library/Audio/Plug-Ins/"_s + folder + name + u'.' + extension;
    plugin[u"originalPath"_s] = path;
    plugin[u"bundlePath"_s] = path;
    plugin[u"wrapperPath"_s] = status == u"bridged"_s ? path : QString();
    return plugin;
}

void ViewHarness::setApplicationFontSize(qreal points) {
    // Remembered once, before the first change. Each size is applied to a copy of this font, so
    // sizes do not build on one another.
    if (!startFont_) {
        startFont_ = QGuiApplication::font();
    }
    QFont font = *startFont_;
    if (points > 0) {
        font.setPointSizeF(points);
    }
    QGuiApplication::setFont(font);
}

QVariantMap ViewHarness::report(const QVariantList& plugins) const {
    return reportJson(QJsonArray::fromVariantList(plugins)).toVariantMap();
}

bool ViewHarness::screenshot(QObject* window, const QString& name) const {
    auto* quickWindow = qobject_cast<QQuickWindow*>(window);
    if (!quickWindow) {
        return false;
    }
    const QString dir = QStringLiteral(KELVARINE_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    const QImage image = quickWindow->grabWindow();
    return !image.isNull() && image.save(dir + u'/' + name + QStringLiteral(".png"));
}

namespace {

QImage grab(QObject* window) {
    // An object that is not a QQuickWindow gives a null image, for which pixel returns an invalid
    // colour and the area methods their starting value.
    auto* quickWindow = qobject_cast<QQuickWindow*>(window);
    return quickWindow ? quickWindow->grabWindow() : QImage();
}

double channel(double c) {
    // Undoes the sRGB transfer curve, since luminance must be summed over linear light: 0.5
    // becomes about 0.214, while 0 and 1 stay as they are.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

} // namespace

double ViewHarness::luminance(const QColor& color) const {
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}

double ViewHarness::contrast(const QColor& a, const QColor& b) const {
    const double la = luminance(a);
    const double lb = luminance(b);
    // Taking the larger over the smaller makes the order of the colours irrelevant; white and
    // black give 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ViewHarness::pixel(QObject* window, qreal x, qreal y) const {
    const QImage image = grab(window);
    const qreal scale = image.devicePixelRatio();
    // At a ratio of 2 the logical point (10.5, 4) is pixel (21, 8).
    const QPoint at(static_cast<int>(x * scale), static_cast<int>(y * scale));
    return image.valid(at) ? image.pixelColor(at) : QColor();
}

double ViewHarness::strongestContrast(QObject* window, const QRectF& area,
                                      const QColor& against) const {
    const QImage image = grab(window);
    const qreal scale = image.devicePixelRatio();
    // toAlignedRect rounds outwards, so pixels the area only partly covers count too; the
    // intersection keeps the loops inside the image.
    const QRect pixels =
        QRectF(area.topLeft() * scale, area.size() * scale).toAlignedRect() & image.rect();
    double best = 1;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            best = std::max(best, contrast(image.pixelColor(x, y), against));
        }
    }
    return best;
}

double ViewHarness::strongestColour(QObject* window, const QRectF& area) const {
    const QImage image = grab(window);
    const qreal scale = image.devicePixelRatio();
    const QRect pixels =
        QRectF(area.topLeft() * scale, area.size() * scale).toAlignedRect() & image.rect();
    double best = 0;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            const QColor c = image.pixelColor(x, y).toHsv();
            // A grey has saturation 0 and adds nothing; the value factor keeps nearly black pixels
            // with a high saturation from counting as strong colour.
            best = std::max(best, double(c.hsvSaturationF() * c.valueF()));
        }
    }
    return best;
}

} // namespace kelvarine::test
