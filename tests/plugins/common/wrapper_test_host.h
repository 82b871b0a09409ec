// What the wrapper tests and the scripted stand-in host (wrapper_test_host.cpp) agree on: the
// log a test may ask the host to keep of what reached it, and how the test reads it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kelvarine::test {

// A file the scripted host appends its log lines to when this variable names one: for each
// REQ_VIEW_SYNC_RECT received, "view X Y WIDTH HEIGHT"; for the request a "slow-state" host is
// slow in, "busy" as it starts on it.
inline constexpr char kScriptedHostLogEnv[] = "KELVARINE_WRAPPER_TEST_HOST_LOG";

// One line of the scripted host's log.
struct ScriptedHostLogLine {
    std::string what; // "view" or "busy"
    double x = 0, y = 0, width = 0, height = 0;
};

// The lines of the log at path (none when there is no such file).
inline std::vector<ScriptedHostLogLine> readScriptedHostLog(const std::string& path) {
    std::vector<ScriptedHostLogLine> lines;
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        return lines;
    }
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, f) != nullptr) {
        ScriptedHostLogLine line;
        char what[16] = {};
        const int n = std::sscanf(buffer, "%15s %lf %lf %lf %lf", what, &line.x, &line.y,
                                  &line.width, &line.height);
        if (n >= 1) {
            line.what = what;
            lines.push_back(line);
        }
    }
    std::fclose(f);
    return lines;
}

} // namespace kelvarine::test
