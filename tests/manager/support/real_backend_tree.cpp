/*
 * Lays out plug-in folders in a temporary tree, copies the fixture bundles into them and points
 * KELVARINE_ROOT and HOME at the tree. The script and templates are still taken from the built
 * bundle, outside the tree. The destructor puts the environment back before the member dir_
 * removes the folder. Check isValid() before use, as a failed copy or a missing script is reported
 * only there.
 */
#include "tests/manager/support/real_backend_tree.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

namespace kelvarine::test {
namespace {

constexpr auto kResources = KELVARINE_BUNDLE_DIR "/KelvarineManager.app/Contents/Resources";

// The target must be an existing folder: cp then places the bundle inside it under its own name.
// The -a option keeps symbolic links and permissions. Failing to start, running over 30 seconds or
// a non-zero exit code all give false.
bool copyTree(const QString& from, const QString& to) {
    QProcess cp;
    cp.start(QStringLiteral("/bin/cp"), {QStringLiteral("-a"), from, to});
    return cp.waitForFinished(30000) && cp.exitStatus() == QProcess::NormalExit &&
           cp.exitCode() == 0;
}

} // namespace

// The old values are read in the initialiser list, before the body overwrites them.
RealBackendTree::RealBackendTree()
    : dir_(QDir::tempPath() + QStringLiteral("/kl real tree XXXXXX")),
      oldRoot_(qgetenv("KELVARINE_ROOT")), oldHome_(qgetenv("HOME")) {
    if (!dir_.isValid()) {
        return;
    }
    const QString plugins = root() + QStringLiteral("/Library/Audio/Plug-Ins");
    for (const char* sub : {"/VST", "/VST3", "/Components"}) {
        QDir().mkpath(plugins + QLatin1String(sub));
    }
    QDir().mkpath(home());
    const QString fixtures = QStringLiteral(KELVARINE_FIXTURE_DIR);
    // The chain stops at the first failure, but the two variables below are set either way.
    valid_ =
        copyTree(fixtures + QStringLiteral("/KLGainVst2.vst"), plugins + QStringLiteral("/VST")) &&
        copyTree(fixtures + QStringLiteral("/KLGainFx.vst3"), plugins + QStringLiteral("/VST3")) &&
        copyTree(fixtures + QStringLiteral("/KLAUFixtureEffect.component"),
                 plugins + QStringLiteral("/Components")) &&
        QFile::exists(QStringLiteral("%1/kelvarine_cli.py").arg(QLatin1String(kResources)));
    qputenv("KELVARINE_ROOT", root().toUtf8());
    qputenv("HOME", home().toUtf8());
}

RealBackendTree::~RealBackendTree() {
    qputenv("KELVARINE_ROOT", oldRoot_);
    // qgetenv returns an empty array for an unset variable too, so an empty old value is restored
    // as unset.
    if (oldRoot_.isEmpty()) {
        qunsetenv("KELVARINE_ROOT");
    }
    qputenv("HOME", oldHome_);
}

BackendLocations RealBackendTree::locations() const {
    BackendLocations locations;
    locations.resourceDir = QString::fromLatin1(kResources);
    return locations;
}

// Looks for a folder, since bundles are directories; a plain file of that name does not count.
bool RealBackendTree::hasTemplate(const QString& bundleName) const {
    return QDir(QStringLiteral("%1/Runtime/").arg(QLatin1String(kResources)) + bundleName).exists();
}

QString RealBackendTree::vst2Path() const {
    return root() + QStringLiteral("/Library/Audio/Plug-Ins/VST/KLGainVst2.vst");
}

QString RealBackendTree::vst3Path() const {
    return root() + QStringLiteral("/Library/Audio/Plug-Ins/VST3/KLGainFx.vst3");
}

QString RealBackendTree::auPath() const {
    return root() +
           QStringLiteral("/Library/Audio/Plug-Ins/Components/KLAUFixtureEffect.component");
}

// Keys are paths relative to the bundle, such as "Contents/Info.plist", so copies in different
// places can be compared directly. A file that cannot be opened is left out, and a missing bundle
// gives an empty map.
QMap<QString, QByteArray> RealBackendTree::digest(const QString& bundle) {
    QMap<QString, QByteArray> out;
    QDirIterator it(bundle, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            out.insert(QDir(bundle).relativeFilePath(path),
                       QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256));
        }
    }
    return out;
}

} // namespace kelvarine::test
