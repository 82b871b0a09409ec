// JSON as the platform hands it over: parsing that never throws, and the text and integer
// conversions of its values.
#include "platform/foundation/json.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

namespace kelvarine::foundation {
namespace {

TEST(FoundationJson, ParsingNeverThrows) {
    struct Case {
        std::string text;
        bool parses;
    };
    const Case cases[] = {
        {"{}", true},
        {"{\"a\": [1, 2.5, \"x\", null, true]}", true},
        {"42", true},
        {"\"text\"", true},
        {"", false},
        {"{", false},
        {"{\"a\": }", false},
        {"{\"a\": 1} x", false},
        {"{\"a\": \"\xc3\x28\"}", false}, // invalid UTF-8
        {"{\"a\": NaN}", false},
        {"1e400", false}, // beyond the range of a double
        {std::string("{\"a\": 1\0}", 9), false},
        {std::string(100000, '['), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(parseJson(c.text).has_value(), c.parses);
    }
    // Deep nesting that is complete parses (and is freed) without exhausting the stack.
    std::string deep = std::string(20000, '[') + std::string(20000, ']');
    EXPECT_TRUE(parseJson(deep).has_value());
}

TEST(FoundationJson, LimitsLeaveOutWhatAContainerCannotTake) {
    struct Case {
        const char* text;
        const char* kept; // the parsed value's dump, or nullptr for nothing
    };
    const JsonLimits limits{2, 3};
    const Case cases[] = {
        {"[1, 2, 3, 4]", "[1,2]"},
        {R"({"a": 1, "b": 2, "c": 3})", R"({"a":1,"b":2})"},
        {R"([{"x": [1, 2, 3]}, {"y": 2}, {"z": 3}])", R"([{"x":[1,2]},{"y":2}])"},
        // Containers below the depth limit are left out as if absent; values are kept.
        {R"({"a": {"b": {"c": 1, "d": [1]}, "e": 2}})", R"({"a":{"b":{"c":1},"e":2}})"},
        {"[[[[1]]], 5]", "[[[]],5]"},
        // A left-out member does not count twice; a duplicate key keeps its last value.
        {R"({"a": 1, "a": 2})", R"({"a":2})"},
        {R"({"a": [7, 8, 9], "b": "s", "c": {"d": 1}})", R"({"a":[7,8],"b":"s"})"},
        {"\"text\"", "\"text\""},
        {"[1, 2, 3", nullptr},
        {R"({"a": NaN})", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<nlohmann::json> v = parseJson(c.text, limits);
        if (!c.kept) {
            EXPECT_FALSE(v.has_value());
            continue;
        }
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->dump(), c.kept);
    }
    // A root container beyond the depth limit leaves nothing.
    EXPECT_FALSE(parseJson("[1]", JsonLimits{4, 0}).has_value());
    EXPECT_EQ(parseJson("7", JsonLimits{4, 0}).value_or(nullptr), 7);
}

TEST(FoundationJson, TextsOnlyFromStrings) {
    EXPECT_EQ(stringValue(nlohmann::json("abc"), "fb"), "abc");
    EXPECT_EQ(stringValue(nlohmann::json(1), "fb"), "fb");
    EXPECT_EQ(stringValue(nlohmann::json(true), "fb"), "fb");
    EXPECT_EQ(stringValue(nlohmann::json(), "fb"), "fb");
    EXPECT_EQ(stringValue(nlohmann::json::object(), "fb"), "fb");
}

TEST(FoundationJson, IntegerConversions) {
    struct Case {
        const char* json; // one value
        int32_t i32;
        uint32_t u32;
    };
    const int32_t kFallI = 77;
    const uint32_t kFallU = 88;
    const Case cases[] = {
        // Numbers: to 64 bits (floats truncate toward zero, saturating), then the low 32 bits.
        {"0", 0, 0},
        {"42", 42, 42},
        {"-42", -42, 4294967254u},
        {"1635083896", 1635083896, 1635083896u},
        {"2147483647", INT32_MAX, 2147483647u},
        {"2147483648", INT32_MIN, 2147483648u},
        {"4294967295", -1, 4294967295u},
        {"4294967296", 0, 0},
        {"-1", -1, 4294967295u},
        {"-2147483649", INT32_MAX, 2147483647u},
        {"18446744073709551615", -1, 4294967295u},
        {"2.9", 2, 2},
        {"-2.9", -2, 4294967294u},
        {"0.999", 0, 0},
        {"3000000000.5", -1294967296, 3000000000u},
        {"1e30", -1, 4294967295u},
        {"-1e30", 0, 0},
        // Texts: the leading decimal number; signed saturates, unsigned keeps the low bits.
        {"\"4\"", 4, 4},
        {"\"  -6\"", -6, 4294967290u},
        {"\"+17\"", 17, 17},
        {"\"1234abc\"", 1234, 1234},
        {"\"abc\"", 0, 0},
        {"\"\"", 0, 0},
        {"\"-\"", 0, 0},
        {"\"0x10\"", 0, 0},
        {"\"4.9\"", 4, 4},
        {"\"1e3\"", 1, 1},
        {"\"aufx\"", 0, 0},
        {"\"4294967295\"", INT32_MAX, 4294967295u},
        {"\"2147483648\"", INT32_MAX, 2147483648u},
        {"\"-2147483648\"", INT32_MIN, 2147483648u},
        {"\"-2147483649\"", INT32_MIN, 2147483647u},
        {"\"99999999999999999999999\"", INT32_MAX, 4294967295u},
        {"\"-99999999999999999999999\"", INT32_MIN, 0},
        {"\"9223372036854775808\"", INT32_MAX, 4294967295u},
        {"\"-9223372036854775808\"", INT32_MIN, 0},
        {"\"\\t\\n 12\"", 12, 12},
        {"\"1 2\"", 1, 1},
        // Booleans.
        {"true", 1, 1},
        {"false", 0, 0},
        // No conversion.
        {"null", kFallI, kFallU},
        {"[]", kFallI, kFallU},
        {"[4]", kFallI, kFallU},
        {"{}", kFallI, kFallU},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        std::optional<nlohmann::json> v = parseJson(c.json);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(intValue(*v, kFallI), c.i32);
        EXPECT_EQ(unsignedIntValue(*v, kFallU), c.u32);
        EXPECT_EQ(answersIntegerConversion(*v), !v->is_null() && !v->is_structured());
    }
}

} // namespace
} // namespace kelvarine::foundation
