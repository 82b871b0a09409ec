// RAII ownership of CoreFoundation references and small conversions between CF objects and
// standard C++ strings.
#pragma once

#include "platform/corefoundation/cf_base.h"
#include "platform/corefoundation/cf_string.h"

#include <string>
#include <string_view>
#include <utility>

namespace kelvarine::cf {

// Owns one reference (Create rule). Copies retain; destruction releases.
template <typename T> class CFRef {
public:
    CFRef() = default;
    // Adopts a reference the caller owns.
    explicit CFRef(T ref) : ref_(ref) {}
    CFRef(const CFRef& other) : ref_(other.ref_) {
        if (ref_) {
            CFRetain(ref_);
        }
    }
    CFRef(CFRef&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
    CFRef& operator=(CFRef other) noexcept {
        std::swap(ref_, other.ref_);
        return *this;
    }
    ~CFRef() { reset(); }

    // Retains a reference owned by someone else (Get rule).
    static CFRef retain(T ref) {
        if (ref) {
            CFRetain(ref);
        }
        return CFRef(ref);
    }

    T get() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }
    // Hands the reference over to the caller.
    T release() { return std::exchange(ref_, nullptr); }
    void reset(T ref = nullptr) {
        if (ref_) {
            CFRelease(ref_);
        }
        ref_ = ref;
    }
    // For out parameters: releases the current value and returns the slot.
    T* put() {
        reset();
        return &ref_;
    }

private:
    T ref_ = nullptr;
};

// A new string from UTF-8 text (invalid bytes become U+FFFD). Create rule.
CFStringRef makeString(std::string_view utf8);
// The string's UTF-8 text; empty for null or a non-string.
std::string toStdString(CFTypeRef str);

} // namespace kelvarine::cf
