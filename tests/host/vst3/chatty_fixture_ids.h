// The identity of KLChattyFx.vst3 (chatty_fixture.cpp), a module that prints to standard
// output while it is scanned.
#pragma once

#include "tests/fixtures/vst3/fixture_ids.h"

namespace kelvarine::test::vst3host::chatty {

inline constexpr const char* kBundle = "KLChattyFx.vst3";
inline constexpr const char* kVendor = "Chatty Fixtures";
inline constexpr const char* kUrl = "https://chatty.kelvarine.invalid";
inline constexpr const char* kEmail = "chatty@kelvarine.invalid";
inline constexpr const char* kCidHex = "4B4C434841545459000000000000000A";
inline constexpr fixtures::vst3::CidBytes kCid = fixtures::vst3::cidFromHex(kCidHex);
inline constexpr const char* kName = "KL Chatty FX";
inline constexpr const char* kCategory = "Audio Module Class";
inline constexpr int32_t kCardinality = 1;

} // namespace kelvarine::test::vst3host::chatty
