// Real plug-ins keep a few allocations of their own until their process ends (amsynth does);
// in sanitizer builds the host would report them as its leaks. These tests hand the host a
// suppression list for those images through LSAN_OPTIONS.
#pragma once

#include "tests/support/test_support.h"

#include <cstdlib>
#include <string>

namespace kelvarine::test::vst2host {

// Writes the list into dir and returns LSAN_OPTIONS with it added to the current value.
inline std::string leakOptionsWithSuppressions(const std::string& dir) {
    const std::string file = dir + "/third_party_leaks.supp";
    writeFileText(file, "leak:amsynth_vst.so\n");
    const char* current = std::getenv("LSAN_OPTIONS");
    std::string options = current != nullptr ? current : "";
    if (!options.empty()) {
        options += ':';
    }
    return options + "suppressions=" + file;
}

} // namespace kelvarine::test::vst2host
