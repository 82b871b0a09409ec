// CoreFoundation arrays.
#include "platform/corefoundation/cf_array.h"
#include "platform/corefoundation/cf_object.h"

#include <algorithm>

using kelvarine::cf::castTo;
using kelvarine::cf::toRef;

namespace {

// Implements arrays as a vector of raw pointers plus a copy of the creator's callbacks. Values
// enter through retainValue and leave through releaseValue, which keeps ownership balanced for
// counted objects and does nothing for arrays without those callbacks. Functions that read
// elements resolve the reference with arrayOf, and those that change them use mutableArrayOf; a
// null result ends in an empty answer or no action. Ranges pass through clampRange first. Nothing
// here locks, so callers must serialise changes to a shared array.
const void* typeRetain(CFAllocatorRef, const void* value) {
    return CFRetain(value);
}

void typeRelease(CFAllocatorRef, const void* value) {
    CFRelease(value);
}

Boolean typeEqual(const void* a, const void* b) {
    return CFEqual(a, b);
}

__CFArray* arrayOf(CFTypeRef ref) {
    return castTo<__CFArray>(ref, kCFRuntimeTypeArray);
}

// Gives null for an immutable array too, so the mutating functions silently ignore one.
__CFArray* mutableArrayOf(CFTypeRef ref) {
    auto* a = arrayOf(ref);
    return a != nullptr && a->isMutable ? a : nullptr;
}

// The range clamped to the array.
std::pair<std::size_t, std::size_t> clampRange(const __CFArray& a, CFRange range) {
    // A negative location yields an empty range instead of being moved up to zero.
    if (range.location < 0 || range.length <= 0) {
        return {0, 0};
    }
    // With 5 values, {3, 10} becomes [3, 5) and {7, 2} becomes [5, 5), which is empty. Clamping
    // begin first keeps begin <= end.
    const auto begin = std::min<std::size_t>(std::size_t(range.location), a.values.size());
    const auto end = std::min<std::size_t>(begin + std::size_t(range.length), a.values.size());
    return {begin, end};
}

CFMutableArrayRef newArray(const CFArrayCallBacks* callBacks, bool isMutable) {
    return toRef<CFMutableArrayRef>(new __CFArray(callBacks, isMutable));
}

} // namespace

// The leading 0 is the structure version; the functions follow in the order retain, release,
// description, equality.
extern "C" const CFArrayCallBacks kCFTypeArrayCallBacks = {0, typeRetain, typeRelease,
                                                           CFCopyDescription, typeEqual};

__CFArray::__CFArray(const CFArrayCallBacks* cb, bool m)
    : Object(kCFRuntimeTypeArray), isMutable(m) {
    if (cb != nullptr) {
        // Copied by value, so the caller's table may go away after creation.
        callBacks = *cb;
    }
}

__CFArray::~__CFArray() {
    for (const void* v : values) {
        releaseValue(v);
    }
}

const void* __CFArray::retainValue(const void* v) const {
    // The callback's return value is what gets stored, so a retain callback may substitute another
    // pointer for the one passed in.
    return callBacks.retain != nullptr ? callBacks.retain(nullptr, v) : v;
}

void __CFArray::releaseValue(const void* v) const {
    if (callBacks.release != nullptr) {
        callBacks.release(nullptr, v);
    }
}

bool __CFArray::valueEquals(const void* a, const void* b) const {
    // Identity is tested first, which spares the callback for the same pointer and is the whole
    // comparison when no equal callback exists.
    return a == b || (callBacks.equal != nullptr && callBacks.equal(a, b));
}

// Order counts, and this array's equal callback decides, not the other's. The cast relies on the
// caller having matched the types already.
bool __CFArray::equals(const Object& other) const {
    const auto& o = static_cast<const __CFArray&>(other);
    if (values.size() != o.values.size()) {
        return false;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!valueEquals(values[i], o.values[i])) {
            return false;
        }
    }
    return true;
}

std::string __CFArray::describe() const {
    std::string text = "(";
    for (std::size_t i = 0; i < values.size(); ++i) {
        text += i == 0 ? "" : ", ";
        // The retain function serves as the sign that elements are objects that can describe
        // themselves. Anything else is an opaque pointer that must not be dereferenced.
        if (callBacks.retain == typeRetain && values[i] != nullptr) {
            text += kelvarine::cf::asObject(values[i])->describe();
        } else {
            text += "<ptr>";
        }
    }
    return text + ")";
}

extern "C" {

CFTypeID CFArrayGetTypeID(void) {
    return kCFRuntimeTypeArray;
}

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex numValues,
                         const CFArrayCallBacks* callBacks) {
    // A null values pointer is accepted with a count of zero and gives an empty array.
    if (numValues < 0 || (values == nullptr && numValues > 0)) {
        return nullptr;
    }
    auto* a = arrayOf(newArray(callBacks, false));
    // Fills the vector directly, since immutability is enforced only in mutableArrayOf.
    a->values.reserve(std::size_t(numValues));
    for (CFIndex i = 0; i < numValues; ++i) {
        a->values.push_back(a->retainValue(values[i]));
    }
    return toRef<CFArrayRef>(a);
}

CFArrayRef CFArrayCreateCopy(CFAllocatorRef alloc, CFArrayRef array) {
    const auto* a = arrayOf(array);
    if (a == nullptr) {
        return nullptr;
    }
    // Builds a mutable copy and then clears its flag, so the result is a separate array whose
    // elements have been retained again.
    auto* copy = arrayOf(CFArrayCreateMutableCopy(alloc, 0, array));
    copy->isMutable = false;
    return toRef<CFArrayRef>(copy);
}

