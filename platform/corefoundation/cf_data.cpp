// CoreFoundation data objects.
#include "platform/corefoundation/cf_data.h"
#include "platform/corefoundation/cf_object.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using kelvarine::cf::castTo;
using kelvarine::cf::toRef;

namespace {

// Stores byte blocks in a vector, with a flag that says whether a block may change. The public
// functions first turn the reference into a __CFData through dataOf and treat a null result as no
// data: lengths become 0, pointers null, and changes do nothing. Functions that change bytes also
// require the flag, which lets immutable blocks be shared instead of copied.
__CFData* dataOf(CFTypeRef ref) {
    return castTo<__CFData>(ref, kCFRuntimeTypeData);
}

} // namespace

// The cast is unchecked, so other must already be known to be a data object. Mutability plays no
// part in equality.
bool __CFData::equals(const Object& other) const {
    return bytes == static_cast<const __CFData&>(other).bytes;
}

// Mixes the length with at most the first 64 bytes, which bounds the cost for large blocks. The
// bytes {1, 2} give 2, then 2 * 31 + 1 = 63, then 63 * 31 + 2 = 1955. Longer blocks that differ
// only after byte 64 collide, and equals tells them apart.
CFHashCode __CFData::hash() const {
    CFHashCode h = bytes.size();
    for (std::size_t i = 0; i < std::min<std::size_t>(bytes.size(), 64); ++i) {
        h = h * 31 + bytes[i];
    }
    return h;
}

// Writes hex in groups of four bytes: the bytes 1 to 5 become "<01020304 05>".
std::string __CFData::describe() const {
    std::string text = "<";
    char hex[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && i % 4 == 0) {
            text += ' ';
        }
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        text += hex;
    }
    return text + ">";
}

extern "C" {

CFTypeID CFDataGetTypeID(void) {
    return kCFRuntimeTypeData;
}

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
    if (length < 0 || (bytes == nullptr && length > 0)) {
        return nullptr;
    }
    std::vector<UInt8> copy(bytes, bytes + length);
    return toRef<CFDataRef>(new __CFData(std::move(copy), false));
}

CFDataRef CFDataCreateCopy(CFAllocatorRef, CFDataRef data) {
    const auto* d = dataOf(data);
    if (d == nullptr) {
        return nullptr;
    }
    // Immutable bytes cannot change, so the copy is the same object with one more reference. The
    // caller releases it like a new one.
    if (!d->isMutable) {
        return static_cast<CFDataRef>(CFRetain(data));
    }
    return toRef<CFDataRef>(new __CFData(d->bytes, false));
}

CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex) {
    return toRef<CFMutableDataRef>(new __CFData({}, true));
}

// A reference that is not data gives an empty mutable block, not null as in CFDataCreateCopy.
CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef, CFIndex, CFDataRef data) {
    const auto* d = dataOf(data);
    return toRef<CFMutableDataRef>(new __CFData(d ? d->bytes : std::vector<UInt8>{}, true));
}

CFIndex CFDataGetLength(CFDataRef data) {
    const auto* d = dataOf(data);
    return d == nullptr ? 0 : CFIndex(d->bytes.size());
}

// Points into the vector itself, so appending or changing the length can leave an earlier pointer
// dangling.
const UInt8* CFDataGetBytePtr(CFDataRef data) {
    const auto* d = dataOf(data);
    return d == nullptr ? nullptr : d->bytes.data();
}

UInt8* CFDataGetMutableBytePtr(CFMutableDataRef data) {
    auto* d = dataOf(data);
    return d == nullptr || !d->isMutable ? nullptr : d->bytes.data();
}

void CFDataGetBytes(CFDataRef data, CFRange range, UInt8* buffer) {
    const auto* d = dataOf(data);
    if (d == nullptr || buffer == nullptr || range.location < 0 || range.length <= 0) {
        return;
    }
    const auto size = d->bytes.size();
    // Clamping the start first keeps the sum below from overflowing. With 10 bytes, location 8 and
    // length 5 copy 2 bytes; location 20 copies none.
    const auto begin = std::min<std::size_t>(std::size_t(range.location), size);
    const auto end = std::min<std::size_t>(begin + std::size_t(range.length), size);
    std::memcpy(buffer, d->bytes.data() + begin, end - begin);
}

void CFDataAppendBytes(CFMutableDataRef data, const UInt8* bytes, CFIndex length) {
    auto* d = dataOf(data);
    if (d != nullptr && d->isMutable && bytes != nullptr && length > 0) {
        d->bytes.insert(d->bytes.end(), bytes, bytes + length);
    }
}

void CFDataSetLength(CFMutableDataRef data, CFIndex length) {
    auto* d = dataOf(data);
    if (d != nullptr && d->isMutable && length >= 0) {
        // Growing fills the new bytes with zero; shrinking drops the tail.
        d->bytes.resize(std::size_t(length), 0);
    }
}

} // extern "C"
