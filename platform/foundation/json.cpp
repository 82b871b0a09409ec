#include "platform/foundation/json.h"

#include <cmath>
#include <limits>
#include <vector>

namespace kelvarine::foundation {
namespace {

using nlohmann::json;

// A number as a 64-bit integer: integers as they are (unsigned ones keep their bit pattern),
// floats truncated toward zero and saturated.
int64_t numberAsInt64(const json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned())
        return v.get<int64_t>();
    if (v.is_number_unsigned())
        return int64_t(v.get<uint64_t>());
    double d = v.get<double>();
    if (std::isnan(d))
        return 0;
    if (d >= 9223372036854775808.0)
        return std::numeric_limits<int64_t>::max();
    if (d < -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return int64_t(d);
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The leading decimal number of a text, saturated at [lo, hi].
int64_t leadingInteger(const std::string& s, int64_t lo, int64_t hi) {
    size_t i = 0;
    while (i < s.size() && isSpace(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    // Accumulate the magnitude; past the bound of its sign the result saturates.
    const uint64_t limit = negative ? uint64_t(-(lo + 1)) + 1 : uint64_t(hi);
    uint64_t magnitude = 0;
    bool over = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        if (over)
            continue;
        uint64_t digit = uint64_t(s[i] - '0');
        if (magnitude > (limit - digit) / 10)
            over = true;
        else
            magnitude = magnitude * 10 + digit;
    }
    if (over)
        return negative ? lo : hi;
    return negative ? (magnitude == 0 ? 0 : -int64_t(magnitude - 1) - 1) : int64_t(magnitude);
}

} // namespace

std::optional<json> parseJson(std::string_view text) {
    json v = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded())
        return std::nullopt;
    return v;
}

std::optional<json> parseJson(std::string_view text, const JsonLimits& limits) {
    // The parser reports each event with the depth of the container it belongs to; an
    // element that its container cannot take any more is left out before it is built.
    // Entry d counts the members of the open container at depth d (one open container per
    // depth at any time, so a new one at that depth resets it).
    struct Level {
        std::size_t count = 0;
        bool isArray = false;
    };
    std::vector<Level> levels(1);
    auto admit = [&](std::size_t depth) {
        Level& level = levels[depth];
        return ++level.count <= limits.maxElements;
    };
    json::parser_callback_t callback = [&](int rawDepth, json::parse_event_t event, json&) -> bool {
        const std::size_t depth = std::size_t(rawDepth);
        switch (event) {
        case json::parse_event_t::key:
            return depth < levels.size() ? admit(depth) : false;
        case json::parse_event_t::object_start:
        case json::parse_event_t::array_start:
            if (depth >= limits.maxDepth || depth >= levels.size())
                return false;
            if (depth > 0 && levels[depth].isArray && !admit(depth))
                return false;
            levels.resize(depth + 2);
            levels[depth + 1] = Level{0, event == json::parse_event_t::array_start};
            return true;
        case json::parse_event_t::value:
            if (depth > 0 && depth < levels.size() && levels[depth].isArray)
                return admit(depth);
            return true;
        default:
            return true;
        }
    };
    json v = json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
    if (v.is_discarded())
        return std::nullopt;
    return v;
}

std::string stringValue(const json& value, const std::string& fallback) {
    if (value.is_string())
        return value.get_ref<const std::string&>();
    return fallback;
}

bool answersIntegerConversion(const json& value) {
    return value.is_number() || value.is_string() || value.is_boolean();
}

int32_t intValue(const json& value, int32_t fallback) {
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_number())
        return int32_t(uint32_t(uint64_t(numberAsInt64(value))));
    if (value.is_string())
        return int32_t(leadingInteger(value.get_ref<const std::string&>(),
                                      std::numeric_limits<int32_t>::min(),
                                      std::numeric_limits<int32_t>::max()));
    return fallback;
}

uint32_t unsignedIntValue(const json& value, uint32_t fallback) {
    if (value.is_boolean())
        return value.get<bool>() ? 1u : 0u;
    if (value.is_number())
        return uint32_t(uint64_t(numberAsInt64(value)));
    if (value.is_string())
        return uint32_t(uint64_t(leadingInteger(value.get_ref<const std::string&>(),
                                                std::numeric_limits<int64_t>::min(),
                                                std::numeric_limits<int64_t>::max())));
    return fallback;
}

} // namespace kelvarine::foundation
