// CoreFoundation dictionaries: entries in insertion order with a hash index over the keys.
#include "platform/corefoundation/cf_dictionary.h"
#include "platform/corefoundation/cf_object.h"
#include "platform/corefoundation/cf_string.h"

using kelvarine::cf::castTo;
using kelvarine::cf::toRef;

namespace {

// Keeps key and value pairs in a vector in insertion order, with an index from key hash to vector
// position for fast lookup. Lookups by key go through find, and new or overwritten values go
// through set, so these two and the removal functions must keep vector and index in step. The
// callbacks copied into each dictionary decide how keys and values are retained, released, hashed
// and compared. Public changes pass through mutableDictOf, which turns a call on an immutable
// dictionary into a no-op.
const void* typeRetain(CFAllocatorRef, const void* value) {
    return CFRetain(value);
}

// Stores a copy of a string key, so a caller who later edits a mutable string does not alter the
// stored key and strand it under its old hash. The copy carries its own reference, which
// typeRelease drops.
const void* copyStringRetain(CFAllocatorRef, const void* value) {
    if (CFGetTypeID(value) == kCFRuntimeTypeString) {
        return CFStringCreateCopy(nullptr, static_cast<CFStringRef>(value));
    }
    return CFRetain(value);
}

void typeRelease(CFAllocatorRef, const void* value) {
    CFRelease(value);
}

Boolean typeEqual(const void* a, const void* b) {
    return CFEqual(a, b);
}

CFHashCode typeHash(const void* value) {
    return CFHash(value);
}

__CFDictionary* dictOf(CFTypeRef ref) {
    return castTo<__CFDictionary>(ref, kCFRuntimeTypeDictionary);
}

__CFDictionary* mutableDictOf(CFTypeRef ref) {
    auto* d = dictOf(ref);
    return d != nullptr && d->isMutable ? d : nullptr;
}

} // namespace

extern "C" {
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {
    0, typeRetain, typeRelease, CFCopyDescription, typeEqual, typeHash};
// Differs from the plain set only in retain. Equality and hash go by value, so the caller's
// original string still finds its stored copy.
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {
    0, copyStringRetain, typeRelease, CFCopyDescription, typeEqual, typeHash};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, typeRetain, typeRelease,
                                                                    CFCopyDescription, typeEqual};
}

// The callback structs are copied, so the caller's need not outlive the call. A null argument
// leaves the members at their defaults.
__CFDictionary::__CFDictionary(const CFDictionaryKeyCallBacks* kcb,
                               const CFDictionaryValueCallBacks* vcb, bool m)
    : Object(kCFRuntimeTypeDictionary), isMutable(m) {
    if (kcb != nullptr) {
        keyCallBacks = *kcb;
    }
    if (vcb != nullptr) {
        valueCallBacks = *vcb;
    }
}

__CFDictionary::~__CFDictionary() {
    clear();
}

// Without a hash callback the address is the hash, which fits comparison by address. Keys that
// keyEquals treats as equal must hash alike, or find looks in the wrong place and misses them.
CFHashCode __CFDictionary::keyHash(const void* key) const {
    return keyCallBacks.hash != nullptr ? keyCallBacks.hash(key)
                                        : CFHashCode(reinterpret_cast<std::uintptr_t>(key));
}

bool __CFDictionary::keyEquals(const void* a, const void* b) const {
    return a == b || (keyCallBacks.equal != nullptr && keyCallBacks.equal(a, b));
}

// Returns the position in entries, or -1. Different keys can share a hash, so each candidate is
// compared in full. The position holds only until the next removal.
long __CFDictionary::find(const void* key) const {
    const auto [first, last] = index.equal_range(keyHash(key));
    for (auto it = first; it != last; ++it) {
        if (keyEquals(entries[it->second].first, key)) {
            return long(it->second);
        }
    }
    return -1;
}

// Adds or overwrites without checking isMutable, which is how CFDictionaryCreate fills an
// immutable dictionary.
void __CFDictionary::set(const void* key, const void* value) {
    // Retained before the old value is released: when both are the same object, releasing first
    // could free it.
    const void* v = valueCallBacks.retain ? valueCallBacks.retain(nullptr, value) : value;
    const long at = find(key);
    if (at >= 0) {
        // After the swap v holds the old value, which is then released. The stored key stays as it
        // is, and the new one is not retained.
        std::swap(entries[std::size_t(at)].second, v);
        if (valueCallBacks.release) {
            valueCallBacks.release(nullptr, v);
        }
        return;
    }
    const void* k = keyCallBacks.retain ? keyCallBacks.retain(nullptr, key) : key;
    entries.emplace_back(k, v);
    // Hashes the stored key k, since the retain callback may have returned a different object from
    // the one passed in.
    index.emplace(keyHash(k), entries.size() - 1);
}

