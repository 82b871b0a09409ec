// Strong and weak references to runtime objects: Ref<T> holds one retain (RAII),
// WeakRef<T> empties itself when the object is deallocated.
#pragma once

#include "platform/objc/runtime.h"

#include <cstddef>
#include <type_traits>
#include <utility>

namespace kelvarine::objc {

template <class T> class Ref {
    static_assert(std::is_base_of_v<objc_object, T>, "Ref holds runtime objects");

public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}
    // Takes over a +1 reference (from alloc/new/copy or objc_retain).
    static Ref adopt(T* p) noexcept {
        Ref r;
        r.p_ = p;
        return r;
    }
    // Adds a reference of its own.
    static Ref retain(T* p) noexcept {
        objc_retain(p);
        return adopt(p);
    }

    Ref(const Ref& o) noexcept : p_(o.p_) { objc_retain(p_); }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U>
    requires std::is_convertible_v<U*, T*> Ref(const Ref<U>& o)
    noexcept : p_(o.get()) { objc_retain(p_); }
    template <class U>
    requires std::is_convertible_v<U*, T*> Ref(Ref<U>&& o)
    noexcept : p_(o.detach()) {}
    ~Ref() { objc_release(p_); }

    Ref& operator=(const Ref& o) noexcept {
        Ref(o).swap(*this);
        return *this;
    }
    Ref& operator=(Ref&& o) noexcept {
        Ref(std::move(o)).swap(*this);
        return *this;
    }
    Ref& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    id asId() const noexcept { return p_; }

    // Gives up the reference without releasing it (the caller now owns the +1).
    [[nodiscard]] T* detach() noexcept { return std::exchange(p_, nullptr); }
    void reset() noexcept {
        T* old = std::exchange(p_, nullptr);
        objc_release(old);
    }
    // Hands the reference to the current autorelease pool and returns the object (+0).
    T* autorelease() noexcept {
        T* p = detach();
        objc_autorelease(p);
        return p;
    }
    void swap(Ref& o) noexcept { std::swap(p_, o.p_); }

    friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.p_ == b.p_; }
    friend bool operator==(const Ref& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }
    friend bool operator==(const Ref& a, const T* b) noexcept { return a.p_ == b; }

private:
    T* p_ = nullptr;
};

using StrongId = Ref<objc_object>;

// A Ref of another type to the same object when the object is one (dynamic check).
template <class T, class U> Ref<T> refCast(const Ref<U>& r) {
    return Ref<T>::retain(dynamic_cast<T*>(r.get()));
}

template <class T> class WeakRef {
    static_assert(std::is_base_of_v<objc_object, T>, "WeakRef holds runtime objects");

public:
    WeakRef() = default;
    WeakRef(std::nullptr_t) {}
    WeakRef(T* p) : slot_(p), p_(p) {}
    template <class U>
    requires std::is_convertible_v<U*, T*> WeakRef(const Ref<U>& r)
        : WeakRef(static_cast<T*>(r.get())) {}

    // A strong reference while the object lives, null once it is gone or being deallocated.
    Ref<T> lock() const {
        id obj = slot_.loadRetained();
        return obj ? Ref<T>::adopt(p_) : Ref<T>();
    }
    bool expired() const { return slot_.expired(); }
    void reset() {
        slot_.reset();
        p_ = nullptr;
    }
    // The address it was made with, for identity comparisons only (never dereferenced).
    const void* address() const { return p_; }

private:
    WeakSlot slot_;
    T* p_ = nullptr;
};

} // namespace kelvarine::objc
