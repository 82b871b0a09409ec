/*
 * Builds a throwaway bundle layout around a copied Python script and talks to it through files in
 * a state folder. Tests write inventory.json and scenario.json there, and the command lines are
 * read back from calls.jsonl. The constructor must run first, since it creates both folders and
 * exports the state folder's path in the environment that child processes inherit. Gates work by
 * marker files: one is polled for, the other is created to let the child go on.
 */
#include "tests/manager/support/fake_backend.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

namespace kelvarine::test {
namespace {

// Replaces the whole file. A file that cannot be opened ends the test process through qFatal, so
// callers have no result to check.
void writeJson(const QString& path, const QJsonObject& obj) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qFatal("cannot write %s", qPrintable(path));
    }
    f.write(QJsonDocument(obj).toJson());
}

} // namespace

FakeBackend::FakeBackend() : dir_(QDir::tempPath() + QStringLiteral("/kl manager XXXXXX")) {
    if (!dir_.isValid()) {
        qFatal("no temporary folder");
    }
    // Both folders must exist before anything is put in them: neither QFile::copy nor QFile::open
    // creates missing parents.
    QDir().mkpath(resourceDir());
    QDir().mkpath(stateDir());
    const QString script = resourceDir() + QStringLiteral("/kelvarine_cli.py");
    if (!QFile::copy(
            QStringLiteral(KELVARINE_SOURCE_DIR "/tests/fixtures/manager/fake_kelvarine_cli.py"),
            script)) {
        qFatal("cannot copy the stand-in back end");
    }
    // The variable belongs to the whole process, so a FakeBackend built later redirects children
    // started after it to its own state folder.
    qputenv("KELVARINE_FAKE_BACKEND", stateDir().toUtf8());
}

BackendLocations FakeBackend::locations() const {
    BackendLocations locations;
    locations.resourceDir = resourceDir();
    return locations;
}

QString FakeBackend::resourceDir() const {
    return dir_.path() + QStringLiteral("/Kelvarine Manager.app/Contents/Resources");
}

QString FakeBackend::stateDir() const {
    return dir_.path() + QStringLiteral("/back end state");
}

void FakeBackend::setInventory(const QJsonObject& report) {
    writeJson(stateDir() + QStringLiteral("/inventory.json"), report);
}

// Reads the file afresh on each call, so changes made on disk by another process show up. A
// missing file or malformed JSON gives an empty object.
QJsonObject FakeBackend::inventory() const {
    QFile f(stateDir() + QStringLiteral("/inventory.json"));
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(f.readAll()).object();
}

void FakeBackend::setScenario(const QJsonObject& scenario) {
    writeJson(stateDir() + QStringLiteral("/scenario.json"), scenario);
    // Counts left from an earlier scenario must not carry over to the new one. It is no error when
    // the file does not exist.
    QFile::remove(stateDir() + QStringLiteral("/counts.json"));
}

// Parses one JSON object per line, in file order. No file yet means no calls, hence an empty list.
QList<RecordedCall> FakeBackend::calls() const {
    QList<RecordedCall> out;
    QFile f(stateDir() + QStringLiteral("/calls.jsonl"));
    if (!f.open(QIODevice::ReadOnly)) {
        return out;
    }
    for (const QByteArray& line : f.readAll().split('\n')) {
        // Splitting "a\nb\n" gives "a", "b" and an empty piece after the last newline, which must
        // not become a call.
        if (line.trimmed().isEmpty()) {
            continue;
        }
        const QJsonObject obj = QJsonDocument::fromJson(line).object();
        RecordedCall call;
        for (const auto& v : obj.value(QStringLiteral("args")).toArray()) {
            call.args.append(v.toString());
        }
        // An absent or null "runtime" gives false, an empty string gives true; runtimeDir is "" in
        // both cases, so only this flag tells them apart.
        call.hasRuntimeDir = obj.value(QStringLiteral("runtime")).isString();
        call.runtimeDir = obj.value(QStringLiteral("runtime")).toString();
        out.append(call);
    }
    return out;
}

QList<QStringList> FakeBackend::callArgs() const {
    QList<QStringList> out;
    for (const auto& call : calls()) {
        out.append(call.args);
    }
    return out;
}

bool FakeBackend::exists(const QString& name) const {
    return QFile::exists(stateDir() + u'/' + name);
}

bool FakeBackend::waitAtGate(const QString& gate, int timeoutMs) const {
    // The child is a separate process: poll its marker while the event loop runs.
    return waitUntil([&] { return exists(QStringLiteral("waiting-") + gate); }, timeoutMs);
}

void FakeBackend::release(const QString& gate) const {
    // Opening for writing creates the file, and its existence is the signal: nothing is written to
    // it. For gate "scan" the name is "release-scan", the counterpart of "waiting-scan".
    QFile f(stateDir() + QStringLiteral("/release-") + gate);
    f.open(QIODevice::WriteOnly);
}

QJsonObject pluginJson(const QString& id, const QString& name, const QString& format,
                       const QString& status, const QString& vendor) {
    // Name "Foo" with format "vst3" gives "/Library/Audio/Plug-Ins/Foo.vst3" for both paths.
    // Status "bridged" adds the wrapper path "/wrappers/Foo"; any other status leaves it empty.
    return QJsonObject{{"id", id},
                       {"name", name},
                       {"vendor", vendor},
                       {"version", "1.0"},
                       {"format", format},
                       {"status", status},
                       {"archs", QJsonArray{"x86_64"}},
                       {"originalPath", "/Library/Audio/Plug-Ins/" + name + "." + format},
                       {"bundlePath", "/Library/Audio/Plug-Ins/" + name + "." + format},
                       {"wrapperPath", status == "bridged" ? "/wrappers/" + name : QString()},
                       {"vaultPath", ""},
                       {"auType", format == "au" ? "aufx" : ""},
                       {"hasVst2Counterpart", false}};
}

QJsonObject reportJson(const QJsonArray& plugins) {
    // The VST 2 folder is the one path filled in here; the other three are empty strings.
    return QJsonObject{{"plugins", plugins},
                       {"rackStatus", QJsonObject{{"hostAppInstalled", false},
                                                  {"hostAppPath", ""},
                                                  {"rackVst2Installed", false},
                                                  {"rackVst2Path", ""},
                                                  {"rackVst2FxInstalled", false},
                                                  {"rackVst2FxPath", ""},
                                                  {"rackAuInstalled", false},
                                                  {"rackAuPath", ""}}},
                       {"vaultCount", 0},
                       {"customDirs", QJsonArray{}},
                       {"paths", QJsonObject{{"vst2", "/Library/Audio/Plug-Ins/VST"},
                                             {"vst3", ""},
                                             {"au", ""},
                                             {"vault", ""}}}};
}

} // namespace kelvarine::test
