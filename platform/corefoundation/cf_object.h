// Inside the CoreFoundation stand-in: the reference-counted object every CF reference points
// at, and the concrete object types. Private to platform/corefoundation.
#pragma once

#include "platform/corefoundation/cf_array.h"
#include "platform/corefoundation/cf_base.h"
#include "platform/corefoundation/cf_dictionary.h"
#include "platform/corefoundation/cf_error.h"
#include "platform/corefoundation/cf_number.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelvarine::cf {

class Object {
public:
    constexpr explicit Object(CFTypeID typeId, bool immortal = false)
        : typeId_(typeId), immortal_(immortal) {}
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    CFTypeID typeId() const { return typeId_; }
    void retain() const {
        if (!immortal_) {
            refs_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    // True when this was the last reference.
    bool releaseRef() const {
        if (immortal_) {
            return false;
        }
        return refs_.fetch_sub(1, std::memory_order_acq_rel) == 1;
    }
    CFIndex retainCount() const {
        return immortal_ ? CFIndex(0x7fffffff) : refs_.load(std::memory_order_relaxed);
    }

    // Same type is checked by the caller.
    virtual bool equals(const Object& other) const { return this == &other; }
    virtual CFHashCode hash() const { return reinterpret_cast<std::uintptr_t>(this); }
    virtual std::string describe() const;

private:
    mutable std::atomic<CFIndex> refs_{1};
    const CFTypeID typeId_;
    const bool immortal_;
};

inline const Object* asObject(CFTypeRef ref) {
    return static_cast<const Object*>(ref);
}

// The object when ref is non-null and of the given type, else null.
template <typename T> T* castTo(CFTypeRef ref, CFTypeID typeId) {
    if (ref == nullptr || asObject(ref)->typeId() != typeId) {
        return nullptr;
    }
    return static_cast<T*>(const_cast<Object*>(asObject(ref)));
}

// Hands a new object out as a CF reference of the public type.
template <typename Ref, typename T> Ref toRef(T* object) {
    return reinterpret_cast<Ref>(static_cast<Object*>(object));
}

// UTF-8 helpers shared by strings, property lists and URLs.
bool isValidUtf8(std::string_view bytes);
// Invalid sequences become U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);
// Decodes valid UTF-8 into UTF-16 units.
std::u16string utf8ToUtf16(std::string_view utf8);
// Lone surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view utf16);

// An error of the Cocoa domain with a description and an optional debug description.
CFErrorRef makeError(CFIndex code, const std::string& description, const std::string& debug = {});

// A number holding an unsigned 64-bit value (above INT64_MAX only from a property list).
CFNumberRef makeUnsignedNumber(std::uint64_t value);

} // namespace kelvarine::cf

struct __CFString : kelvarine::cf::Object {
    __CFString(std::string text, bool isMutable, bool immortal = false);
    void set(std::string text);
    bool equals(const Object& other) const override;
    CFHashCode hash() const override;
    std::string describe() const override { return utf8; }

    std::string utf8;
    CFIndex utf16Length = 0;
    bool isMutable;
};

struct __CFData : kelvarine::cf::Object {
    __CFData(std::vector<UInt8> b, bool m)
        : Object(kCFRuntimeTypeData), bytes(std::move(b)), isMutable(m) {}
    bool equals(const Object& other) const override;
    CFHashCode hash() const override;
    std::string describe() const override;

    std::vector<UInt8> bytes;
    bool isMutable;
};

struct __CFArray : kelvarine::cf::Object {
    __CFArray(const CFArrayCallBacks* cb, bool m);
    ~__CFArray() override;
    bool equals(const Object& other) const override;
    CFHashCode hash() const override { return values.size(); }
    std::string describe() const override;
    const void* retainValue(const void* v) const;
    void releaseValue(const void* v) const;
    bool valueEquals(const void* a, const void* b) const;

    CFArrayCallBacks callBacks{};
    std::vector<const void*> values;
    bool isMutable;
};

struct __CFDictionary : kelvarine::cf::Object {
    __CFDictionary(const CFDictionaryKeyCallBacks* kcb, const CFDictionaryValueCallBacks* vcb,
                   bool m);
    ~__CFDictionary() override;
    bool equals(const Object& other) const override;
    CFHashCode hash() const override { return entries.size(); }
    std::string describe() const override;

    // Index of the key's entry, or -1.
    long find(const void* key) const;
    void set(const void* key, const void* value); // adds or replaces (retaining both)
    void removeAt(std::size_t index);
    void clear();
    CFHashCode keyHash(const void* key) const;
    bool keyEquals(const void* a, const void* b) const;
    void rebuildIndex();

    CFDictionaryKeyCallBacks keyCallBacks{};
    CFDictionaryValueCallBacks valueCallBacks{};
    std::vector<std::pair<const void*, const void*>> entries;
    std::unordered_multimap<CFHashCode, std::size_t> index;
    bool isMutable;
};

struct __CFNumber : kelvarine::cf::Object {
    enum class Kind { Signed, Unsigned, Float };
    __CFNumber(CFNumberType t, Kind k) : Object(kCFRuntimeTypeNumber), type(t), kind(k) {}
    bool equals(const Object& other) const override;
    CFHashCode hash() const override;
    std::string describe() const override;

    CFNumberType type;
    Kind kind;
    std::int64_t s = 0;  // Kind::Signed
    std::uint64_t u = 0; // Kind::Unsigned (values above INT64_MAX)
    double f = 0;        // Kind::Float
};

struct __CFBoolean : kelvarine::cf::Object {
    constexpr explicit __CFBoolean(bool v) : Object(kCFRuntimeTypeBoolean, true), value(v) {}
    std::string describe() const override { return value ? "true" : "false"; }
    bool value;
};

struct __CFDate : kelvarine::cf::Object {
    explicit __CFDate(double t) : Object(kCFRuntimeTypeDate), at(t) {}
    bool equals(const Object& other) const override;
    CFHashCode hash() const override { return CFHashCode(at); }
    std::string describe() const override;
    double at;
};
