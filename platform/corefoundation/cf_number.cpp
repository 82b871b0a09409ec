// CoreFoundation numbers, booleans and dates.
#include "platform/corefoundation/cf_number.h"
#include "platform/corefoundation/cf_object.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

using kelvarine::cf::castTo;
using kelvarine::cf::toRef;

namespace {

// Stores each number as a signed, unsigned or floating value together with the type it was created
// with, and converts on reading. CFNumberCreate and CFNumberGetValue reduce C type names to
// fixed-width types through canonicalType, while asInt64 and asDouble turn any kind into the form
// a reader wants. The unsigned kind is kept for values above INT64_MAX, and makeUnsignedNumber
// maintains that rule, on which equality depends. Dates hold seconds as a double. The two boolean
// objects are constant-initialized, so they exist before any dynamic initializer runs.
constinit __CFBoolean gTrue(true);
constinit __CFBoolean gFalse(false);

__CFNumber* numberOf(CFTypeRef ref) {
    return castTo<__CFNumber>(ref, kCFRuntimeTypeNumber);
}

// The fixed-width type a C type name stands for on this 64-bit platform.
CFNumberType canonicalType(CFNumberType type) {
    switch (type) {
    case kCFNumberCharType:
        return kCFNumberSInt8Type;
    case kCFNumberShortType:
        return kCFNumberSInt16Type;
    case kCFNumberIntType:
        return kCFNumberSInt32Type;
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType:
    case kCFNumberNSIntegerType:
        return kCFNumberSInt64Type;
    case kCFNumberFloatType:
        return kCFNumberFloat32Type;
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType:
        return kCFNumberFloat64Type;
    // Fixed-width types pass through as they are, and so do unknown ones, which the callers' own
    // default cases then reject.
    default:
        return type;
    }
}

// Integer value of a number as a signed 64-bit value, with whether that is exact.
std::int64_t asInt64(const __CFNumber& n, bool& exact) {
    exact = true;
    switch (n.kind) {
    case __CFNumber::Kind::Signed:
        return n.s;
    case __CFNumber::Kind::Unsigned:
        // By the rule for this kind the value is above INT64_MAX, so it cannot be exact. The cast
        // keeps the bits: 2^63 becomes INT64_MIN.
        exact = false;
        return static_cast<std::int64_t>(n.u);
    case __CFNumber::Kind::Float:
        break;
    }
    const double f = n.f;
    if (std::isnan(f)) {
        exact = false;
        return 0;
    }
    // The bound is 2^63 itself, because INT64_MAX has no exact double. Casting a double outside
    // the target range is undefined, so NaN and both ends are handled before the cast below.
    if (f >= 9223372036854775808.0) {
        exact = false;
        return std::numeric_limits<std::int64_t>::max();
    }
    // Strictly less, since -2^63 is exactly INT64_MIN and fits.
    if (f < -9223372036854775808.0) {
        exact = false;
        return std::numeric_limits<std::int64_t>::min();
    }
    // The cast cuts toward zero: 2.75 gives 2, and comparing 2.0 with 2.75 then marks the result
    // as inexact.
    const auto v = static_cast<std::int64_t>(f);
    exact = double(v) == f;
    return v;
}

// Integers beyond 2^53 may be rounded: 2^53 + 1 comes out as 2^53.
double asDouble(const __CFNumber& n) {
    switch (n.kind) {
    case __CFNumber::Kind::Signed:
        return double(n.s);
    case __CFNumber::Kind::Unsigned:
        return double(n.u);
    case __CFNumber::Kind::Float:
        return n.f;
    }
    return 0;
}

// Clamps to the range of T and still writes the result: 300 stored as int8 gives 127 and false,
// -200 gives -128 and false. An inexact source also gives false even when the value fits, as with
// 2.75 stored as 2.
template <typename T> bool storeInt(std::int64_t v, bool exact, void* out) {
    T narrowed;
    bool fits = true;
    if (v > std::int64_t(std::numeric_limits<T>::max())) {
        narrowed = std::numeric_limits<T>::max();
        fits = false;
    } else if (v < std::int64_t(std::numeric_limits<T>::min())) {
        narrowed = std::numeric_limits<T>::min();
        fits = false;
    } else {
        narrowed = T(v);
    }
    // Copies bytes because the caller's buffer need not be aligned for T.
    std::memcpy(out, &narrowed, sizeof narrowed);
    return fits && exact;
}

} // namespace

