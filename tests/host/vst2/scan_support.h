// Running KelvarineHost's VST 2 scan as a child process for the tests of this folder: a
// temporary HOME, the fixture opcode log, and the report parsed as JSON.
#pragma once

#include "tests/fixtures/vst2/fixture_ids.h"
#include "tests/host/vst2/leak_suppressions.h"
#include "tests/support/test_support.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kelvarine::test::vst2host {

struct ScanRun {
    ProcessResult process;
    std::optional<nlohmann::json> report; // the whole standard output as JSON
    std::vector<fixtures::vst2::LogLine> log;
};

// Runs "KelvarineHost --scan-vst2 <path>" with HOME (and the XDG folders) in a temporary
// folder and the fixture log in it.
inline ScanRun runScan(const std::string& path) {
    TempDir home;
    for (const char* sub : {"config", "data", "cache", ".local/share"}) {
        makeDirs(home.file(sub));
    }
    ProcessOptions options;
    options.setEnv = {{"HOME", home.path()},
                      {"XDG_CONFIG_HOME", home.file("config")},
                      {"XDG_DATA_HOME", home.file("data")},
                      {"XDG_CACHE_HOME", home.file("cache")},
                      {fixtures::vst2::kLogEnv, home.file("opcodes.log")},
                      {"LSAN_OPTIONS", leakOptionsWithSuppressions(home.path())}};
    options.timeout = std::chrono::milliseconds(120000);
    ScanRun run;
    run.process = runProcess({hostExecutablePath(), "--scan-vst2", path}, options);
    nlohmann::json parsed = nlohmann::json::parse(run.process.out, nullptr, false);
    if (!parsed.is_discarded()) {
        run.report = std::move(parsed);
    }
    run.log = fixtures::vst2::readLog(home.file("opcodes.log"));
    return run;
}

} // namespace kelvarine::test::vst2host
