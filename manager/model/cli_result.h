// What one run of the back-end script gives back: its result, or why it could not run.
#pragma once

#include <QString>

#include <optional>

namespace kelvarine {

// A finished child: its termination status and both outputs decoded as UTF-8 (a stream
// that is not valid UTF-8 is the empty string).
struct CliResult {
    int exitCode = 0;
    QString standardOutput;
    QString standardError;
};

// Why a run did not start: the missing script (domain "Kelvarine", code 1) or the
// platform's launch error.
struct CliError {
    QString domain;
    int code = 0;
    QString description;
};

struct CliOutcome {
    std::optional<CliResult> result; // set when the child ran
    CliError error;                  // otherwise

    bool ran() const { return result.has_value(); }
};

} // namespace kelvarine
