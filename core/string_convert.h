// UTF-8 <-> UTF-16 conversion for the VST 3 interfaces of both ends (the VST 3 host and the VST 3
// wrapper): 128-unit strings, fixed char arrays from plug-in structs, and UTF-8 clean-up of
// texts a plug-in or a peer hands us. Any thread; allocates only where it returns a string.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvarine::vst3 {

// Units in a VST 3 String128 (127 text units and a terminating 0).
constexpr std::size_t kString128Units = 128;

// UTF-16 text of at most maxUnits units (or up to the first 0) as UTF-8. Unpaired
// surrogates become U+FFFD. Never reads beyond maxUnits.
std::string utf16ToUtf8(const char16_t* text, std::size_t maxUnits);

// A 128-unit string as UTF-8 (reads at most 128 units, a missing terminator is tolerated).
std::string fromString128(const char16_t* text);

// UTF-8 text as UTF-16; every byte that does not start a well-formed sequence becomes U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);

// Writes UTF-8 text into a 128-unit string: at most 127 units followed by 0, the rest of the
// array zeroed; a surrogate pair is never cut in half. Allocates nothing. Returns false when
// the text had to be shortened.
bool toString128(std::string_view text, char16_t out[kString128Units]);

// Bytes as well-formed UTF-8: valid sequences kept, every other byte replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);

// A fixed-size char array from a plug-in struct (possibly without a terminator) as UTF-8.
std::string fromFixedChars(const char* chars, std::size_t size);

} // namespace kelvarine::vst3
