// The scan report decoder against the report format: what decodes, what rejects the whole
// report, and the derived values of the decoded types.
#include "manager/model/scan_report_decoder.h"
#include "tests/manager/support/fake_backend.h"

#include <QJsonDocument>
#include <QtTest>

using namespace kelvarine;
using kelvarine::test::pluginJson;
using kelvarine::test::reportJson;

namespace {

// Compact output matters: several tests patch the text by searching for pieces such as
// "vaultCount":0, which would not match if there were a space after the colon.
QByteArray text(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Puts the plug-in under test at index 1 between two good ones. A count of 3 then shows that no
// neighbour was lost, and a rejection shows that one bad entry is enough to refuse the whole
// report.
QJsonObject withPlugin(const QJsonObject& plugin) {
    return reportJson({pluginJson("a", "Alpha", "vst2", "ready"), plugin,
                       pluginJson("c", "Gamma", "vst3", "bridged")});
}

// Replaces a key of an otherwise valid plug-in, or adds it if the key is new, so a row differs
// from a good report in this one point.
QJsonObject pluginWith(const QString& key, const QJsonValue& value) {
    QJsonObject p = pluginJson("b", "Beta", "au", "legacy_au");
    p[key] = value;
    return p;
}

// Like pluginWith(), but for a required key that is absent, which is a different case from one
// that is null.
QJsonObject pluginWithout(const QString& key) {
    QJsonObject p = pluginJson("b", "Beta", "au", "legacy_au");
    p.remove(key);
    return p;
}

QJsonObject reportWith(const QString& key, const QJsonValue& value) {
    QJsonObject r = reportJson();
    r[key] = value;
    return r;
}

// Changes one key inside a nested object such as rackStatus. An undefined value means "remove the
// key", so the same helper serves the rows for wrong and for missing keys.
QJsonObject nestedWith(const QString& object, const QString& key, const QJsonValue& value) {
    QJsonObject r = reportJson();
    QJsonObject inner = r[object].toObject();
    if (value.isUndefined()) {
        inner.remove(key);
    } else {
        inner[key] = value;
    }
    // toObject() returned a copy, so the edit is lost unless the copy is stored back.
    r[object] = inner;
    return r;
}

} // namespace

class ScanReportDecoderTest : public QObject {
    Q_OBJECT

private slots:
    // Each row is a report that has to be accepted, with the number of plug-ins and the Vault
    // count expected from it.
    void decodes_data() {
        QTest::addColumn<QByteArray>("report");
        QTest::addColumn<int>("plugins");
        QTest::addColumn<qint64>("vaultCount");

        QTest::newRow("empty inventory") << text(reportJson()) << 0 << qint64(0);
        QTest::newRow("three plug-ins")
            << text(withPlugin(pluginJson("b", "B", "au", "legacy_au"))) << 3 << qint64(0);
        QTest::newRow("white space around")
            << QByteArray(" \n\t" + text(reportJson()) + "\n\n ") << 0 << qint64(0);
        // This row and the next three put an unknown key in the report, a plug-in, rackStatus and
        // paths in turn. The decoder has to pass over such keys and still read everything else.
        QTest::newRow("unknown top-level key")
            << text(reportWith("extra", QJsonArray{1, 2})) << 0 << qint64(0);
        QTest::newRow("unknown plug-in key")
            << text(withPlugin(pluginWith("future", QJsonObject{{"x", 1}}))) << 3 << qint64(0);
        QTest::newRow("unknown rack key")
            << text(nestedWith("rackStatus", "rackAu3Installed", true)) << 0 << qint64(0);
        QTest::newRow("unknown paths key")
            << text(nestedWith("paths", "clap", "/x")) << 0 << qint64(0);
        QTest::newRow("integral vault count")
            << text(reportWith("vaultCount", 3)) << 0 << qint64(3);
        // The value decides, not the spelling: 3.0 is a whole number and is accepted, while 2.5 is
        // among the rejected rows. The text is patched so that the ".0" is certain to be there.
        QTest::newRow("vault count written 3.0")
            << QByteArray(text(reportJson()).replace("\"vaultCount\":0", "\"vaultCount\":3.0")) << 0
            << qint64(3);
        // This is 2^53 + 1, the first positive whole number a double cannot hold. Read through a
        // double it would come out as 9007199254740992, so the row fails unless the count is read
        // as an integer.
        QTest::newRow("large vault count")
            << QByteArray(text(reportJson())
                              .replace("\"vaultCount\":0", "\"vaultCount\":9007199254740993"))
            << 0 << qint64(9007199254740993LL);
        // The decoder checks type and range but not meaning, so a negative count passes through
        // unchanged.
        QTest::newRow("negative vault count")
            << text(reportWith("vaultCount", -2)) << 0 << qint64(-2);
        // Unlike the status, the format is not held to a fixed set: a value other than the usual
        // three is kept as text.
        QTest::newRow("format aufx kept")
            << text(withPlugin(pluginWith("format", "aufx"))) << 3 << qint64(0);
        QTest::newRow("empty archs")
            << text(withPlugin(pluginWith("archs", QJsonArray{}))) << 3 << qint64(0);
    }
    void decodes() {
        QFETCH(QByteArray, report);
        QFETCH(int, plugins);
        QFETCH(qint64, vaultCount);
        const ScanDecodeResult r = decodeScanReport(report);
        QVERIFY2(r.response.has_value(), qPrintable(r.error));
        QVERIFY(r.error.isEmpty());
        QCOMPARE(r.response->plugins.size(), plugins);
        QCOMPARE(r.response->vaultCount, vaultCount);
    }