bool __CFNumber::equals(const Object& other) const {
    // The cast relies on CFEqual having compared the type IDs first.
    const auto& o = static_cast<const __CFNumber&>(other);
    if (kind != Kind::Float && o.kind != Kind::Float) {
        if (kind != o.kind) {
            return false; // an unsigned value above INT64_MAX never equals a signed one
        }
        return kind == Kind::Signed ? s == o.s : u == o.u;
    }
    // As soon as one side is floating, both are compared as doubles, so the integer 2 equals 2.0.
    return asDouble(*this) == asDouble(o);
}

// Hashes through the double value because equals treats 3 and 3.0 as the same; both must hash to 3
// to work as one dictionary key. Any change to equals has to keep this agreement.
CFHashCode __CFNumber::hash() const {
    const double d = asDouble(*this);
    // The 9e18 limit keeps the cast within the signed 64-bit range, which ends near 9.22e18.
    // Fractions, larger values, NaN and infinities are hashed by their bit pattern instead.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e18) {
        return CFHashCode(std::int64_t(d));
    }
    CFHashCode h;
    static_assert(sizeof h == sizeof d);
    std::memcpy(&h, &d, sizeof h);
    return h;
}

std::string __CFNumber::describe() const {
    char text[64];
    switch (kind) {
    case Kind::Signed:
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(s));
        break;
    case Kind::Unsigned:
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(u));
        break;
    case Kind::Float:
        // Seventeen significant digits are enough to read back the same double, at the price of
        // text such as 0.10000000000000001 for 0.1.
        std::snprintf(text, sizeof text, "%.17g", f);
        break;
    }
    return text;
}

bool __CFDate::equals(const Object& other) const {
    return at == static_cast<const __CFDate&>(other).at;
}

// Rounds down to the whole second, which matters before 2001: -0.5 becomes -1 and prints as
// 2000-12-31T23:59:59Z, where cutting toward zero would give the first second of 2001.
std::string __CFDate::describe() const {
    // 978307200 seconds lie between 1970-01-01 and 2001-01-01.
    const std::time_t t = static_cast<std::time_t>(std::floor(at)) + 978307200;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

extern "C" {

const CFBooleanRef kCFBooleanTrue = toRef<CFBooleanRef>(&gTrue);
const CFBooleanRef kCFBooleanFalse = toRef<CFBooleanRef>(&gFalse);

CFTypeID CFBooleanGetTypeID(void) {
    return kCFRuntimeTypeBoolean;
}

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
    const auto* b = castTo<__CFBoolean>(boolean, kCFRuntimeTypeBoolean);
    return b != nullptr && b->value;
}

CFTypeID CFNumberGetTypeID(void) {
    return kCFRuntimeTypeNumber;
}

// The canonical type decides how many bytes are read from valuePtr, which must hold a value of
// that width. The object keeps the type as given, so a number made with kCFNumberIntType reports
// that and not kCFNumberSInt32Type.
CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* valuePtr) {
    if (valuePtr == nullptr) {
        return nullptr;
    }
    __CFNumber* n = nullptr;
    switch (canonicalType(type)) {
    case kCFNumberSInt8Type: {
        std::int8_t v;
        // Copying avoids any demand on the alignment of valuePtr; the same goes for the other
        // cases.
        std::memcpy(&v, valuePtr, sizeof v);
        n = new __CFNumber(type, __CFNumber::Kind::Signed);
        n->s = v;
        break;
    }
    case kCFNumberSInt16Type: {
        std::int16_t v;
        std::memcpy(&v, valuePtr, sizeof v);
        n = new __CFNumber(type, __CFNumber::Kind::Signed);
        n->s = v;
        break;
    }
    case kCFNumberSInt32Type: {
        std::int32_t v;
        std::memcpy(&v, valuePtr, sizeof v);
        n = new __CFNumber(type, __CFNumber::Kind::Signed);
        n->s = v;
        break;
    }
    case kCFNumberSInt64Type: {
        std::int64_t v;
        std::memcpy(&v, valuePtr, sizeof v);
        n = new __CFNumber(type, __CFNumber::Kind::Signed);
        n->s = v;
        break;
    }
    case kCFNumberFloat32Type: {
        float v;
        std::memcpy(&v, valuePtr, sizeof v);
        n = new __CFNumber(type, __CFNumber::Kind::Float);
        n->f = v;
        break;
    }
    case kCFNumberFloat64Type: {
        double v;
        std::memcpy(&v, valuePtr, sizeof v);
        n = new __CFNumber(type, __CFNumber::Kind::Float);
        n->f = v;
        break;
    }
    default:
        return nullptr;
    }
    return toRef<CFNumberRef>(n);
}

// 0 is not one of the number types, so CFNumberGetByteSize falls into its default case and gives 0
// for a null handle as well.
CFNumberType CFNumberGetType(CFNumberRef number) {
    const auto* n = numberOf(number);
    return n == nullptr ? 0 : n->type;
}

