// The three scan modes against plug-ins that misbehave while they are loaded: what they print
// stays out of the report, and one that ends the process, crashes or hangs still gives exactly
// one failure report and status 1, within the scan's bound, leaving no process behind.
#include "host/common/scan_process.h"
#include "tests/fixtures/au/fixture_ids.h"
#include "tests/fixtures/common/misbehaviour.h"
#include "tests/fixtures/vst2/fixture_ids.h"
#include "tests/fixtures/vst3/fixture_ids.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

namespace kelvarine::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct ScanMode {
    const char* flag;
    std::string bundle;
};

const ScanMode kModes[] = {
    {"--scan-vst2", kelvarine::fixtures::vst2::kGainBundle},
    {"--scan-vst3", kelvarine::fixtures::vst3::kGainFxBundle},
    {"--scan-au", kelvarine::fixture::au::kEffectBundle},
};

// A hang is cut off after this (set through the host's environment); the run's own bound
// leaves room for a loaded machine.
constexpr char kShortScanTimeout[] = "2";
constexpr auto kRunBound = 30s;

ProcessResult scan(const ScanMode& mode, const std::string& misbehaviour, bool shortTimeout) {
    TempDir home;
    ProcessOptions options;
    options.setEnv["HOME"] = home.path();
    options.setEnv[kelvarine::fixtures::kMisbehaveEnv] = misbehaviour;
    if (shortTimeout) {
        options.setEnv[kScanTimeoutEnv] = kShortScanTimeout;
    }
    options.timeout = kRunBound;
    return runProcess({hostExecutablePath(), mode.flag, fixturePath(mode.bundle)}, options);
}

TEST(HostileScans, WhatThePluginPrintsGoesToStandardErrorNotIntoTheReport) {
    adoptOrphans();
    for (const ScanMode& mode : kModes) {
        SCOPED_TRACE(mode.flag);
        const ProcessResult r = scan(mode, "entry:print", false);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        const json report = json::parse(r.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << r.out;
        EXPECT_EQ(report.value("ok", false), true);
        EXPECT_EQ(r.out.find(kelvarine::fixtures::kMisbehavePrinted), std::string::npos);
        // Once through the C library's buffer, once straight to the descriptor.
        const std::string printed = kelvarine::fixtures::kMisbehavePrinted;
        const auto first = r.err.find(printed);
        ASSERT_NE(first, std::string::npos) << r.err;
        EXPECT_NE(r.err.find(printed, first + 1), std::string::npos) << r.err;
        EXPECT_TRUE(leftoverProcesses().empty());
    }
}

TEST(HostileScans, APluginThatEndsCrashesOrHangsGivesOneFailureReport) {
    adoptOrphans();
    struct Case {
        const char* misbehaviour;
        std::string error; // the start of the report's error text
    };
    const Case cases[] = {
        {"entry:exit", "Plugin ended the scan without a report (exit status "},
        {"entry:crash", "Plugin crashed during the scan (signal 11)"},
        {"entry:hang", std::string("Scan did not finish within ") + kShortScanTimeout + " s"},
    };
    for (const ScanMode& mode : kModes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(mode.flag) + " " + c.misbehaviour);
            const auto start = std::chrono::steady_clock::now();
            const ProcessResult r = scan(mode, c.misbehaviour, true);
            EXPECT_LT(std::chrono::steady_clock::now() - start, kRunBound);
            EXPECT_FALSE(r.timedOut);
            EXPECT_EQ(r.termSignal, 0);
            EXPECT_EQ(r.exitStatus, 1) << r.err;
            // Exactly one JSON object: parsing the whole output as one value succeeds.
            const json report = json::parse(r.out, nullptr, false);
            ASSERT_TRUE(report.is_object()) << r.out;
            EXPECT_EQ(report.value("ok", true), false);
            EXPECT_EQ(report.value("error", "").rfind(c.error, 0), 0u) << r.out;
            EXPECT_EQ(report.size(), 2u) << r.out;
            // The scan's child is gone too (it would have been handed to this process).
            EXPECT_TRUE(leftoverProcesses().empty());
        }
    }
}

TEST(HostileScans, TheFailureReportKeepsEachModesLayout) {
    // The VST 2 scan writes its failures on one line, the others pretty-printed.
    for (const ScanMode& mode : kModes) {
        SCOPED_TRACE(mode.flag);
        const ProcessResult r = scan(mode, "entry:crash", false);
        const bool oneLine = r.out.find('\n') == r.out.size() - 1;
        EXPECT_EQ(oneLine, std::string(mode.flag) == "--scan-vst2") << r.out;
    }
}

} // namespace
} // namespace kelvarine::test
