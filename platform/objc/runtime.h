// The Cocoa class runtime: process-wide classes with superclasses and metaclasses, methods by
// selector, protocols, ivars, instances with reference counts, weak and associated values.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvarine::objc {

struct objc_object;
struct objc_class;
struct objc_selector;
struct objc_ivar;
struct Protocol;

using id = objc_object*;
using Class = objc_class*;
using SEL = const objc_selector*;
// A method implementation: a plain function taking (id self, SEL _cmd, args...), stored
// untyped and called through msgSend with the signature of the call.
using IMP = void (*)();
using Ivar = const objc_ivar*;

using BOOL = bool;
inline constexpr BOOL YES = true;
inline constexpr BOOL NO = false;
using NSInteger = long;
using NSUInteger = unsigned long;

namespace detail {
struct ObjectSide;
struct ClassData;
struct Access;
} // namespace detail

// Every instance, class and protocol. The C++ object of an instance is made by the
// instance factory of its class's nearest built-in ancestor (class_setInstanceFactory), so
// an instance of a run-time subclass of NSView is an NSView underneath.
struct objc_object {
    objc_object();
    virtual ~objc_object();
    objc_object(const objc_object&) = delete;
    objc_object& operator=(const objc_object&) = delete;

    Class isa = nullptr;

private:
    friend struct detail::Access;
    std::atomic<std::uint32_t> retainCount_{1};
    std::atomic<bool> deallocating_{false};
    bool immortal_ = false; // classes and protocols: retain and release do nothing
    std::atomic<detail::ObjectSide*> side_{nullptr};
    std::unique_ptr<std::byte[]> ivars_; // the ivars of run-time classes, then extra bytes
    std::size_t ivarSize_ = 0;
};

// A class or a metaclass. Its data lives in the runtime.
struct objc_class final : objc_object {
    objc_class();
    ~objc_class() override;

private:
    friend struct detail::Access;
    std::unique_ptr<detail::ClassData> data_;
};

// A protocol by name, with the protocols it inherits.
struct Protocol final : objc_object {
    Protocol();
    ~Protocol() override;

private:
    friend struct detail::Access;
    std::string name_;
    std::vector<Protocol*> inherited_;
    bool registered_ = false;
};

// Raised by msgSend for a selector the receiver does not respond to (the platform raises an
// invalid-argument exception with the same text).
struct UnrecognizedSelector : std::logic_error {
    using std::logic_error::logic_error;
};
// Raised by msgSend when the method's type encoding does not match the call's signature:
// calling it would be undefined behaviour.
struct SignatureMismatch : std::logic_error {
    using std::logic_error::logic_error;
};

// Selectors: interned by name for the whole process.
SEL sel_registerName(const char* name);
inline SEL sel_getUid(const char* name) {
    return sel_registerName(name);
}
const char* sel_getName(SEL sel);
inline bool sel_isEqual(SEL a, SEL b) {
    return a == b;
}

// Classes. A class name may be used once per image: allocating a name that a class of the
// calling image already has returns null; a name taken only by other images makes a second
// class of that name (two plug-in images that compile in the same class, as on the
// platform), and lookups by name return the first one registered.
Class objc_allocateClassPair(Class superclass, const char* name, std::size_t extraBytes);
void objc_registerClassPair(Class cls);
// Only for a pair that was never registered.
void objc_disposeClassPair(Class cls);
Class objc_lookUpClass(const char* name);
Class objc_getClass(const char* name);
Class objc_getMetaClass(const char* name);
// The class of that name registered by the image at imagePath (same file), or null.
Class objc_lookUpClassInImage(const char* name, const char* imagePath);
// The class of that name made by the image whose code calls this (registered or not).
Class objc_lookUpClassInCallerImage(const char* name);
// Every registered class of the image at imagePath.
std::vector<Class> objc_classesOfImage(const char* imagePath);
const char* class_getName(Class cls);
Class class_getSuperclass(Class cls);
BOOL class_isMetaClass(Class cls);
// Path of the image that made the class (the caller of objc_allocateClassPair).
const char* class_getImageName(Class cls);
// Marks the image explicitly (for a class made on an image's behalf by shared code).
void class_setImageName(Class cls, const char* imagePath);
BOOL class_isRegistered(Class cls);
BOOL class_isSubclassOf(Class cls, Class ancestor); // cls itself counts

// Methods. class_addMethod fails when the class itself already has the selector (a
// superclass's method is overridden); class_replaceMethod adds or replaces and returns the
// previous implementation of the class itself. Types are the platform's encodings
// ("v@:", "c@:@", ...); msgSend checks them against the call.
BOOL class_addMethod(Class cls, SEL name, IMP imp, const char* types);
IMP class_replaceMethod(Class cls, SEL name, IMP imp, const char* types);
// The implementation the class (or an ancestor) has for the selector; null when none.
IMP class_getMethodImplementation(Class cls, SEL name);
const char* class_getMethodTypeEncoding(Class cls, SEL name);
BOOL class_respondsToSelector(Class cls, SEL name);
// Instance methods of the class itself (not inherited), in the order they were added.
std::vector<SEL> class_copyMethodSelectors(Class cls);

