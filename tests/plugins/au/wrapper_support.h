// What the Audio Unit wrapper tests share: the composed wrapper bundles, opening a component of
// one as a DAW does, and (through the wrapper copies of every format) copies of one with a
// manifest of the test's own.
#pragma once

#include "platform/audiounit/audio_unit_properties.h"
#include "platform/corefoundation/core_foundation.h"
#include "tests/daw/au_daw_unit.h"
#include "tests/fixtures/au/fixture_ids.h"
#include "tests/plugins/common/wrapper_copy.h"
#include "tests/support/main_queue_wait.h"
#include "tests/support/process_watch.h"
#include "tests/support/test_support.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace kelvarine::test {

namespace fx = kelvarine::fixture::au;

inline constexpr const char* kGainBridge = kAuGainBridge;
inline constexpr const char* kSynthBridge = "KLAUSynthBridge.component";

// The component of the bundle with the given codes (manufacturer Kelv), opened: the wrapper's
// Open has started its host.
inline std::unique_ptr<daw::AuDawUnit> openBridge(const std::string& bundle, uint32_t type,
                                                  uint32_t subtype) {
    std::string error;
    AudioComponentDescription desc{type, subtype, fx::kManufacturer, 0, 0};
    auto unit = daw::AuDawUnit::open(bundle, desc, error);
    EXPECT_TRUE(unit) << error;
    return unit;
}

inline std::unique_ptr<daw::AuDawUnit> openGain() {
    return openBridge(fixturePath(kGainBridge), fx::kEffectType, fx::kEffectSubtype);
}

inline std::unique_ptr<daw::AuDawUnit> openSynth() {
    return openBridge(fixturePath(kSynthBridge), fx::kSynthType, fx::kSynthSubtype);
}

// The fixture's own record of its parameters, as its class info carries it (name to value);
// -1 when the class info or the name is missing.
inline double fixtureValue(daw::AuDawUnit& unit, const char* name) {
    OSStatus st = -1;
    auto info = unit.classInfo(&st);
    if (st != noErr || !info || CFGetTypeID(info.get()) != CFDictionaryGetTypeID()) {
        return -1;
    }
    auto named = static_cast<CFDictionaryRef>(
        CFDictionaryGetValue(static_cast<CFDictionaryRef>(info.get()), CFSTR("kelvarine-fixture")));
    if (!named) {
        return -1;
    }
    cf::CFRef<CFStringRef> key(cf::makeString(name));
    auto number = static_cast<CFNumberRef>(CFDictionaryGetValue(named, key.get()));
    double v = -1;
    if (!number || !CFNumberGetValue(number, kCFNumberDoubleType, &v)) {
        return -1;
    }
    return v;
}

} // namespace kelvarine::test
