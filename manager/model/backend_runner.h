// Runs the back-end script kelvarine_cli.py as a child process under Python 3 and hands its
// exit status and outputs to the awaiting operation. Main thread only; the child's pipes are
// read through readiness callbacks, so the main thread stays free while a child runs.
// A started child is never killed: it runs to its end even when the runner, or the
// operation that awaited it, has gone away.
#pragma once

#include "manager/model/cli_result.h"
#include "manager/model/task.h"

#include <QStringList>

#include <optional>

namespace kelvarine {

inline constexpr auto kCliScriptName = "kelvarine_cli.py";
inline constexpr auto kRuntimeDirName = "Runtime";
inline constexpr auto kRuntimeDirEnv = "KELVARINE_RUNTIME_DIR";
// Each output stream is kept up to this size; a longer one is drained and decodes as "".
inline constexpr qsizetype kMaxCliOutputBytes = 64 * 1024 * 1024;

// Where the runner looks for the script, the runtime folder and the interpreter.
struct BackendLocations {
    QString resourceDir;        // the application bundle's resource folder
    QString fallbackScript;     // development fallback of the script ("" for none)
    QString fallbackRuntimeDir; // development fallback of the runtime folder ("" for none)
    // The first executable file wins; the first entry is used when none is executable.
    QStringList interpreters = {
        QStringLiteral("/usr/bin/python3"),
        QStringLiteral("/Library/Frameworks/Python.framework/Versions/3.12/bin/python3")};

    // Contents/Resources of the bundle that holds the running executable, no fallbacks.
    static BackendLocations besideExecutable();
};

class BackendRunner {
public:
    explicit BackendRunner(BackendLocations locations = BackendLocations::besideExecutable());

    const BackendLocations& locations() const { return locations_; }
    // The resource folder's script when a file exists there, else the fallback when it exists.
    std::optional<QString> cliScriptPath() const;
    // The resource folder's "Runtime" when anything exists at that path, else the fallback.
    std::optional<QString> runtimeDirPath() const;
    // The interpreter that a run starts now.
    QString interpreter() const;

    // Runs the script with the arguments (each passed as one argument, no shell). Fails
    // without starting a child when the script is missing; returns every exit status.
    Task<CliOutcome> run(QStringList arguments) const;

    // Children started by any runner that have not ended yet (or whose end has not been
    // taken in yet). Main thread.
    static int runningChildren();

private:
    BackendLocations locations_;
};

} // namespace kelvarine
