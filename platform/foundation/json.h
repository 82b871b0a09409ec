// JSON as the platform's serialisation hands it over: parsing that never throws, and the
// text and integer conversions of its string, number and boolean objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarine::foundation {

// The parsed value, or nothing for text that is not one complete JSON value (strict UTF-8).
std::optional<nlohmann::json> parseJson(std::string_view text);

// Bounds for JSON read from a file or a peer: the text is parsed whole, but every array and
// object keeps only its first maxElements members, and containers nested deeper than
// maxDepth are left out (as if absent), so the parsed value stays small whatever the text
// holds. Invalid text still gives nothing.
struct JsonLimits {
    std::size_t maxElements;
    std::size_t maxDepth;
};
std::optional<nlohmann::json> parseJson(std::string_view text, const JsonLimits& limits);

// The value's text when it is a string, else fallback.
std::string stringValue(const nlohmann::json& value, const std::string& fallback);

// Integer conversions, as the platform's number and string objects answer intValue and
// unsignedIntValue:
// - a number converts to a 64-bit integer first (floats truncate toward zero and saturate at
//   the 64-bit range; integers above 2^63 keep their bit pattern), then keeps its low 32 bits,
//   read as signed or unsigned: 1635083896 stays; 4294967295 is 4294967295 unsigned and -1
//   signed; -1 is 4294967295 unsigned; 4294967296 is 0;
// - a string converts by its leading decimal number (leading white space, then an optional
//   sign and digits; "12abc" is 12, "abc" and "" are 0, "0x10" is 0, "4.9" is 4): signed it
//   saturates at the 32-bit range, unsigned it is read as a 64-bit number (saturating) whose
//   low 32 bits are kept, so "4294967295" is 4294967295 and "-1" is 4294967295;
// - a boolean is 1 or 0;
// - null, an array or an object does not convert: fallback.
int32_t intValue(const nlohmann::json& value, int32_t fallback);
uint32_t unsignedIntValue(const nlohmann::json& value, uint32_t fallback);

// True when the value answers an integer conversion (number, string or boolean).
bool answersIntegerConversion(const nlohmann::json& value);

} // namespace kelvarine::foundation