void __CFDictionary::removeAt(std::size_t at) {
    // A copy of the pair, because the erase below destroys the slot while both pointers are still
    // to be released.
    const auto entry = entries[at];
    entries.erase(entries.begin() + long(at));
    // Erasing moves every later entry down by one: removing position 1 of 4 turns 2 and 3 into 1
    // and 2. The whole index is therefore rebuilt, at a cost that grows with the dictionary.
    rebuildIndex();
    // Releasing comes last, because it can free objects and run their cleanup; by then vector and
    // index agree again.
    if (keyCallBacks.release) {
        keyCallBacks.release(nullptr, entry.first);
    }
    if (valueCallBacks.release) {
        valueCallBacks.release(nullptr, entry.second);
    }
}

void __CFDictionary::clear() {
    std::vector<std::pair<const void*, const void*>> old;
    // Empties the dictionary before releasing anything, so code run by a release callback sees no
    // entry that is being dropped.
    old.swap(entries);
    index.clear();
    for (const auto& [k, v] : old) {
        if (keyCallBacks.release) {
            keyCallBacks.release(nullptr, k);
        }
        if (valueCallBacks.release) {
            valueCallBacks.release(nullptr, v);
        }
    }
}

void __CFDictionary::rebuildIndex() {
    index.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        index.emplace(keyHash(entries[i].first), i);
    }
}

// Order does not matter. With equal sizes and unique keys, finding each key of this dictionary in
// the other is enough. Keys are matched by the other's callbacks, values by this one's.
bool __CFDictionary::equals(const Object& other) const {
    const auto& o = static_cast<const __CFDictionary&>(other);
    if (entries.size() != o.entries.size()) {
        return false;
    }
    for (const auto& [k, v] : entries) {
        const long at = o.find(k);
        if (at < 0) {
            return false;
        }
        const void* ov = o.entries[std::size_t(at)].second;
        if (v != ov && !(valueCallBacks.equal != nullptr && valueCallBacks.equal(v, ov))) {
            return false;
        }
    }
    return true;
}

std::string __CFDictionary::describe() const {
    std::string text = "{";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        text += i == 0 ? "" : "; ";
        const auto& [k, v] = entries[i];
        text += keyCallBacks.retain != nullptr && k ? kelvarine::cf::asObject(k)->describe()
                                                    : std::string("<ptr>");
        text += " = ";
        text += valueCallBacks.retain != nullptr && v ? kelvarine::cf::asObject(v)->describe()
                                                      : std::string("<ptr>");
    }
    return text + "}";
}

extern "C" {

CFTypeID CFDictionaryGetTypeID(void) {
    return kCFRuntimeTypeDictionary;
}

// When a key occurs twice, set overwrites: {a: 1, b: 2, a: 3} ends as a = 3, b = 2, with a still
// first.
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values,
                                   CFIndex numValues, const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks) {
    if (numValues < 0 || (numValues > 0 && (keys == nullptr || values == nullptr))) {
        return nullptr;
    }
    auto* d = new __CFDictionary(keyCallBacks, valueCallBacks, false);
    for (CFIndex i = 0; i < numValues; ++i) {
        d->set(keys[i], values[i]);
    }
    return toRef<CFDictionaryRef>(d);
}

// Makes a new dictionary even from an immutable one, retaining each key and value again through
// the source's own callbacks. The mutable copy is still unshared when its flag is cleared.
CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef alloc, CFDictionaryRef dict) {
    if (dictOf(dict) == nullptr) {
        return nullptr;
    }
    auto* copy = dictOf(CFDictionaryCreateMutableCopy(alloc, 0, dict));
    copy->isMutable = false;
    return toRef<CFDictionaryRef>(copy);
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks) {
    return toRef<CFMutableDictionaryRef>(new __CFDictionary(keyCallBacks, valueCallBacks, true));
}