    // "mentions" is a piece of text that the error has to contain. It ties each row to its own
    // cause, so a report refused for some other reason does not pass.
    void rejects_data() {
        QTest::addColumn<QByteArray>("report");
        QTest::addColumn<QString>("mentions");

        QTest::newRow("empty text") << QByteArray() << "JSON";
        // The text has to be one JSON document and nothing else. Only white space may surround it,
        // so a log line in front or a second object behind makes it unreadable.
        QTest::newRow("log line before")
            << QByteArray("scanning...\n" + text(reportJson())) << "JSON";
        QTest::newRow("second object after")
            << QByteArray(text(reportJson()) + "\n" + text(reportJson())) << "JSON";
        // This is valid JSON, so it gets past the parser and is refused for its shape: the root
        // has to be an object.
        QTest::newRow("top level array") << QByteArray("[]") << "object";
        QTest::newRow("no plugins key") << text([] {
            auto r = reportJson();
            r.remove("plugins");
            return r;
        }()) << "plugins";
        QTest::newRow("plugins null") << text(reportWith("plugins", QJsonValue::Null)) << "plugins";
        QTest::newRow("plugins object") << text(reportWith("plugins", QJsonObject{})) << "plugins";
        QTest::newRow("one plug-in without auType")
            << text(withPlugin(pluginWithout("auType"))) << "auType";
        // No conversion to bool takes place: null does not count as false, nor does the 1 in the
        // next row count as true.
        QTest::newRow("hasVst2Counterpart null")
            << text(withPlugin(pluginWith("hasVst2Counterpart", QJsonValue::Null)))
            << "hasVst2Counterpart";
        QTest::newRow("hasVst2Counterpart as 1")
            << text(withPlugin(pluginWith("hasVst2Counterpart", 1))) << "hasVst2Counterpart";
        // Status names are case-sensitive, and the error quotes the value it did not know, which
        // helps more than the key alone.
        QTest::newRow("status Ready") << text(withPlugin(pluginWith("status", "Ready"))) << "Ready";
        QTest::newRow("status unknown")
            << text(withPlugin(pluginWith("status", "wrapped"))) << "wrapped";
        QTest::newRow("name a number") << text(withPlugin(pluginWith("name", 7))) << "name";
        QTest::newRow("archs holds a number")
            << text(withPlugin(pluginWith("archs", QJsonArray{"x86_64", 64}))) << "archs";
        // An entry that is no object has no key to blame, so the error names its position in the
        // array.
        QTest::newRow("plug-in is a string")
            << text(reportJson({QJsonValue("Alpha")})) << "plugins[0]";
        QTest::newRow("vault count 2.5") << text(reportWith("vaultCount", 2.5)) << "vaultCount";
        QTest::newRow("vault count as text") << text(reportWith("vaultCount", "3")) << "vaultCount";
        // 1e30 is a whole number but far above the qint64 maximum of about 9.2e18. It has to be
        // refused before any conversion, since converting such a double to an integer is undefined
        // in C++.
        QTest::newRow("vault count too large")
            << QByteArray(text(reportJson()).replace("\"vaultCount\":0", "\"vaultCount\":1e30"))
            << "vaultCount";
        // The undefined value makes nestedWith() remove the flag. A missing flag rejects the
        // report and is not read as "not installed".
        QTest::newRow("rack flag missing")
            << text(nestedWith("rackStatus", "rackAuInstalled", QJsonValue::Undefined))
            << "rackAuInstalled";
        QTest::newRow("rack path null")
            << text(nestedWith("rackStatus", "hostAppPath", QJsonValue::Null)) << "hostAppPath";
        QTest::newRow("paths vault missing")
            << text(nestedWith("paths", "vault", QJsonValue::Undefined)) << "vault";
        QTest::newRow("custom dir without format")
            << text(reportWith("customDirs", QJsonArray{QJsonObject{{"path", "/Volumes/X"}}}))
            << "format";
        // Keys are case-sensitive too: "Paths" is just another unknown key, and the report is then
        // refused because "paths" is missing.
        QTest::newRow("key case differs")
            << QByteArray(text(reportJson()).replace("\"paths\"", "\"Paths\"")) << "paths";
        // From here on the rows concern what the scan could not see. A wrong type there rejects
        // the report, because ignoring it would make an incomplete scan look complete.
        QTest::newRow("unreadable folders an object")
            << text(reportWith("unreadableFolders", QJsonObject{})) << "unreadableFolders";
        QTest::newRow("unreadable folder without reason")
            << text(reportWith("unreadableFolders", QJsonArray{QJsonObject{{"path", "/x"}}}))
            << "reason";
        QTest::newRow("unreadable folder count as text")
            << text(reportWith("unreadableFolderCount", "2")) << "unreadableFolderCount";
        QTest::newRow("config problem null")
            << text(reportWith("configProblem", QJsonValue::Null)) << "configProblem";
    }
    void rejects() {
        QFETCH(QByteArray, report);
        QFETCH(QString, mentions);
        const ScanDecodeResult r = decodeScanReport(report);
        // On failure there is no partial result: the response is empty and only the error is set.
        QVERIFY(!r.response.has_value());
        QVERIFY2(r.error.contains(mentions), qPrintable(r.error));
    }

