// NSObject: the root class of the runtime, with the methods every object answers
// (init, dealloc, class, respondsToSelector:, conformsToProtocol:, isKindOfClass:, ...).
#pragma once

#include "platform/objc/msg_send.h"
#include "platform/objc/ref.h"
#include "platform/objc/runtime.h"

namespace kelvarine::objc {

// The C++ object of every NSObject instance. Runtime methods of the class (instance):
//   init (@@:), dealloc (v@:), class (#@:), self (@@:), respondsToSelector: (c@::),
//   conformsToProtocol: (c@:@), isKindOfClass: (c@:#), isMemberOfClass: (c@:#)
// and of the class object: alloc (@@:), new (@@:), class (#@:), conformsToProtocol: (c@:@),
//   instancesRespondToSelector: (c@::).
// A subclass's dealloc must end with the superclass's dealloc (msgSendSuper), as on the
// platform; NSObject's dealloc disposes of the object.
class NSObject : public objc_object {
public:
    static Class classObject();

    Class objcClass() const { return isa; }
    const char* className() const { return class_getName(isa); }
    bool respondsTo(const char* selector) const;
    bool isKindOf(Class cls) const;
    bool conformsTo(Protocol* proto) const;
};

// Looks a class up by name (first registered wins); the built-in classes are always there.
inline Class NSClassFromString(const char* name) {
    return objc_lookUpClass(name);
}
inline const char* NSStringFromClass(Class cls) {
    return cls ? class_getName(cls) : nullptr;
}

// Helper for building a run-time class: allocate, add methods and protocols, register.
// When the calling image already has a class of that name, that class is used as it is.
// Header-only on purpose: the class belongs to the image whose code runs the builder.
class ClassBuilder {
public:
    ClassBuilder(Class superclass, const char* name)
        : cls_(objc_allocateClassPair(superclass, name, 0)), fresh_(cls_ != nullptr) {
        if (!cls_) {
            cls_ = objc_lookUpClassInCallerImage(name);
        }
    }
    explicit operator bool() const { return cls_ != nullptr; }
    // False when the class existed already (nothing is added then).
    bool isNew() const { return fresh_; }
    template <class R, class... A> ClassBuilder& method(const char* sel, R (*fn)(id, SEL, A...)) {
        if (fresh_) {
            addMethod(cls_, sel, fn);
        }
        return *this;
    }
    template <class R, class... A>
    ClassBuilder& classMethod(const char* sel, R (*fn)(id, SEL, A...)) {
        if (fresh_) {
            addMethod(object_getClass(cls_), sel, fn);
        }
        return *this;
    }
    ClassBuilder& protocol(const char* name) {
        if (fresh_) {
            class_addProtocol(cls_, objc_getOrMakeProtocol(name));
        }
        return *this;
    }
    template <class T> ClassBuilder& cxxClass() {
        if (fresh_) {
            setCxxClass<T>(cls_);
        }
        return *this;
    }
    // Registers a new class; returns the class (new or existing).
    Class build() {
        if (fresh_) {
            objc_registerClassPair(cls_);
        }
        return cls_;
    }

private:
    Class cls_ = nullptr;
    bool fresh_ = false;
};

} // namespace kelvarine::objc
