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
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        return v.get<int64_t>();
    }
    if (v.is_number_unsigned()) {
        return int64_t(v.get<uint64_t>());
    }
    double d = v.get<double>();
    if (std::isnan(d)) {
        return 0;
    }
    if (d >= 9223372036854775808.0) {
        return std::numeric_limits<int64_t>::max();
    }
    if (d < -9223372036854775808.0) {
        return std::numeric_limits<int64_t>::min();
    }
    return int64_t(d);
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The leading decimal number of a text, saturated at [lo, hi].
int64_t leadingInteger(const std::string& s, int64_t lo, int64_t hi) {
    size_t i = 0;
    while (i < s.size() && isSpace(s[i])) {
        ++i;
    }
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
        if (over) {
            continue;
        }
        uint64_t digit = uint64_t(s[i] - '0');
        if (magnitude > (limit - digit) / 10) {
            over = true;
        } else {
            magnitude = magnitude * 10 + digit;
        }
    }
    if (over) {
        return negative ? lo : hi;
    }
    return negative ? (magnitude == 0 ? 0 : -int64_t(magnitude - 1) - 1) : int64_t(magnitude);
}

// Builds the document from the parser's events, leaving out (without building) every element
// its container cannot take any more and every container deeper than the limit. Each event
// costs a constant amount of work, whatever the text holds: a text of millions of elements
// beyond a list's cap is read through, not built and then taken apart.
class LimitedBuilder final : public nlohmann::json_sax<json> {
public:
    explicit LimitedBuilder(const JsonLimits& limits) : limits_(limits) {}

    // The document, or nothing when its root itself was left out.
    std::optional<json> take() {
        if (!rootSet_) {
            return std::nullopt;
        }
        return std::move(root_);
    }

    bool null() override {
        return add([] { return json(nullptr); });
    }
    bool boolean(bool v) override {
        return add([v] { return json(v); });
    }
    bool number_integer(number_integer_t v) override {
        return add([v] { return json(v); });
    }
    bool number_unsigned(number_unsigned_t v) override {
        return add([v] { return json(v); });
    }
    bool number_float(number_float_t v, const string_t&) override {
        return add([v] { return json(v); });
    }
    bool string(string_t& v) override {
        return add([&v] { return json(std::move(v)); });
    }
    bool binary(binary_t& v) override {
        return add([&v] { return json::binary(std::move(v)); });
    }

    bool start_object(std::size_t) override { return open(json::value_t::object); }
    bool start_array(std::size_t) override { return open(json::value_t::array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        if (skipDepth_ > 0) {
            return true;
        }
        Open& top = stack_.back();
        keyAdmitted_ = ++top.count <= limits_.maxElements;
        if (keyAdmitted_) {
            key_ = std::move(k);
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    struct Open {
        json* value;
        std::size_t count = 0;
    };

    // Whether the next element of the open container (or the root) is admitted; counts it.
    bool admitNext() {
        if (stack_.empty()) {
            return !rootSet_;
        }
        Open& top = stack_.back();
        if (top.value->is_object()) {
            return keyAdmitted_;
        }
        return ++top.count <= limits_.maxElements;
    }

    json* place(json&& v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            rootSet_ = true;
            return &root_;
        }
        json& container = *stack_.back().value;
        if (container.is_object()) {
            json& slot = container[key_];
            slot = std::move(v);
            return &slot;
        }
        container.push_back(std::move(v));
        return &container.back();
    }

    // An element is built only once it is known to be kept.
    template <typename Make> bool add(Make make) {
        if (skipDepth_ == 0 && admitNext()) {
            place(make());
        }
        return true;
    }

    bool open(json::value_t type) {
        if (skipDepth_ > 0 || !admitNext() || stack_.size() >= limits_.maxDepth) {
            ++skipDepth_;
            return true;
        }
        stack_.push_back(Open{place(json(type))});
        return true;
    }

    bool close() {
        if (skipDepth_ > 0) {
            --skipDepth_;
        } else if (!stack_.empty()) {
            stack_.pop_back();
        }
        return true;
    }

    const JsonLimits& limits_;
    json root_;
    bool rootSet_ = false;
    std::vector<Open> stack_;
    std::size_t skipDepth_ = 0;
    std::string key_;
    bool keyAdmitted_ = false;
};

} // namespace

std::optional<json> parseJson(std::string_view text) {
    json v = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded()) {
        return std::nullopt;
    }
    return v;
}

std::optional<json> parseJson(std::string_view text, const JsonLimits& limits) {
    LimitedBuilder builder(limits);
    if (!json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                         /*strict=*/true)) {
        return std::nullopt;
    }
    return builder.take();
}

std::string stringValue(const json& value, const std::string& fallback) {
    if (value.is_string()) {
        return value.get_ref<const std::string&>();
    }
    return fallback;
}

bool answersIntegerConversion(const json& value) {
    return value.is_number() || value.is_string() || value.is_boolean();
}

int32_t intValue(const json& value, int32_t fallback) {
    if (value.is_boolean()) {
        return value.get<bool>() ? 1 : 0;
    }
    if (value.is_number()) {
        return int32_t(uint32_t(uint64_t(numberAsInt64(value))));
    }
    if (value.is_string()) {
        return int32_t(leadingInteger(value.get_ref<const std::string&>(),
                                      std::numeric_limits<int32_t>::min(),
                                      std::numeric_limits<int32_t>::max()));
    }
    return fallback;
}

uint32_t unsignedIntValue(const json& value, uint32_t fallback) {
    if (value.is_boolean()) {
        return value.get<bool>() ? 1u : 0u;
    }
    if (value.is_number()) {
        return uint32_t(uint64_t(numberAsInt64(value)));
    }
    if (value.is_string()) {
        return uint32_t(uint64_t(leadingInteger(value.get_ref<const std::string&>(),
                                                std::numeric_limits<int64_t>::min(),
                                                std::numeric_limits<int64_t>::max())));
    }
    return fallback;
}

} // namespace kelvarine::foundation