    void whatTheScanCouldNotSeeIsKept() {
        QJsonObject report = reportJson();
        const QJsonArray folders{
            QJsonObject{{"path", "/Library/Audio/Plug-Ins/VST/Locked"},
                        {"reason", "Permission denied"}},
            QJsonObject{{"path", "/Volumes/X"}, {"reason", "Input/output error"}}};
        report["unreadableFolders"] = folders;
        // The count may be larger than the list: 70 folders were unreadable here, but only two are
        // named. Both facts are kept.
        report["unreadableFolderCount"] = 70;
        report["configProblem"] = "config.json is not valid JSON: /home/me/config.json";
        const ScanDecodeResult r = decodeScanReport(text(report));
        QVERIFY2(r.response.has_value(), qPrintable(r.error));
        QCOMPARE(
            r.response->unreadableFolders,
            (QList<UnreadableFolder>{{"/Library/Audio/Plug-Ins/VST/Locked", "Permission denied"},
                                     {"/Volumes/X", "Input/output error"}}));
        QCOMPARE(r.response->unreadableFolderCount, 70);
        QCOMPARE(r.response->configProblem,
                 QString("config.json is not valid JSON: /home/me/config.json"));
        QVERIFY(r.response->isIncomplete());

        // A count below the folders named counts them; a report without the keys saw all.
        report["unreadableFolderCount"] = 0;
        QCOMPARE(decodeScanReport(text(report)).response->unreadableFolderCount, 2);
        const ScanDecodeResult plain = decodeScanReport(text(reportJson()));
        QVERIFY(plain.response.has_value());
        QVERIFY(plain.response->unreadableFolders.isEmpty());
        // With no folders and no problem reported, the scan counts as complete, which is the
        // opposite of the check on the full report above.
        QVERIFY(!plain.response->isIncomplete());
    }

