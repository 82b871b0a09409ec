// A manager bundle's resource folder holding the stand-in back end (a real Python child
// process per run) and its state folder, in a temporary folder whose path has spaces.
// The test writes the inventory and per-command responses and reads back every command line.
#pragma once

#include "manager/model/backend_runner.h"
#include "manager/model/task.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

namespace kelvarine::test {

struct RecordedCall {
    QStringList args;
    QString runtimeDir; // KELVARINE_RUNTIME_DIR as the child saw it ("" when unset)
    bool hasRuntimeDir = false;
};

class FakeBackend {
public:
    FakeBackend();

    // The resource folder as a runner finds it: kelvarine_cli.py inside, no fallbacks.
    BackendLocations locations() const;
    QString resourceDir() const;
    QString stateDir() const;
    QString root() const { return dir_.path(); }

    void setInventory(const QJsonObject& report);
    QJsonObject inventory() const;
    // {"COMMAND": [response, ...]}; see the script for the response fields.
    void setScenario(const QJsonObject& scenario);
    QList<RecordedCall> calls() const;
    QList<QStringList> callArgs() const;

    // Waits until a child sits at the gate; lets it go on.
    bool waitAtGate(const QString& gate, int timeoutMs = 30000) const;
    void release(const QString& gate) const;
    bool exists(const QString& name) const;

private:
    QTemporaryDir dir_;
};

// A plug-in object of the scan report.
QJsonObject pluginJson(const QString& id, const QString& name, const QString& format,
                       const QString& status, const QString& vendor = QStringLiteral("Acme"));
// A report with these plug-ins and every other key at its empty value.
QJsonObject reportJson(const QJsonArray& plugins = {});

// Runs the event loop until the condition holds or the time is up; true when it held.
// The condition is looked at every 5 ms, so changes made by other processes count too.
template <typename Condition> bool waitUntil(Condition condition, int timeoutMs = 30000) {
    if (condition()) {
        return true;
    }
    QEventLoop loop;
    QTimer poll;
    QDeadlineTimer deadline(timeoutMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition() || deadline.hasExpired()) {
            loop.quit();
        }
    });
    poll.start(5);
    loop.exec();
    return condition();
}

template <typename T> bool finish(Task<T>& task, int timeoutMs = 30000) {
    return waitUntil([&] { return task.isDone(); }, timeoutMs);
}

} // namespace kelvarine::test