// The capacity argument is ignored, so it sets no upper limit on the count.
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks* callBacks) {
    return newArray(callBacks, true);
}

CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef, CFIndex, CFArrayRef array) {
    const auto* a = arrayOf(array);
    // The copy inherits the source's callbacks so that its elements are retained and released the
    // same way. A null source gives an empty array of objects here, whereas CFArrayCreateCopy
    // returns null.
    auto* copy = arrayOf(newArray(a ? &a->callBacks : &kCFTypeArrayCallBacks, true));
    if (a != nullptr) {
        for (const void* v : a->values) {
            copy->values.push_back(copy->retainValue(v));
        }
    }
    return toRef<CFMutableArrayRef>(copy);
}

CFIndex CFArrayGetCount(CFArrayRef array) {
    const auto* a = arrayOf(array);
    return a == nullptr ? 0 : CFIndex(a->values.size());
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex idx) {
    const auto* a = arrayOf(array);
    if (a == nullptr || idx < 0 || std::size_t(idx) >= a->values.size()) {
        return nullptr;
    }
    return a->values[std::size_t(idx)];
}

void CFArrayGetValues(CFArrayRef array, CFRange range, const void** values) {
    const auto* a = arrayOf(array);
    if (a == nullptr || values == nullptr) {
        return;
    }
    const auto [begin, end] = clampRange(*a, range);
    // The caller's buffer must hold the clamped range. The number written isn't reported, so a
    // range past the end leaves the rest of the buffer untouched.
    std::copy(a->values.begin() + long(begin), a->values.begin() + long(end), values);
}

CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef array, CFRange range, const void* value) {
    const auto* a = arrayOf(array);
    if (a == nullptr) {
        return kCFNotFound;
    }
    const auto [begin, end] = clampRange(*a, range);
    for (std::size_t i = begin; i < end; ++i) {
        if (a->valueEquals(a->values[i], value)) {
            // The index counts from the start of the array, not of the range.
            return CFIndex(i);
        }
    }
    return kCFNotFound;
}

Boolean CFArrayContainsValue(CFArrayRef array, CFRange range, const void* value) {
    return CFArrayGetFirstIndexOfValue(array, range, value) != kCFNotFound;
}

void CFArrayApplyFunction(CFArrayRef array, CFRange range, CFArrayApplierFunction applier,
                          void* context) {
    const auto* a = arrayOf(array);
    if (a == nullptr || applier == nullptr) {
        return;
    }
    const auto [begin, end] = clampRange(*a, range);
    // The size is read again on each pass because the applier may remove elements while the loop
    // runs.
    for (std::size_t i = begin; i < end && i < a->values.size(); ++i) {
        applier(a->values[i], context);
    }
}

void CFArrayAppendValue(CFMutableArrayRef array, const void* value) {
    if (auto* a = mutableArrayOf(array)) {
        a->values.push_back(a->retainValue(value));
    }
}

void CFArrayInsertValueAtIndex(CFMutableArrayRef array, CFIndex idx, const void* value) {
    auto* a = mutableArrayOf(array);
    // An index equal to the count is allowed and appends.
    if (a != nullptr && idx >= 0 && std::size_t(idx) <= a->values.size()) {
        a->values.insert(a->values.begin() + idx, a->retainValue(value));
    }
}

void CFArraySetValueAtIndex(CFMutableArrayRef array, CFIndex idx, const void* value) {
    auto* a = mutableArrayOf(array);
    if (a == nullptr || idx < 0 || std::size_t(idx) > a->values.size()) {
        return;
    }
    // The new value is retained before the old one is released, so storing the same object in its
    // own slot can't drop its last reference.
    const void* retained = a->retainValue(value);
    if (std::size_t(idx) == a->values.size()) {
        a->values.push_back(retained);
    } else {
        // After the swap, retained holds the old value, which is the one released next.
        std::swap(a->values[std::size_t(idx)], retained);
        a->releaseValue(retained);
    }
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef array, CFIndex idx) {
    auto* a = mutableArrayOf(array);
    if (a != nullptr && idx >= 0 && std::size_t(idx) < a->values.size()) {
        // The pointer is taken out of the vector before its release, so a callback that looks at
        // the array no longer finds it.
        const void* v = a->values[std::size_t(idx)];
        a->values.erase(a->values.begin() + idx);
        a->releaseValue(v);
    }
}

void CFArrayRemoveAllValues(CFMutableArrayRef array) {
    if (auto* a = mutableArrayOf(array)) {
        // Empties the array before any release runs, for the same reason, and keeps the loop on a
        // vector that callbacks can't change.
        std::vector<const void*> old;
        old.swap(a->values);
        for (const void* v : old) {
            a->releaseValue(v);
        }
    }
}

void CFArrayAppendArray(CFMutableArrayRef array, CFArrayRef other, CFRange otherRange) {
    auto* a = mutableArrayOf(array);
    const auto* o = arrayOf(other);
    if (a == nullptr || o == nullptr) {
        return;
    }
    const auto [begin, end] = clampRange(*o, otherRange);
    // A snapshot is needed because both arguments may be the same array, and growing it would
    // invalidate iterators into it. Appending [a, b] to itself gives [a, b, a, b].
    const std::vector<const void*> add(o->values.begin() + long(begin),
                                       o->values.begin() + long(end));
    for (const void* v : add) {
        a->values.push_back(a->retainValue(v));
    }
}

} // extern "C"