    void tooManyPluginsAreRefused() {
        // The report's text is put together directly: one more plug-in than allowed.
        const QByteArray one = text(pluginJson("x", "X", "vst2", "ready"));
        QByteArray plugins = one;
        // Room for every copy with its comma. If the limit were 2 and one plug-in took 10 bytes,
        // 33 bytes would be reserved for the 32 needed, so the loop does not keep reallocating a
        // large buffer.
        plugins.reserve((one.size() + 1) * (kMaxScanPlugins + 1));
        // `plugins` already holds one copy, so adding kMaxScanPlugins more ends at exactly one
        // above the limit.
        for (qsizetype i = 0; i < kMaxScanPlugins; ++i) {
            plugins += ',' + one;
        }
        QByteArray report = text(reportJson());
        // Works only while the empty report contains "plugins":[] without spaces, as text() writes
        // it. The repeated ids do not matter, since fieldsAndOrderAreKept() shows that duplicates
        // are accepted.
        report.replace("\"plugins\":[]", "\"plugins\":[" + plugins + "]");
        const ScanDecodeResult r = decodeScanReport(report);
        QVERIFY(!r.response.has_value());
        QVERIFY2(r.error.contains("more than"), qPrintable(r.error));
    }

    void fieldsAndOrderAreKept() {
        // "z" stands before "a", and "a" occurs twice with different names, so sorting the items
        // or merging them by id would be noticed.
        QJsonObject report = reportJson({pluginJson("z", "Zeta", "vst3", "bridged"),
                                         pluginJson("a", "Alpha", "vst2", "ready"),
                                         pluginJson("a", "Alpha again", "vst2", "ready")});
        QJsonObject p = pluginJson("l", "Legacy", "au", "legacy_au");
        p["hasVst2Counterpart"] = true;
        p["vaultPath"] = "/Vault/AU/Legacy.component";
        p["archs"] = QJsonArray{"x86_64", "i386"};
        // The array is taken out as a copy, extended and stored back, because appending to the
        // copy alone would leave the report as it was.
        QJsonArray plugins = report["plugins"].toArray();
        plugins.append(p);
        report["plugins"] = plugins;
        // Two identical folders and one with an upper-case format: the decoder neither removes
        // duplicates nor changes the case.
        report["customDirs"] = QJsonArray{QJsonObject{{"path", "/Volumes/X"}, {"format", "all"}},
                                          QJsonObject{{"path", "/Volumes/X"}, {"format", "all"}},
                                          QJsonObject{{"path", "/b"}, {"format", "AU"}}};
        QJsonObject rack = report["rackStatus"].toObject();
        rack["rackAuInstalled"] = true;
        rack["rackAuPath"] = "/Library/Audio/Plug-Ins/Components/Kelvarine.component";
        report["rackStatus"] = rack;
        report["paths"] =
            QJsonObject{{"vst2", "/a"}, {"vst3", "/b"}, {"au", "/c"}, {"vault", "/d"}};

        const ScanDecodeResult r = decodeScanReport(text(report));
        QVERIFY2(r.response, qPrintable(r.error));
        const auto& items = r.response->plugins;
        QCOMPARE(items.size(), 4);
        QCOMPARE(items[0].id, QString("z"));
        QCOMPARE(items[1].name, QString("Alpha"));
        QCOMPARE(items[2].name, QString("Alpha again"));
        const IntelPluginItem& legacy = items[3];
        QCOMPARE(legacy.status, PluginStatusKind::legacyAU);
        QVERIFY(legacy.hasVst2Counterpart);
        // A filled vaultPath does not make an item actionable, as the status here is still
        // legacyAU.
        QVERIFY(!legacy.isActionable());
        QCOMPARE(legacy.vaultPath, QString("/Vault/AU/Legacy.component"));
        QCOMPARE(legacy.archs, QStringList({"x86_64", "i386"}));
        QCOMPARE(legacy.auType, QString("aufx"));
        QCOMPARE(r.response->customDirs.size(), 3);
        // The id is the format, a colon and the path. It keeps the format as written, so "AU"
        // gives an id starting with "AU:", and only displayFormat() changes the text for the
        // reader.
        QCOMPARE(r.response->customDirs[0].id(), QString("all:/Volumes/X"));
        QCOMPARE(r.response->customDirs[0], r.response->customDirs[1]);
        QCOMPARE(r.response->customDirs[0].displayFormat(), QString("ALL (VST2 / AU / VST3)"));
        QCOMPARE(r.response->customDirs[2].displayFormat(), QString("AU"));
        QVERIFY(r.response->customDirs[2].id().startsWith("AU:"));
        QVERIFY(r.response->rackStatus.rackAuInstalled);
        // One installed rack plug-in is not enough; the other flags are still unset.
        QVERIFY(!r.response->rackStatus.allRackInstalled());
        QCOMPARE(r.response->paths.vault, QString("/d"));
    }