// A reference that is not a dictionary gives an empty one that holds CoreFoundation objects, where
// CFDictionaryCreateCopy returns null.
CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef, CFIndex,
                                                     CFDictionaryRef dict) {
    const auto* d = dictOf(dict);
    auto* copy = d ? new __CFDictionary(&d->keyCallBacks, &d->valueCallBacks, true)
                   : new __CFDictionary(&kCFTypeDictionaryKeyCallBacks,
                                        &kCFTypeDictionaryValueCallBacks, true);
    if (d != nullptr) {
        for (const auto& [k, v] : d->entries) {
            copy->set(k, v);
        }
    }
    return toRef<CFMutableDictionaryRef>(copy);
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dict) {
    const auto* d = dictOf(dict);
    return d == nullptr ? 0 : CFIndex(d->entries.size());
}

CFIndex CFDictionaryGetCountOfKey(CFDictionaryRef dict, const void* key) {
    return CFDictionaryContainsKey(dict, key) ? 1 : 0;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef dict, const void* key) {
    const auto* d = dictOf(dict);
    return d != nullptr && d->find(key) >= 0;
}

// Values have no index, so this walks all entries until one matches by address or by the equal
// callback.
Boolean CFDictionaryContainsValue(CFDictionaryRef dict, const void* value) {
    const auto* d = dictOf(dict);
    if (d == nullptr) {
        return false;
    }
    for (const auto& entry : d->entries) {
        if (entry.second == value ||
            (d->valueCallBacks.equal != nullptr && d->valueCallBacks.equal(entry.second, value))) {
            return true;
        }
    }
    return false;
}

// Null means either a missing key or a stored null value; CFDictionaryGetValueIfPresent tells them
// apart. The result is not retained for the caller.
const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key) {
    const auto* d = dictOf(dict);
    if (d == nullptr) {
        return nullptr;
    }
    const long at = d->find(key);
    return at < 0 ? nullptr : d->entries[std::size_t(at)].second;
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dict, const void* key, const void** value) {
    const auto* d = dictOf(dict);
    if (d == nullptr) {
        return false;
    }
    const long at = d->find(key);
    if (at < 0) {
        return false;
    }
    if (value != nullptr) {
        *value = d->entries[std::size_t(at)].second;
    }
    return true;
}

// Either buffer may be null to skip it. One that is given needs room for CFDictionaryGetCount
// pointers, and the same position in both belongs to one entry.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dict, const void** keys, const void** values) {
    const auto* d = dictOf(dict);
    if (d == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < d->entries.size(); ++i) {
        if (keys != nullptr) {
            keys[i] = d->entries[i].first;
        }
        if (values != nullptr) {
            values[i] = d->entries[i].second;
        }
    }
}

void CFDictionaryApplyFunction(CFDictionaryRef dict, CFDictionaryApplierFunction applier,
                               void* context) {
    const auto* d = dictOf(dict);
    if (d == nullptr || applier == nullptr) {
        return;
    }
    // Walks a copy of the pairs, so an applier that adds entries cannot invalidate the loop, and
    // it does not visit what it added.
    const auto snapshot = d->entries;
    for (const auto& [k, v] : snapshot) {
        applier(k, v, context);
    }
}

// Leaves an existing key's value alone, whereas CFDictionarySetValue overwrites it and
// CFDictionaryReplaceValue acts on existing keys only.
void CFDictionaryAddValue(CFMutableDictionaryRef dict, const void* key, const void* value) {
    auto* d = mutableDictOf(dict);
    if (d != nullptr && d->find(key) < 0) {
        d->set(key, value);
    }
}

void CFDictionarySetValue(CFMutableDictionaryRef dict, const void* key, const void* value) {
    if (auto* d = mutableDictOf(dict)) {
        d->set(key, value);
    }
}

void CFDictionaryReplaceValue(CFMutableDictionaryRef dict, const void* key, const void* value) {
    auto* d = mutableDictOf(dict);
    if (d != nullptr && d->find(key) >= 0) {
        d->set(key, value);
    }
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef dict, const void* key) {
    auto* d = mutableDictOf(dict);
    if (d == nullptr) {
        return;
    }
    const long at = d->find(key);
    if (at >= 0) {
        d->removeAt(std::size_t(at));
    }
}

void CFDictionaryRemoveAllValues(CFMutableDictionaryRef dict) {
    if (auto* d = mutableDictOf(dict)) {
        d->clear();
    }
}

} // extern "C"
