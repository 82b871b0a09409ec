// The scan modes' process: the plug-in is loaded and questioned in a child process of its own,
// so that whatever it does there (print, end the process, crash, hang) cannot spoil the one
// report that the caller reads from standard output.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace kelvarine {

// How a scanner's reports are serialised: VST 2 on one line, VST 3 and Audio Unit pretty-printed.
enum class ScanReportStyle { Compact, Pretty };

// The bound on one scan when KELVARINE_HOST_SCAN_TIMEOUT (seconds) does not set another: far
// above what a sane plug-in needs to load and answer, also a large one translated on its first
// start, and below the back end's own bound on the whole host run.
inline constexpr std::chrono::seconds kDefaultScanTimeout{60};
inline constexpr char kScanTimeoutEnv[] = "KELVARINE_HOST_SCAN_TIMEOUT";
// The largest report taken from the child (a VST 3 module information of a large module is a
// few hundred kilobytes).
inline constexpr std::size_t kMaxScanReportBytes = 16u << 20;

// Runs scan() in a child process and returns the exit status for the host (main thread,
// before anything else has started). In the child, standard output goes to standard error, and
// scan() writes its report with writeScanReport(). The child's report is passed on, with its
// status, when the child exits normally with 0 or 1 after writing one JSON object. Otherwise
// the caller gets one failure report {"ok": false, "error": why} and status 1: the child ended
// without a report (its exit status named), was ended by a signal (named), or did not end
// within the time-out (then it is killed).
int runScanProcess(const std::function<int()>& scan, ScanReportStyle style);

// The scan's report, serialised by the scanner and ended with a newline: to the parent in a
// scan process, to standard output otherwise (main thread).
void writeScanReport(const std::string& text);

// The scan time-out from KELVARINE_HOST_SCAN_TIMEOUT: a number of seconds above 0 and at most
// an hour; the default for anything else.
std::chrono::milliseconds scanTimeout();

} // namespace kelvarine
