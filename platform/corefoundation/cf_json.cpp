// Conversion between property lists and JSON.
#include "platform/corefoundation/cf_json.h"

#include "platform/corefoundation/cf_array.h"
#include "platform/corefoundation/cf_data.h"
#include "platform/corefoundation/cf_dictionary.h"
#include "platform/corefoundation/cf_number.h"
#include "platform/corefoundation/cf_object.h"
#include "platform/corefoundation/cf_ref.h"
#include "platform/corefoundation/cf_url.h"

#include <cmath>
#include <vector>

namespace kelvarine::cf {

namespace {

// Converts object trees to JSON and back with two recursive functions, toJson switching on the
// runtime type ID and fromJson on the JSON value type. The two public functions start them at
// depth 1, each container passes depth + 1 to its items, and this limit bounds the recursion so
// that deep input cannot exhaust the stack. A round trip is not exact: data, dates and URLs become
// text and return as strings, and nulls inside containers disappear on the way back.
constexpr int kMaxDepth = 512;

// Takes three bytes at a time and writes four characters, with '=' for each missing byte. The
// single byte 0x4D gives b = 0x4D0000, indexes 19 and 16, and so "TQ==".
std::string base64(const UInt8* bytes, std::size_t n) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    for (std::size_t i = 0; i < n; i += 3) {
        // Bytes past the end count as zero bits; the index tests keep them from being read.
        const std::uint32_t b = (std::uint32_t(bytes[i]) << 16) |
                                (i + 1 < n ? std::uint32_t(bytes[i + 1]) << 8 : 0) |
                                (i + 2 < n ? std::uint32_t(bytes[i + 2]) : 0);
        out += alphabet[(b >> 18) & 63];
        out += alphabet[(b >> 12) & 63];
        out += i + 1 < n ? alphabet[(b >> 6) & 63] : '=';
        out += i + 2 < n ? alphabet[b & 63] : '=';
    }
    return out;
}

nlohmann::json toJson(CFTypeRef value, int depth) {
    // The depth test stands before the type switch, so it holds for scalars too: items of a
    // container at level 512 have depth 513 and become null.
    if (value == nullptr || depth > kMaxDepth) {
        return nullptr;
    }
    switch (CFGetTypeID(value)) {
    case kCFRuntimeTypeString:
        return toStdString(value);
    case kCFRuntimeTypeBoolean:
        return bool(CFBooleanGetValue(static_cast<CFBooleanRef>(value)));
    case kCFRuntimeTypeNumber: {
        // Reads the number object directly to keep its kind. Fetching it as SInt64 would turn an
        // unsigned value above INT64_MAX into a negative one.
        const auto* n = static_cast<const __CFNumber*>(asObject(value));
        switch (n->kind) {
        case __CFNumber::Kind::Signed:
            return n->s;
        case __CFNumber::Kind::Unsigned:
            return n->u;
        case __CFNumber::Kind::Float:
            // JSON has no notation for NaN or infinity.
            return std::isfinite(n->f) ? nlohmann::json(n->f) : nlohmann::json(nullptr);
        }
        return nullptr;
    }
    case kCFRuntimeTypeData: {
        auto d = static_cast<CFDataRef>(value);
        return base64(CFDataGetBytePtr(d), std::size_t(CFDataGetLength(d)));
    }
    case kCFRuntimeTypeDate:
        return asObject(value)->describe();
    case kCFRuntimeTypeURL:
        return toStdString(CFURLGetString(static_cast<CFURLRef>(value)));
    case kCFRuntimeTypeArray: {
        auto a = static_cast<CFArrayRef>(value);
        nlohmann::json out = nlohmann::json::array();
        const CFIndex n = CFArrayGetCount(a);
        for (CFIndex i = 0; i < n; ++i) {
            out.push_back(toJson(CFArrayGetValueAtIndex(a, i), depth + 1));
        }
        return out;
    }
    case kCFRuntimeTypeDictionary: {
        auto d = static_cast<CFDictionaryRef>(value);
        const auto n = std::size_t(CFDictionaryGetCount(d));
        // The arrays are sized from the count before they are filled, and position i in both
        // belongs to the same entry.
        std::vector<const void*> keys(n);
        std::vector<const void*> values(n);
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        nlohmann::json out = nlohmann::json::object();
        for (std::size_t i = 0; i < n; ++i) {
            if (CFGetTypeID(keys[i]) == kCFRuntimeTypeString) {
                out[toStdString(keys[i])] = toJson(values[i], depth + 1);
            }
        }
        return out;
    }
    default:
        return nullptr;
    }
}

CFTypeRef fromJson(const nlohmann::json& value, int depth) {
    // A null from here is dropped by the enclosing array or dictionary, so content that is too
    // deep vanishes from the result and does not fail the conversion.
    if (depth > kMaxDepth) {
        return nullptr;
    }
    switch (value.type()) {
    case nlohmann::json::value_t::string:
        return makeString(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::boolean:
        return value.get<bool>() ? kCFBooleanTrue : kCFBooleanFalse;
    case nlohmann::json::value_t::number_integer: {
        const auto v = value.get<std::int64_t>();
        return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
    }
    case nlohmann::json::value_t::number_unsigned:
        // The JSON parser stores non-negative integers as unsigned. makeUnsignedNumber turns those
        // up to INT64_MAX into ordinary signed numbers, so 5 read from JSON equals a 5 made
        // elsewhere.
        return makeUnsignedNumber(value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: {
        const auto v = value.get<double>();
        return CFNumberCreate(nullptr, kCFNumberFloat64Type, &v);
    }
    case nlohmann::json::value_t::array: {
        CFRef<CFMutableArrayRef> out(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        for (const auto& item : value) {
            // The holder owns the new item and releases it at the end of the pass; the array keeps
            // its own reference through its callbacks. Skipping a null shifts later items down:
            // [1, null, 2] becomes an array of two.
            CFRef<CFTypeRef> v(fromJson(item, depth + 1));
            if (v) {
                CFArrayAppendValue(out.get(), v.get());
            }
        }
        return out.release();
    }
    case nlohmann::json::value_t::object: {
        CFRef<CFMutableDictionaryRef> out(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        for (const auto& [key, item] : value.items()) {
            CFRef<CFTypeRef> v(fromJson(item, depth + 1));
            if (v) {
                CFRef<CFStringRef> k(makeString(key));
                CFDictionarySetValue(out.get(), k.get(), v.get());
            }
        }
        // Hands the reference to the caller; returning get() would leave a pointer to an object
        // the holder is about to release.
        return out.release();
    }
    default:
        return nullptr;
    }
}

} // namespace

nlohmann::json propertyListToJson(CFTypeRef plist) {
    return toJson(plist, 1);
}

CFPropertyListRef jsonToPropertyList(const nlohmann::json& value) {
    return fromJson(value, 1);
}

} // namespace kelvarine::cf
