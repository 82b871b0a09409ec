/*
 * Decodes the back end's JSON scan report into typed values, or gives the reason why it can't. One
 * Reader goes through the whole decoding and carries the fault state: each field is read through
 * it, and after the first fault the later reads return defaults without looking at the data. The
 * code can therefore read field after field without checking each one, as long as the fault is
 * tested before the result is handed out. A report is accepted whole or not at all. Keys that are
 * not asked for are ignored.
 */
#include "manager/model/scan_report_decoder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <algorithm>

namespace kelvarine {
namespace {

// Collects the first fault; every reader below returns a default value once one is set.
class Reader {
public:
    // The error text is itself the flag, so a message passed to fail must not be empty.
    bool failed() const { return !error.isEmpty(); }

    // The common first step of the typed readers: a key must be present and not null. The text in
    // where names the enclosing object for the message, for example plugins[2].
    QJsonValue field(const QJsonObject& obj, const QString& where, const char* key) {
        if (failed()) {
            return {};
        }
        const auto it = obj.constFind(QLatin1String(key));
        if (it == obj.constEnd()) {
            fail(QStringLiteral("The key \"%1\" is missing in %2.").arg(QLatin1String(key), where));
            return {};
        }
        if (it->isNull()) {
            fail(QStringLiteral("The value of \"%1\" in %2 is null.")
                     .arg(QLatin1String(key), where));
            return {};
        }
        return *it;
    }

    QString string(const QJsonObject& obj, const QString& where, const char* key) {
        const QJsonValue v = field(obj, where, key);
        // Covers an earlier fault as well as a missing or null key just found by field, so the
        // type check below sees only real values.
        if (failed()) {
            return {};
        }
        if (!v.isString()) {
            typeFault(where, key, "a string");
            return {};
        }
        return v.toString();
    }

    bool boolean(const QJsonObject& obj, const QString& where, const char* key) {
        const QJsonValue v = field(obj, where, key);
        if (failed()) {
            return false;
        }
        if (!v.isBool()) {
            typeFault(where, key, "true or false");
            return false;
        }
        return v.toBool();
    }

    // Accepts whole numbers that fit 64 bits. For 7 both calls in the test give 7 and it passes;
    // for 2.5 they give 0 and 1, and the difference reveals the fault. One default alone would not
    // do, since a genuine 0 would look the same as a failure.
    qint64 integer(const QJsonObject& obj, const QString& where, const char* key) {
        const QJsonValue v = field(obj, where, key);
        if (failed()) {
            return 0;
        }
        // toInteger gives the default back for a number that is not integral or out of range.
        if (!v.isDouble() || v.toInteger(0) != v.toInteger(1)) {
            typeFault(where, key, "an integer number");
            return 0;
        }
        return v.toInteger();
    }

    QJsonObject object(const QJsonObject& obj, const QString& where, const char* key) {
        const QJsonValue v = field(obj, where, key);
        if (failed()) {
            return {};
        }
        if (!v.isObject()) {
            typeFault(where, key, "an object");
            return {};
        }
        return v.toObject();
    }

    // Besides the type it checks the size: exactly maxCount entries are accepted, one more is a
    // fault. A fault returns an empty array, so a caller's loop does not run.
    QJsonArray array(const QJsonObject& obj, const QString& where, const char* key,
                     qsizetype maxCount) {
        const QJsonValue v = field(obj, where, key);
        if (failed()) {
            return {};
        }
        if (!v.isArray()) {
            typeFault(where, key, "an array");
            return {};
        }
        QJsonArray a = v.toArray();
        if (a.size() > maxCount) {
            fail(QStringLiteral("The array \"%1\" in %2 holds %3 entries, more than %4.")
                     .arg(QLatin1String(key), where)
                     .arg(a.size())
                     .arg(maxCount));
            return {};
        }
        return a;
    }