CFIndex CFNumberGetByteSize(CFNumberRef number) {
    switch (canonicalType(CFNumberGetType(number))) {
    case kCFNumberSInt8Type:
        return 1;
    case kCFNumberSInt16Type:
        return 2;
    case kCFNumberSInt32Type:
    case kCFNumberFloat32Type:
        return 4;
    case kCFNumberSInt64Type:
    case kCFNumberFloat64Type:
        return 8;
    default:
        return 0;
    }
}

Boolean CFNumberIsFloatType(CFNumberRef number) {
    const auto* n = numberOf(number);
    return n != nullptr && n->kind == __CFNumber::Kind::Float;
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr) {
    const auto* n = numberOf(number);
    if (n == nullptr || valuePtr == nullptr) {
        return false;
    }
    bool exact = true;
    switch (canonicalType(type)) {
    case kCFNumberSInt8Type: {
        const std::int64_t v = asInt64(*n, exact);
        return storeInt<std::int8_t>(v, exact, valuePtr);
    }
    case kCFNumberSInt16Type: {
        const std::int64_t v = asInt64(*n, exact);
        return storeInt<std::int16_t>(v, exact, valuePtr);
    }
    case kCFNumberSInt32Type: {
        const std::int64_t v = asInt64(*n, exact);
        return storeInt<std::int32_t>(v, exact, valuePtr);
    }
    case kCFNumberSInt64Type: {
        const std::int64_t v = asInt64(*n, exact);
        return storeInt<std::int64_t>(v, exact, valuePtr);
    }
    case kCFNumberFloat32Type: {
        const double d = asDouble(*n);
        const float f = static_cast<float>(d);
        std::memcpy(valuePtr, &f, sizeof f);
        // NaN never equals itself, so it needs its own test to count as preserved. The double 0.1
        // changes when narrowed to float and gives false.
        return std::isnan(d) || double(f) == d;
    }
    case kCFNumberFloat64Type: {
        const double d = asDouble(*n);
        std::memcpy(valuePtr, &d, sizeof d);
        // For signed values the double is converted back and compared: 2^53 + 1 returns as 2^53,
        // so the result is false. The range test comes first to keep that cast within 64 bits.
        return n->kind != __CFNumber::Kind::Signed || std::fabs(d) >= 9.2e18 ||
               std::int64_t(d) == n->s;
    }
    default:
        return false;
    }
}

CFComparisonResult CFNumberCompare(CFNumberRef a, CFNumberRef b, void*) {
    const auto* na = numberOf(a);
    const auto* nb = numberOf(b);
    if (na == nullptr || nb == nullptr) {
        // Equal is also the answer when either argument yields no number, so this result alone
        // does not prove equality.
        return kCFCompareEqualTo;
    }
    // Two signed values are compared as integers, because as doubles 2^53 and 2^53 + 1 would tie.
    if (na->kind == __CFNumber::Kind::Signed && nb->kind == __CFNumber::Kind::Signed) {
        return na->s < nb->s ? kCFCompareLessThan
                             : (na->s > nb->s ? kCFCompareGreaterThan : kCFCompareEqualTo);
    }
    const double da = asDouble(*na);
    const double db = asDouble(*nb);
    return da < db ? kCFCompareLessThan : (da > db ? kCFCompareGreaterThan : kCFCompareEqualTo);
}

CFTypeID CFDateGetTypeID(void) {
    return kCFRuntimeTypeDate;
}

CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at) {
    return toRef<CFDateRef>(new __CFDate(at));
}

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date) {
    const auto* d = castTo<__CFDate>(date, kCFRuntimeTypeDate);
    // 0 is also a valid time, the start of 2001, so it cannot be read as an error.
    return d == nullptr ? 0 : d->at;
}

} // extern "C"

namespace kelvarine::cf {

// Internal: a number holding an unsigned value above INT64_MAX (from a property list).
CFNumberRef makeUnsignedNumber(std::uint64_t value) {
    // Values that fit become signed numbers, which keeps the unsigned kind for larger ones.
    // Without this, equals would call the same value unequal when it was stored in two kinds.
    if (value <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
        const auto v = static_cast<std::int64_t>(value);
        return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
    }
    // The type says SInt64 although the kind is unsigned. Reading it as SInt64 writes the bit
    // pattern and returns false; reading it as a double gives the positive value.
    auto* n = new __CFNumber(kCFNumberSInt64Type, __CFNumber::Kind::Unsigned);
    n->u = value;
    return toRef<CFNumberRef>(n);
}

} // namespace kelvarine::cf
