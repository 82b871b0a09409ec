// NSObject's class and methods.
#include "platform/objc/ns_object.h"

namespace kelvarine::objc {

namespace {

id nsInit(id self, SEL) {
    return self;
}

void nsDealloc(id self, SEL) {
    object_dispose(self);
}

Class nsClass(id self, SEL) {
    return object_getClass(self);
}

id nsSelf(id self, SEL) {
    return self;
}

BOOL nsRespondsToSelector(id self, SEL, SEL selector) {
    return class_respondsToSelector(object_getClass(self), selector);
}

// The cast turns an object that is not a Protocol into null before the lookup.
BOOL nsConformsToProtocol(id self, SEL, id proto) {
    return class_conformsToProtocolInHierarchy(object_getClass(self),
                                               dynamic_cast<Protocol*>(proto));
}

BOOL nsIsKindOfClass(id self, SEL, Class cls) {
    return object_isKindOfClass(self, cls);
}

// Compares the exact class, so an instance of a subclass answers no.
BOOL nsIsMemberOfClass(id self, SEL, Class cls) {
    return object_getClass(self) == cls;
}

// Registered on the metaclass, so self is the class object itself and the cast to Class holds. The
// instance comes back without init having run.
id nsAlloc(id self, SEL) {
    return class_createInstance(static_cast<Class>(self), 0);
}

id nsNew(id self, SEL) {
    id obj = class_createInstance(static_cast<Class>(self), 0);
    // init is sent as a message so that a subclass's own init runs; the object it returns is the
    // answer, even if it differs from obj.
    return obj ? msgSend<id>(obj, "init") : nullptr;
}

// Answers the class itself; nsClass would give the metaclass here.
Class nsClassOfClass(id self, SEL) {
    return static_cast<Class>(self);
}

BOOL nsClassConformsToProtocol(id self, SEL, id proto) {
    return class_conformsToProtocolInHierarchy(static_cast<Class>(self),
                                               dynamic_cast<Protocol*>(proto));
}

BOOL nsInstancesRespondToSelector(id self, SEL, SEL selector) {
    return class_respondsToSelector(static_cast<Class>(self), selector);
}

// Forces registration during static initialisation, so the class can be found by name even if
// nothing has called classObject yet.
const Class gRegisteredAtLoad = NSObject::classObject();

} // namespace

// The local static builds the class once, on the first call from anywhere, including another
// file's initialiser that runs before gRegisteredAtLoad is set.
Class NSObject::classObject() {
    static const Class cls = [] {
        Class c = objc_allocateClassPair(nullptr, "NSObject", 0);
        setCxxClass<NSObject>(c);
        addMethod(c, "init", &nsInit);
        addMethod(c, "dealloc", &nsDealloc);
        addMethod(c, "class", &nsClass);
        addMethod(c, "self", &nsSelf);
        addMethod(c, "respondsToSelector:", &nsRespondsToSelector);
        addMethod(c, "conformsToProtocol:", &nsConformsToProtocol);
        addMethod(c, "isKindOfClass:", &nsIsKindOfClass);
        addMethod(c, "isMemberOfClass:", &nsIsMemberOfClass);
        // Class methods go on the metaclass, because a message to a class object is looked up from
        // that object's own class.
        Class meta = object_getClass(c);
        addMethod(meta, "alloc", &nsAlloc);
        addMethod(meta, "new", &nsNew);
        addMethod(meta, "class", &nsClassOfClass);
        addMethod(meta, "conformsToProtocol:", &nsClassConformsToProtocol);
        addMethod(meta, "instancesRespondToSelector:", &nsInstancesRespondToSelector);
        // Comes last, so the class is registered with its factory and all its methods in place.
        objc_registerClassPair(c);
        return c;
    }();
    (void)gRegisteredAtLoad;
    return cls;
}

// Asks the runtime directly without sending a message, so a subclass's override of
// respondsToSelector: is not consulted.
bool NSObject::respondsTo(const char* selector) const {
    return class_respondsToSelector(isa, sel_registerName(selector));
}

bool NSObject::isKindOf(Class cls) const {
    return class_isSubclassOf(isa, cls);
}

bool NSObject::conformsTo(Protocol* proto) const {
    return class_conformsToProtocolInHierarchy(isa, proto);
}

} // namespace kelvarine::objc