    // Whether an optional key is present (null counts as present, and is then refused by the
    // typed reader).
    bool has(const QJsonObject& obj, const char* key) const {
        // False after a fault, so optional parts are then skipped as if absent.
        return !failed() && obj.contains(QLatin1String(key));
    }

    // The counterpart of object for an array entry, which has no key; where already names it with
    // its index.
    QJsonObject element(const QJsonValue& v, const QString& where) {
        if (failed()) {
            return {};
        }
        if (!v.isObject()) {
            fail(QStringLiteral("%1 is not an object.").arg(where));
            return {};
        }
        return v.toObject();
    }

    // The first message wins. Later ones are dropped, so the report names the earliest fault in
    // reading order.
    void fail(const QString& message) {
        if (!failed()) {
            error = message;
        }
    }

    QString error;

private:
    void typeFault(const QString& where, const char* key, const char* expected) {
        fail(QStringLiteral("The value of \"%1\" in %2 is not %3.")
                 .arg(QLatin1String(key), where, QLatin1String(expected)));
    }
};

// All keys are required, though a string may be empty. After a fault the item is only partly
// filled, and the caller must not use it.
IntelPluginItem readPlugin(Reader& r, const QJsonObject& o, const QString& where) {
    IntelPluginItem item;
    item.id = r.string(o, where, "id");
    item.name = r.string(o, where, "name");
    item.vendor = r.string(o, where, "vendor");
    item.version = r.string(o, where, "version");
    item.format = r.string(o, where, "format");
    const QString status = r.string(o, where, "status");
    if (!r.failed()) {
        // The comparison is exact, so "Ready" is refused. An unknown status fails the whole report
        // rather than leaving the item at its default, ready, which would make it actionable.
        if (auto kind = pluginStatusFromJsonText(status)) {
            item.status = *kind;
        } else {
            r.fail(QStringLiteral(
                       "The status \"%1\" in %2 is not ready, bridged, legacy_au or vault_missing.")
                       .arg(status, where));
        }
    }
    // The limit for the number of plug-ins serves here as the limit for this array as well.
    const QJsonArray archs = r.array(o, where, "archs", kMaxScanPlugins);
    for (qsizetype i = 0; i < archs.size() && !r.failed(); ++i) {
        if (!archs[i].isString()) {
            r.fail(
                QStringLiteral("Entry %1 of \"archs\" in %2 is not a string.").arg(i).arg(where));
            break;
        }
        item.archs.append(archs[i].toString());
    }
    item.originalPath = r.string(o, where, "originalPath");
    item.bundlePath = r.string(o, where, "bundlePath");
    item.wrapperPath = r.string(o, where, "wrapperPath");
    item.vaultPath = r.string(o, where, "vaultPath");
    item.auType = r.string(o, where, "auType");
    item.hasVst2Counterpart = r.boolean(o, where, "hasVst2Counterpart");
    return item;
}

RackStatusInfo readRackStatus(Reader& r, const QJsonObject& o) {
    const QString where = QStringLiteral("rackStatus");
    RackStatusInfo s;
    s.hostAppInstalled = r.boolean(o, where, "hostAppInstalled");
    s.hostAppPath = r.string(o, where, "hostAppPath");
    s.rackVst2Installed = r.boolean(o, where, "rackVst2Installed");
    s.rackVst2Path = r.string(o, where, "rackVst2Path");
    s.rackVst2FxInstalled = r.boolean(o, where, "rackVst2FxInstalled");
    s.rackVst2FxPath = r.string(o, where, "rackVst2FxPath");
    s.rackAuInstalled = r.boolean(o, where, "rackAuInstalled");
    s.rackAuPath = r.string(o, where, "rackAuPath");
    return s;
}

// Each path replaces the default in the struct, including the preset vst2 folder; an empty string
// in the report is kept as empty.
BridgePathsInfo readPaths(Reader& r, const QJsonObject& o) {
    const QString where = QStringLiteral("paths");
    BridgePathsInfo p;
    p.vst2 = r.string(o, where, "vst2");
    p.vst3 = r.string(o, where, "vst3");
    p.au = r.string(o, where, "au");
    p.vault = r.string(o, where, "vault");
    return p;
}

} // namespace

// Returns either the decoded report with an empty error text, or no report with the reason.
ScanDecodeResult decodeScanReport(const QByteArray& utf8) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return {std::nullopt, QStringLiteral("The scan report is not valid JSON (%1 at offset %2).")
                                  .arg(parseError.errorString())
                                  .arg(parseError.offset)};
    }
    // Valid JSON can also be an array at the top, which has no keys to read.
    if (!doc.isObject()) {
        return {std::nullopt, QStringLiteral("The scan report is not a JSON object.")};
    }
    const QJsonObject top = doc.object();
    const QString report = QStringLiteral("the report");
    Reader r;
    ScanInventoryResponse out;

    const QJsonArray plugins = r.array(top, report, "plugins", kMaxScanPlugins);
    out.plugins.reserve(plugins.size());
    // Stops at the first faulty plug-in; the test on each round spares a pass over the remaining
    // entries.
    for (qsizetype i = 0; i < plugins.size() && !r.failed(); ++i) {
        const QString where = QStringLiteral("plugins[%1]").arg(i);
        // An entry that is not an object sets the fault and gives an empty object. readPlugin then
        // returns defaults, and the message stays "plugins[3] is not an object." instead of naming
        // a missing key.
        const QJsonObject o = r.element(plugins[i], where);
        IntelPluginItem item = readPlugin(r, o, where);
        out.plugins.append(std::move(item));
    }
    const QJsonObject rack = r.object(top, report, "rackStatus");
    if (!r.failed()) {
        out.rackStatus = readRackStatus(r, rack);
    }
    out.vaultCount = r.integer(top, report, "vaultCount");
    const QJsonArray dirs = r.array(top, report, "customDirs", kMaxScanCustomDirs);
    for (qsizetype i = 0; i < dirs.size() && !r.failed(); ++i) {
        const QString where = QStringLiteral("customDirs[%1]").arg(i);
        const QJsonObject o = r.element(dirs[i], where);
        CustomDirEntry entry;
        entry.path = r.string(o, where, "path");
        entry.format = r.string(o, where, "format");
        out.customDirs.append(std::move(entry));
    }
    const QJsonObject paths = r.object(top, report, "paths");
    if (!r.failed()) {
        out.paths = readPaths(r, paths);
    }
    // A report without this key is valid and leaves the list empty; one that has it must hold a
    // proper array, as null is a fault.
    if (r.has(top, "unreadableFolders")) {
        const QJsonArray folders =
            r.array(top, report, "unreadableFolders", kMaxScanUnreadableFolders);
        for (qsizetype i = 0; i < folders.size() && !r.failed(); ++i) {
            const QString where = QStringLiteral("unreadableFolders[%1]").arg(i);
            const QJsonObject o = r.element(folders[i], where);
            UnreadableFolder folder;
            folder.path = r.string(o, where, "path");
            folder.reason = r.string(o, where, "reason");
            out.unreadableFolders.append(std::move(folder));
        }
    }
    // The number of named folders is the starting value and the lower bound. With 3 folders named,
    // a reported 50 gives 50, while a reported 1, or no count at all, gives 3.
    out.unreadableFolderCount = out.unreadableFolders.size();
    if (r.has(top, "unreadableFolderCount")) {
        // Never fewer than the folders named.
        out.unreadableFolderCount =
            std::max(out.unreadableFolderCount, r.integer(top, report, "unreadableFolderCount"));
    }
    if (r.has(top, "configProblem")) {
        out.configProblem = r.string(top, report, "configProblem");
    }
    // The single test that the unchecked reads above depend on: without it, a half-filled report
    // would be returned as a success.
    if (r.failed()) {
        return {std::nullopt, r.error};
    }
    return {std::move(out), {}};
}

} // namespace kelvarine