    // A status has two names: "text" is used in the report and "key" in the view. They differ for
    // legacy_au / legacyAU and vault_missing / vaultMissing, so mixing them up shows in those
    // rows.
    void everyStatusDecodesAndOnlyReadyAndBridgedAreActionable_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("actionable");
        QTest::addColumn<QString>("key");
        QTest::newRow("ready") << "ready" << int(PluginStatusKind::ready) << true << "ready";
        QTest::newRow("bridged") << "bridged" << int(PluginStatusKind::bridged) << true
                                 << "bridged";
        QTest::newRow("legacy") << "legacy_au" << int(PluginStatusKind::legacyAU) << false
                                << "legacyAU";
        // Bridged into the Vault, its Vault entry not there: shown, never restored.
        QTest::newRow("not in the Vault")
            << "vault_missing" << int(PluginStatusKind::vaultMissing) << false << "vaultMissing";
    }
    void everyStatusDecodesAndOnlyReadyAndBridgedAreActionable() {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(bool, actionable);
        QFETCH(QString, key);
        // The leading :: is needed because QFETCH declared a local variable `text` that hides the
        // helper function of the same name.
        const auto r = decodeScanReport(::text(withPlugin(pluginWith("status", text))));
        QVERIFY2(r.response, qPrintable(r.error));
        // Index 1 is where withPlugin() puts the plug-in under test.
        const IntelPluginItem& item = r.response->plugins[1];
        QCOMPARE(int(item.status), kind);
        QCOMPARE(item.isActionable(), actionable);
        // From here the status is turned back into both of its names, and the view's name into the
        // status again, so the mappings have to agree in both directions.
        QCOMPARE(pluginStatusJsonText(item.status), text);
        QCOMPARE(pluginStatusKey(item.status), key);
        QCOMPARE(pluginStatusFromKey(key), std::optional(item.status));
        // The decoder stays strict: the view's name is no report text.
        if (key != text) {
            QVERIFY(!decodeScanReport(::text(withPlugin(pluginWith("status", key)))).response);
        }
    }

    void derivedValues_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("display");
        QTest::newRow("au") << "au"
                            << "AU";
        QTest::newRow("vst2") << "vst2"
                              << "VST2";
        QTest::newRow("vst3") << "vst3"
                              << "VST3";
        // There is no table of known formats behind this: other text is simply upper-cased, and an
        // empty format stays empty.
        QTest::newRow("aufx") << "aufx"
                              << "AUFX";
        QTest::newRow("Vst2 upper-cased") << "Vst2"
                                          << "VST2";
        QTest::newRow("empty") << ""
                               << "";
    }
    void derivedValues() {
        QFETCH(QString, format);
        QFETCH(QString, display);
        IntelPluginItem item;
        item.format = format;
        QCOMPARE(item.displayFormat(), display);
        // Folders and plug-ins have to show the same label for the same format, so each row is
        // checked on both types.
        CustomDirEntry entry{"/x", format};
        QCOMPARE(entry.displayFormat(), display);
    }

    void itemsCompareAndHashByEveryField() {
        const auto r = decodeScanReport(text(withPlugin(pluginJson("b", "B", "au", "ready"))));
        QVERIFY(r.response);
        IntelPluginItem a = r.response->plugins[1];
        IntelPluginItem b = a;
        QCOMPARE(a, b);
        // Equal items need equal hashes for use in a QSet or QHash. The reverse is not checked
        // below, because different items may share a hash.
        QCOMPARE(qHash(a), qHash(b));
        b.archs.append("arm64");
        QVERIFY(!(a == b));
        // Starts again from `a`, so that hasVst2Counterpart is the only difference and the archs
        // change cannot hide a missing comparison.
        b = a;
        b.hasVst2Counterpart = !a.hasVst2Counterpart;
        QVERIFY(!(a == b));
        RackStatusInfo all;
        // rackAuInstalled is left at its default, so the next check shows that the other three
        // flags together are not enough and the last one completes the set.
        all.hostAppInstalled = all.rackVst2Installed = all.rackVst2FxInstalled = true;
        QVERIFY(!all.allRackInstalled());
        all.rackAuInstalled = true;
        QVERIFY(all.allRackInstalled());
        QVERIFY(!(all == RackStatusInfo{}));
        // A default-constructed value already carries a usable path and is not empty.
        QCOMPARE(BridgePathsInfo{}.vst2, QString("/Library/Audio/Plug-Ins/VST"));
    }
};

QTEST_GUILESS_MAIN(ScanReportDecoderTest)
#include "scan_report_decoder_test.moc"