// Protocols.
Protocol* objc_getProtocol(const char* name);
Protocol* objc_allocateProtocol(const char* name); // null when the name exists
void objc_registerProtocol(Protocol* proto);
void protocol_addProtocol(Protocol* proto, Protocol* addition); // before registration
const char* protocol_getName(Protocol* proto);
BOOL protocol_conformsToProtocol(Protocol* proto, Protocol* other);
// The registered protocol of that name, made and registered when missing.
Protocol* objc_getOrMakeProtocol(const char* name);
BOOL class_addProtocol(Class cls, Protocol* proto);
// The class itself (and the protocols it adopts, with theirs), not its superclasses.
BOOL class_conformsToProtocol(Class cls, Protocol* proto);
// As NSObject's conformsToProtocol: the class or any superclass.
BOOL class_conformsToProtocolInHierarchy(Class cls, Protocol* proto);

// Ivars of run-time classes: raw zeroed storage per instance, added before registration.
BOOL class_addIvar(Class cls, const char* name, std::size_t size, std::uint8_t alignmentLog2,
                   const char* types);
Ivar class_getInstanceVariable(Class cls, const char* name);
const char* ivar_getName(Ivar ivar);
const char* ivar_getTypeEncoding(Ivar ivar);
// Offset inside the instance's ivar storage (see object_getIvarAddress).
std::ptrdiff_t ivar_getOffset(Ivar ivar);
void* object_getIvarAddress(id obj, Ivar ivar);
// An object ivar, not retained (as the platform does for ivars of unknown ownership).
id object_getIvar(id obj, Ivar ivar);
void object_setIvar(id obj, Ivar ivar, id value);
// The extraBytes area given to class_createInstance (objc_allocateClassPair's extraBytes
// are for the class object, as on the platform, and are not used here).
void* object_getIndexedIvars(id obj);

// Instances. The factory makes the C++ object of an instance; a class without one uses its
// superclass's, a root class a plain objc_object. The checker of a built-in class rejects
// C++ objects of the wrong type (a subclass factory must make a subtype).
using InstanceFactory = id (*)();
using InstanceChecker = bool (*)(id);
void class_setInstanceFactory(Class cls, InstanceFactory factory, InstanceChecker checker);
// +1 instance of cls with isa set and ivars zeroed; nothing is sent to it (no init).
id class_createInstance(Class cls, std::size_t extraBytes);
Class object_getClass(id obj);
const char* object_getClassName(id obj);
BOOL object_isKindOfClass(id obj, Class cls);

// Reference counting. The last release sends "dealloc", whose root implementation
// (object_dispose) clears associations and weak references and destroys the C++ object.
id objc_retain(id obj);
void objc_release(id obj);
std::uint32_t objc_retainCount(id obj); // test-facing; 0 for null
// Retains unless the object is already being deallocated; false then.
bool objc_tryRetain(id obj);
void object_dispose(id obj);
BOOL object_isDeallocating(id obj);

// Autorelease pools, one stack per thread. Without a pool an autoreleased object is leaked
// (kept for good), as on the platform. The main queue runs every block inside a pool.
void* objc_autoreleasePoolPush();
void objc_autoreleasePoolPop(void* token);
id objc_autorelease(id obj);

// Associated objects (platform policies) and associated C++ values (stand-in extension),
// all released when the object is deallocated.
enum objc_AssociationPolicy : std::uintptr_t {
    OBJC_ASSOCIATION_ASSIGN = 0,
    OBJC_ASSOCIATION_RETAIN_NONATOMIC = 1,
    OBJC_ASSOCIATION_COPY_NONATOMIC = 3,
    OBJC_ASSOCIATION_RETAIN = 01401,
    OBJC_ASSOCIATION_COPY = 01403,
};
void objc_setAssociatedObject(id obj, const void* key, id value, objc_AssociationPolicy policy);
id objc_getAssociatedObject(id obj, const void* key);
void objc_removeAssociatedObjects(id obj);
void object_setCxxValue(id obj, const void* key, std::shared_ptr<void> value);
std::shared_ptr<void> object_getCxxValue(id obj, const void* key);
// Typed forms: one key per value type (the key's address, e.g. of a static of the unit).
template <class T> void setAssociatedValue(id obj, const void* key, T value) {
    object_setCxxValue(obj, key, std::make_shared<T>(std::move(value)));
}
// Shared ownership: the value stays valid while the caller holds it, even if it is
// replaced or the object goes away meanwhile. Null when none was set.
template <class T> std::shared_ptr<T> associatedValue(id obj, const void* key) {
    return std::static_pointer_cast<T>(object_getCxxValue(obj, key));
}

// Weak references: a slot that empties itself when its object deallocates.
class WeakSlot {
public:
    WeakSlot() = default;
    explicit WeakSlot(id obj);
    // A +1 reference to the object, or null once it is gone or going.
    id loadRetained() const;
    bool expired() const;
    void reset();

private:
    std::shared_ptr<struct WeakAnchor> anchor_;
};

namespace detail {
// Method lookup used by msgSend: walks the class chain from `start`; throws
// UnrecognizedSelector (for `receiver`) when no class has the selector and
// SignatureMismatch when the method's types differ from `callTypes` (canonical encoding).
IMP lookUpForCall(id receiver, Class start, SEL sel, const std::string& callTypes);
// Canonical form of a type encoding (see msg_send.h): one token per value.
std::string canonicalTypes(const char* types);
} // namespace detail

} // namespace kelvarine::objc
