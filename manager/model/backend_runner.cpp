/*
 * Finds the script, runtime folder and interpreter, then runs the script in a ChildProcess that
 * owns itself. run() and the child share one Deferred: the child resolves it when the process ends
 * or fails to start, and run() awaits it. Output collects in two CapturedStreams and is decoded
 * once, at the end. The locations are looked up again on each run.
 */
#include "manager/model/backend_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringDecoder>

namespace kelvarine {

using namespace Qt::Literals::StringLiterals;
namespace {

// One output stream of a child, kept up to kMaxCliOutputBytes.
struct CapturedStream {
    QByteArray bytes;
    bool overflowed = false;

    void append(const QByteArray& chunk) {
        if (overflowed) {
            return;
        }
        // A total of exactly the limit is still kept. With 60 MiB held, a chunk of 5 MiB makes 65
        // MiB, so everything is dropped and later chunks are ignored.
        if (bytes.size() + chunk.size() > kMaxCliOutputBytes) {
            overflowed = true;
            bytes.clear();
            return;
        }
        bytes.append(chunk);
    }

    QString text() const {
        if (overflowed) {
            return {};
        }
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // decode() converts only when its result is turned into a QString, so hasError() is
        // meaningful only after this assignment. Invalid UTF-8 makes the whole text empty, not
        // partly garbled.
        QString out = decoder.decode(bytes);
        if (decoder.hasError()) {
            return {};
        }
        return out;
    }
};

// A plain int is enough because children are made and destroyed on the main thread only.
int gRunningChildren = 0;

// Owns one QProcess until its child has ended, independent of whoever started it: nothing
// that goes away earlier can kill the child, and its pipes are drained to the end.
class ChildProcess : public QObject {
public:
    // process_ is both a member and a QObject child. Members are destroyed before the QObject base
    // deletes its children, so it is not deleted twice.
    ChildProcess(Deferred<CliOutcome> done) : done_(std::move(done)), process_(this) {
        ++gRunningChildren;
    }
    ~ChildProcess() override { --gRunningChildren; }

    void start(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
        process_.setProgram(program);
        process_.setArguments(args);
        process_.setProcessEnvironment(env);
        process_.setInputChannelMode(QProcess::ForwardedInputChannel);
        // The handlers are connected before start(), so no output or early failure is missed.
        connect(&process_, &QProcess::readyReadStandardOutput, this,
                [this] { out_.append(process_.readAllStandardOutput()); });
        connect(&process_, &QProcess::readyReadStandardError, this,
                [this] { err_.append(process_.readAllStandardError()); });
        connect(&process_, &QProcess::finished, this,
                [this](int code, QProcess::ExitStatus status) { finish(code, status); });
        connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
            // Only a failed start is handled here, because finished() is not emitted for it. A
            // crash also raises errorOccurred but is followed by finished(), and handling both
            // would resolve done_ twice.
            if (e == QProcess::FailedToStart) {
                fail();
            }
        });
        process_.start();
    }

private:
    void finish(int code, QProcess::ExitStatus status) {
        // Takes what is still in the pipes' buffers before the texts are decoded.
        out_.append(process_.readAllStandardOutput());
        err_.append(process_.readAllStandardError());
        CliResult result;
        // A child ended by a signal reports the signal number, never 0.
        result.exitCode = (status == QProcess::CrashExit && code == 0) ? -1 : code;
        result.standardOutput = out_.text();
        result.standardError = err_.text();
        done_.resolve(CliOutcome{std::move(result), {}});
        // This runs inside a signal of process_, so deletion has to wait for the event loop. Until
        // then the child still counts as running.
        deleteLater();
    }

    void fail() {
        CliError error{u"QProcess"_s, static_cast<int>(process_.error()), process_.errorString()};
        done_.resolve(CliOutcome{std::nullopt, std::move(error)});
        deleteLater();
    }

    Deferred<CliOutcome> done_;
    QProcess process_;
    CapturedStream out_;
    CapturedStream err_;
};

bool isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

} // namespace

// Needs the QCoreApplication to exist. An executable in K.app/Contents/MacOS gives
// K.app/Contents/Resources.
BackendLocations BackendLocations::besideExecutable() {
    BackendLocations locations;
    locations.resourceDir =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + u"/../Resources"_s);
    return locations;
}

BackendRunner::BackendRunner(BackendLocations locations) : locations_(std::move(locations)) {}

std::optional<QString> BackendRunner::cliScriptPath() const {
    const QString inBundle =
        QDir(locations_.resourceDir).filePath(QString::fromLatin1(kCliScriptName));
    // The check for an empty folder matters: QDir of an empty path means the working directory,
    // and a script lying there would be taken.
    if (!locations_.resourceDir.isEmpty() && QFileInfo::exists(inBundle)) {
        return inBundle;
    }
    if (!locations_.fallbackScript.isEmpty() && QFileInfo::exists(locations_.fallbackScript)) {
        return locations_.fallbackScript;
    }
    return std::nullopt;
}

std::optional<QString> BackendRunner::runtimeDirPath() const {
    const QString inBundle =
        QDir(locations_.resourceDir).filePath(QString::fromLatin1(kRuntimeDirName));
    if (!locations_.resourceDir.isEmpty() && QFileInfo::exists(inBundle)) {
        return inBundle;
    }
    if (!locations_.fallbackRuntimeDir.isEmpty() &&
        QFileInfo(locations_.fallbackRuntimeDir).isDir()) {
        return locations_.fallbackRuntimeDir;
    }
    return std::nullopt;
}

int BackendRunner::runningChildren() {
    return gRunningChildren;
}

QString BackendRunner::interpreter() const {
    for (const QString& candidate : locations_.interpreters) {
        if (isExecutableFile(candidate)) {
            return candidate;
        }
    }
    // value(0) gives an empty string for an empty list. A path that can't be executed is still
    // returned, so the failure is reported by the start itself.
    return locations_.interpreters.value(0);
}

Task<CliOutcome> BackendRunner::run(QStringList arguments) const {
    const std::optional<QString> script = cliScriptPath();
    if (!script) {
        co_return CliOutcome{std::nullopt,
                             {u"Kelvarine"_s, 1, u"kelvarine_cli.py not found in app bundle"_s}};
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (const std::optional<QString> runtime = runtimeDirPath()) {
        // Replaces an inherited value. Without a runtime folder the variable stays as the
        // manager's own environment has it.
        env.insert(QString::fromLatin1(kRuntimeDirEnv), *runtime);
    }
    arguments.prepend(*script);

    // The copy given to the child resolves the same answer that is awaited here. The child deletes
    // itself, so dropping this coroutine doesn't stop it.
    Deferred<CliOutcome> done;
    (new ChildProcess(done))->start(interpreter(), arguments, env);
    co_return co_await done;
}

} // namespace kelvarine
