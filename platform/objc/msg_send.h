// Message sending: msgSend<R>(receiver, "selector:", args...) finds the implementation along
// the receiver's class chain and calls it as R(*)(id, SEL, args...), checking the method's
// type encoding against the call. Also typed method registration and alloc/init helpers.
#pragma once

#include "platform/objc/ref.h"
#include "platform/objc/runtime.h"

#include <string>
#include <type_traits>

namespace kelvarine::objc {

// Canonical type encodings, one token per type. Struct types used in messages specialise
// TypeEncoding (see cocoa_geometry.h); unknown types encode as "?" and match anything.
template <class T, class = void> struct TypeEncoding { static constexpr const char* value = "?"; };

namespace detail {
// Pointers to runtime objects (is_convertible works on pointers to incomplete types, such
// as the platform's opaque CoreFoundation references, which are not objects here).
template <class T>
inline constexpr bool isObjectPointer = std::is_pointer_v<T> &&
                                        (std::is_convertible_v<T, const volatile objc_object*>);
} // namespace detail

// clang-format off
template <> struct TypeEncoding<void> { static constexpr const char* value = "v"; };
template <> struct TypeEncoding<bool> { static constexpr const char* value = "c"; };
template <> struct TypeEncoding<char> { static constexpr const char* value = "c"; };
template <> struct TypeEncoding<signed char> { static constexpr const char* value = "c"; };
template <> struct TypeEncoding<unsigned char> { static constexpr const char* value = "c"; };
template <> struct TypeEncoding<short> { static constexpr const char* value = "s"; };
template <> struct TypeEncoding<unsigned short> { static constexpr const char* value = "s"; };
template <> struct TypeEncoding<int> { static constexpr const char* value = "i"; };
template <> struct TypeEncoding<unsigned int> { static constexpr const char* value = "i"; };
template <> struct TypeEncoding<long> { static constexpr const char* value = "q"; };
template <> struct TypeEncoding<unsigned long> { static constexpr const char* value = "q"; };
template <> struct TypeEncoding<long long> { static constexpr const char* value = "q"; };
template <> struct TypeEncoding<unsigned long long> { static constexpr const char* value = "q"; };
template <> struct TypeEncoding<float> { static constexpr const char* value = "f"; };
template <> struct TypeEncoding<double> { static constexpr const char* value = "d"; };
template <> struct TypeEncoding<SEL> { static constexpr const char* value = ":"; };
template <> struct TypeEncoding<std::nullptr_t> { static constexpr const char* value = "@"; };
template <class T>
struct TypeEncoding<T, std::enable_if_t<detail::isObjectPointer<T>>> {
    static constexpr const char* value = "@";
};
// A pointer always carries its pointee, as in the platform's encodings ("^v": to anything), so
// a struct argument after it stays an argument of its own.
template <class T>
struct TypeEncoding<T, std::enable_if_t<std::is_pointer_v<T> && !detail::isObjectPointer<T> &&
                                        !std::is_same_v<T, SEL>>> {
    static constexpr const char* value = "^v";
};
template <class T>
struct TypeEncoding<T, std::enable_if_t<std::is_enum_v<T>>> {
    static constexpr const char* value = TypeEncoding<std::underlying_type_t<T>>::value;
};
// clang-format on

namespace detail {

// Object pointers of every runtime type travel as id (Class stays Class).
template <class A> struct CallArg { using type = A; };
template <class T>
requires(isObjectPointer<T*> &&
         !std::is_same_v<std::remove_cv_t<T>, objc_class>) struct CallArg<T*> {
    using type = id;
};
template <> struct CallArg<std::nullptr_t> { using type = id; };
template <class A> using CallArgT = typename CallArg<std::decay_t<A>>::type;

template <class R, class... A> const std::string& callEncoding() {
    static const std::string value = [] {
        std::string s = TypeEncoding<R>::value;
        s += "@:";
        ((s += TypeEncoding<A>::value), ...);
        return s;
    }();
    return value;
}

// The call's encoding in the canonical form that method types are compared in.
template <class R, class... A> const std::string& canonicalCallEncoding() {
    static const std::string value = canonicalTypes(callEncoding<R, A...>().c_str());
    return value;
}

template <class R>
inline constexpr bool returnsSubtypePointer =
    isObjectPointer<R> &&
    !std::is_same_v<std::remove_cv_t<std::remove_pointer_t<R>>, objc_object> &&
    !std::is_same_v<std::remove_cv_t<std::remove_pointer_t<R>>, objc_class>;

template <class R, class... A> R invoke(id self, Class start, SEL sel, A... args) {
    if constexpr (returnsSubtypePointer<R>) {
        // Called as returning id; the result is checked against the requested type.
        id result = invoke<id>(self, start, sel, args...);
        return dynamic_cast<R>(result);
    } else {
        if (!self) {
            if constexpr (std::is_void_v<R>) {
                return;
            } else {
                return R{};
            }
        }
        IMP imp = lookUpForCall(self, start, sel, canonicalCallEncoding<R, CallArgT<A>...>());
        using Fn = R (*)(id, SEL, CallArgT<A>...);
        return reinterpret_cast<Fn>(imp)(self, sel, static_cast<CallArgT<A>>(args)...);
    }
}

} // namespace detail

// Sends a message; a null receiver answers zero (nothing for void).
template <class R = void, class... A> R msgSend(id self, SEL sel, A... args) {
    return detail::invoke<R>(self, self ? object_getClass(self) : nullptr, sel, args...);
}
template <class R = void, class... A> R msgSend(id self, const char* sel, A... args) {
    return msgSend<R>(self, sel_registerName(sel), args...);
}
template <class R = void, class T, class... A>
R msgSend(const Ref<T>& self, const char* sel, A... args) {
    return msgSend<R>(static_cast<id>(self.get()), sel_registerName(sel), args...);
}

// The platform's super-call record: the lookup starts at super_class.
struct objc_super {
    id receiver;
    Class super_class;
};
template <class R = void, class... A> R msgSendSuper(const objc_super& super, SEL sel, A... args) {
    return detail::invoke<R>(super.receiver, super.super_class, sel, args...);
}
// Sends to the implementation above `cls` (the class whose method is calling super).
template <class R = void, class... A> R msgSendSuper(id self, Class cls, SEL sel, A... args) {
    return detail::invoke<R>(self, class_getSuperclass(cls), sel, args...);
}
template <class R = void, class... A>
R msgSendSuper(id self, Class cls, const char* sel, A... args) {
    return msgSendSuper<R>(self, cls, sel_registerName(sel), args...);
}

// Typed method registration: the encoding comes from the function's own signature.
template <class R, class... A> std::string methodEncoding(R (*)(id, SEL, A...)) {
    return detail::callEncoding<R, A...>();
}
template <class R, class... A> BOOL addMethod(Class cls, const char* sel, R (*fn)(id, SEL, A...)) {
    return class_addMethod(cls, sel_registerName(sel), reinterpret_cast<IMP>(fn),
                           detail::callEncoding<R, A...>().c_str());
}
template <class R, class... A>
IMP replaceMethod(Class cls, const char* sel, R (*fn)(id, SEL, A...)) {
    return class_replaceMethod(cls, sel_registerName(sel), reinterpret_cast<IMP>(fn),
                               detail::callEncoding<R, A...>().c_str());
}

inline BOOL respondsToSelector(id obj, const char* sel) {
    return obj && class_respondsToSelector(object_getClass(obj), sel_registerName(sel));
}

// The C++ object factory and checker for a built-in class or a subclass compiled into an
// image with state of its own (the object's lifetime belongs to its reference count).
template <class T> id cxxInstanceFactory() {
    return new T();
}
template <class T> bool cxxInstanceChecker(id obj) {
    return dynamic_cast<T*>(obj) != nullptr;
}
template <class T> void setCxxClass(Class cls) {
    class_setInstanceFactory(cls, &cxxInstanceFactory<T>, &cxxInstanceChecker<T>);
}

// [cls alloc]: a +1 instance without init; null when it is not a T.
template <class T = objc_object> Ref<T> allocInstance(Class cls) {
    auto obj = StrongId::adopt(class_createInstance(cls, 0));
    return refCast<T>(obj);
}
// [[cls alloc] <initSel>...]: the object the initialiser returns (it may replace self).
template <class T = objc_object, class... A>
Ref<T> allocInit(Class cls, const char* initSel, A... args) {
    id obj = class_createInstance(cls, 0);
    if (!obj) {
        return {};
    }
    id result = msgSend<id>(obj, initSel, args...);
    auto strong = StrongId::adopt(result);
    return refCast<T>(strong);
}
// [[cls alloc] init]
template <class T = objc_object> Ref<T> newInstance(Class cls) {
    return allocInit<T>(cls, "init");
}

} // namespace kelvarine::objc
