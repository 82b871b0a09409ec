// The class runtime: classes and metaclasses, methods and message sending, protocols, ivars,
// reference counts with weak and associated values, autorelease pools, and classes that
// other images register.
#include "platform/appkit/appkit.h"
#include "platform/dispatch/main_queue.h"
#include "platform/objc/objc.h"
#include "tests/support/test_support.h"

#include <atomic>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace kelvarine::objc;
using namespace kelvarine::cocoa;

namespace {

// Counts deallocations of the classes below that override dealloc.
std::atomic<int> gDeallocs{0};

// The count rises before the superclass's dealloc runs, because self must not be used after it.
// Starting from the object's own class is right only while instances are made directly from the
// class that has this method: in a subclass that inherits it, the superclass call would find this
// function again and never end.
void countingDealloc(id self, SEL) {
    ++gDeallocs;
    // The override of the class the object belongs to calls its superclass's dealloc.
    msgSendSuper<void>(self, object_getClass(self), "dealloc");
}

int answerBase(id, SEL) {
    return 1;
}
// The class is named outright, not taken from self, so the search for the superclass's method
// starts above RtDerived whatever the object's own class is. With answerBase above it the result
// is 10 + 1 = 11.
int answerOverride(id self, SEL sel) {
    // Calls the superclass's implementation and adds to it.
    return 10 + msgSendSuper<int>(self, objc_lookUpClass("RtDerived"), sel);
}
int addNumbers(id, SEL, int a, int b) {
    return a + b;
}
// As a class method it receives the class object as self, which is why the cast holds. The new
// object carries one reference, which the caller has to adopt or release.
id makeViaClassMethod(id self, SEL) {
    return class_createInstance(static_cast<Class>(self), 0);
}

// "RtTracked": counts its deallocations (made on first use: ctest runs each test alone).
Class trackedClass() {
    // The static makes the class once per process, as its name cannot be allocated twice. Tests
    // that share it also share gDeallocs, so they compare with a count taken beforehand and not
    // with zero.
    static Class cls = ClassBuilder(NSObject::classObject(), "RtTracked")
                           .method("dealloc", &countingDealloc)
                           .build();
    return cls;
}

// The pair comes back unregistered, so that the caller can still add ivars, methods and protocols;
// the caller must register it. EXPECT is used because a fatal assertion cannot return from a
// function that has a result.
Class makeClass(Class super, const char* name) {
    Class cls = objc_allocateClassPair(super, name, 0);
    EXPECT_NE(cls, nullptr) << name;
    return cls;
}

TEST(ObjcClasses, AreFoundByNameWithSuperclassAndMetaclassOnceRegistered) {
    Class cls = makeClass(NSObject::classObject(), "RtAnimal");
    EXPECT_EQ(objc_lookUpClass("RtAnimal"), nullptr); // not registered yet
    objc_registerClassPair(cls);
    EXPECT_EQ(objc_lookUpClass("RtAnimal"), cls);
    EXPECT_EQ(NSClassFromString("RtAnimal"), cls);
    EXPECT_STREQ(class_getName(cls), "RtAnimal");
    EXPECT_EQ(class_getSuperclass(cls), NSObject::classObject());
    // The class of a class is its metaclass. The metaclasses form a chain of their own beside the
    // classes: the superclass of RtAnimal's metaclass is NSObject's metaclass.
    Class meta = object_getClass(cls);
    EXPECT_TRUE(class_isMetaClass(meta));
    EXPECT_FALSE(class_isMetaClass(cls));
    EXPECT_EQ(class_getSuperclass(meta), object_getClass(NSObject::classObject()));
    EXPECT_EQ(objc_getMetaClass("RtAnimal"), meta);
    // A name this image already uses cannot be allocated again.
    EXPECT_EQ(objc_allocateClassPair(NSObject::classObject(), "RtAnimal", 0), nullptr);
    EXPECT_EQ(objc_lookUpClassInCallerImage("RtAnimal"), cls);
}

TEST(ObjcClasses, BuiltInClassesAreRegisteredWithTheirChains) {
    for (const char* name : {"NSObject", "NSResponder", "NSView", "NSWindow", "NSPanel",
                             "NSApplication", "NSNotificationCenter", "NSEvent", "NSColor"}) {
        EXPECT_NE(NSClassFromString(name), nullptr) << name;
    }
    // A panel is a window and not a view, so the two chains must stay apart.
    EXPECT_TRUE(class_isSubclassOf(NSClassFromString("NSPanel"), NSClassFromString("NSView")) ==
                false);
    EXPECT_TRUE(class_isSubclassOf(NSClassFromString("NSPanel"), NSClassFromString("NSWindow")));
    EXPECT_TRUE(class_isSubclassOf(NSClassFromString("NSView"), NSClassFromString("NSResponder")));
}

TEST(ObjcClasses, AnUnregisteredPairCanBeDisposedAndItsNameReused) {
    Class cls = makeClass(NSObject::classObject(), "RtDisposable");
    // Only a pair that was not yet registered is given up here, and cls must not be used
    // afterwards. The later lookup has to find the second pair.
    objc_disposeClassPair(cls);
    Class again = makeClass(NSObject::classObject(), "RtDisposable");
    objc_registerClassPair(again);
    EXPECT_EQ(objc_lookUpClass("RtDisposable"), again);
}

// The derived class starts without methods of its own, so the first two messages are answered by
// the base class. The later steps change the derived class while an instance exists, which shows
// that an earlier answer is not kept once the methods change.
TEST(ObjcMessages, WalkTheClassChainAndCallSuper) {
    Class base = makeClass(NSObject::classObject(), "RtBase");
    ASSERT_TRUE(addMethod(base, "answer", &answerBase));
    ASSERT_TRUE(addMethod(base, "add:to:", &addNumbers));
    objc_registerClassPair(base);
    Class derived = makeClass(base, "RtDerived");
    objc_registerClassPair(derived);

    auto obj = newInstance(derived);
    ASSERT_TRUE(obj);
    EXPECT_EQ(msgSend<int>(obj, "answer"), 1); // inherited
    EXPECT_EQ(msgSend<int>(obj, "add:to:", 2, 3), 5);

    // An override added later takes effect at once and can call the superclass's.
    ASSERT_TRUE(addMethod(derived, "answer", &answerOverride));
    EXPECT_EQ(msgSend<int>(obj, "answer"), 11);
    EXPECT_FALSE(addMethod(derived, "answer", &answerBase)); // the class has it already
    // addMethod leaves an existing method alone and reports false, while replaceMethod swaps it
    // and returns the former implementation. The answer goes from 11 back to 1.
    IMP old = replaceMethod(derived, "answer", &answerBase);
    EXPECT_EQ(old, reinterpret_cast<IMP>(&answerOverride));
    EXPECT_EQ(msgSend<int>(obj, "answer"), 1);
    // Only the class's own methods are listed: "answer" counts once although it was set twice, and
    // the inherited "add:to:" does not count.
    EXPECT_EQ(class_copyMethodSelectors(derived).size(), 1u);
}

TEST(ObjcMessages, RespondsToSelectorForInstancesAndClasses) {
    Class cls = makeClass(NSObject::classObject(), "RtResponder");
    addMethod(cls, "ping", &answerBase);
    // A class method is a method of the metaclass, so it is added to the class of cls. Instances
    // do not answer it, as the check on obj below shows.
    addMethod(object_getClass(cls), "make", &makeViaClassMethod);
    objc_registerClassPair(cls);
    auto obj = newInstance(cls);

    EXPECT_TRUE(class_respondsToSelector(cls, sel_registerName("ping")));
    EXPECT_TRUE(class_respondsToSelector(cls, sel_registerName("init"))); // from NSObject
    EXPECT_FALSE(class_respondsToSelector(cls, sel_registerName("pong")));
    EXPECT_TRUE(msgSend<BOOL>(obj, "respondsToSelector:", sel_registerName("ping")));
    EXPECT_FALSE(msgSend<BOOL>(obj, "respondsToSelector:", sel_registerName("make")));
    // The class object answers its class methods and the root class's instance methods.
    EXPECT_TRUE(msgSend<BOOL>(cls, "respondsToSelector:", sel_registerName("make")));
    EXPECT_TRUE(msgSend<BOOL>(cls, "instancesRespondToSelector:", sel_registerName("ping")));
    // The reference from class_createInstance is taken over, not added to; retaining here as well
    // would leave the object alive for good.
    auto made = StrongId::adopt(msgSend<id>(cls, "make"));
    ASSERT_TRUE(made);
    EXPECT_EQ(object_getClass(made.get()), cls);
    EXPECT_EQ(msgSend<Class>(made, "class"), cls);
    // A class object answers "class" with itself, whereas object_getClass would give its
    // metaclass.
    EXPECT_EQ(msgSend<Class>(cls, "class"), cls);
    EXPECT_TRUE(msgSend<BOOL>(made, "isKindOfClass:", NSObject::classObject()));
    // isKindOfClass: accepts superclasses, but isMemberOfClass: wants the exact class, so NSObject
    // passes the first and fails the second.
    EXPECT_FALSE(msgSend<BOOL>(made, "isMemberOfClass:", NSObject::classObject()));
    auto viaAlloc = StrongId::adopt(msgSend<id>(msgSend<id>(cls, "alloc"), "init"));
    EXPECT_EQ(object_getClass(viaAlloc.get()), cls);
}

// With a nil receiver there is no class to search, so even a selector that no class implements
// gives zero and does not raise. This covers structs returned by value too: the rectangle has all
// its fields zero.
TEST(ObjcMessages, NilReceiversAnswerZero) {
    EXPECT_EQ(msgSend<int>(static_cast<id>(nullptr), "anything"), 0);
    EXPECT_EQ(msgSend<id>(static_cast<id>(nullptr), "anything"), nullptr);
    NSRect r = msgSend<NSRect>(static_cast<id>(nullptr), "frame");
    EXPECT_EQ(r, NSZeroRect);
}

TEST(ObjcMessages, AnUnknownSelectorRaisesWithThePlatformsText) {
    auto obj = newInstance(NSObject::classObject());
    try {
        // The argument matches the colon in the selector. The try block replaces EXPECT_THROW
        // because the text is checked too: a minus sign, the class name and the selector, as for
        // an instance method.
        msgSend<void>(obj, "noSuchMethod:", 1);
        FAIL() << "no exception";
    } catch (const UnrecognizedSelector& e) {
        EXPECT_NE(std::string(e.what()).find("-[NSObject noSuchMethod:]: unrecognized selector"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_THROW(msgSend<void>(NSObject::classObject(), "noSuchClassMethod"), UnrecognizedSelector);
}

TEST(ObjcMessages, ACallWhoseSignatureDiffersFromTheMethodsTypesIsRefused) {
    Class cls = makeClass(NSObject::classObject(), "RtTyped");
    // The string reads as an int result, then the object, the selector and two ints. Calls are
    // compared with it before the function runs; otherwise a double would reach code that expects
    // an int in another register.
    ASSERT_TRUE(class_addMethod(cls, sel_registerName("add:to:"),
                                reinterpret_cast<IMP>(&addNumbers), "i@:ii"));
    ASSERT_TRUE(class_addMethod(cls, sel_registerName("ping"), reinterpret_cast<IMP>(&answerBase),
                                "i16@0:8")); // offsets are allowed
    objc_registerClassPair(cls);
    auto obj = newInstance(cls);
    EXPECT_EQ(msgSend<int>(obj, "add:to:", 4, 5), 9);
    EXPECT_EQ(msgSend<unsigned>(obj, "add:to:", 4u, 5u), 9u); // signedness is not checked
    EXPECT_THROW(msgSend<int>(obj, "add:to:", 4.0, 5), SignatureMismatch);
    EXPECT_THROW(msgSend<int>(obj, "add:to:", 4), SignatureMismatch);
    // The result type is compared as well: ping returns an int, so asking for an object is refused
    // although the arguments fit.
    EXPECT_THROW(msgSend<id>(obj, "ping"), SignatureMismatch);
    EXPECT_EQ(msgSend<int>(obj, "ping"), 1);
    // The canonical form drops the frame size, the offsets and the fields of structs, so
    // {CGRect={CGPoint=dd}{CGSize=dd}}16 becomes {CGRect} and strings from different sources can
    // be compared as text.
    EXPECT_EQ(detail::canonicalTypes("v24@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16"), "v@:{CGRect}");
    // Piece by piece: the block @? becomes @, the pointer to Foo loses its pointee and becomes ^,
    // the const string r* also becomes ^, NSRect takes the name CGRect, and the class # counts as
    // an object @.
    EXPECT_EQ(detail::canonicalTypes("c@:@?^{Foo=i}r*{NSRect=dddd}#"), "c@:@^^{CGRect}@");
}

TEST(ObjcProtocols, ConformanceFollowsAdoptedAndInheritedProtocolsAndSuperclasses) {
    Protocol* base = objc_allocateProtocol("RtBaseProtocol");
    ASSERT_NE(base, nullptr);
    objc_registerProtocol(base);
    Protocol* derived = objc_allocateProtocol("RtDerivedProtocol");
    // The base protocol is added while the derived one is still being built, before its
    // registration. Conformance then runs one way only: derived conforms to base, but base not to
    // derived.
    protocol_addProtocol(derived, base);
    objc_registerProtocol(derived);
    EXPECT_EQ(objc_getProtocol("RtDerivedProtocol"), derived);
    EXPECT_EQ(objc_allocateProtocol("RtBaseProtocol"), nullptr);
    // Allocating a registered name gives null, while this call returns the existing protocol, so
    // it suits callers that cannot know who came first.
    EXPECT_EQ(objc_getOrMakeProtocol("RtBaseProtocol"), base);
    EXPECT_TRUE(protocol_conformsToProtocol(derived, base));
    EXPECT_FALSE(protocol_conformsToProtocol(base, derived));

    Class parent = makeClass(NSObject::classObject(), "RtAdopter");
    EXPECT_TRUE(class_addProtocol(parent, derived));
    EXPECT_FALSE(class_addProtocol(parent, base)); // adopted already through derived
    objc_registerClassPair(parent);
    Class child = makeClass(parent, "RtAdopterChild");
    objc_registerClassPair(child);

    EXPECT_TRUE(class_conformsToProtocol(parent, base));
    EXPECT_FALSE(class_conformsToProtocol(child, base)); // the class itself only
    // class_conformsToProtocol looks at the class's own protocols and those they adopt, but not at
    // superclasses. The child adopts nothing itself, so only the search through the hierarchy
    // finds base. The conformsToProtocol: message searches that way too.
    EXPECT_TRUE(class_conformsToProtocolInHierarchy(child, base));
    auto obj = newInstance(child);
    EXPECT_TRUE(msgSend<BOOL>(obj, "conformsToProtocol:", base));
    EXPECT_TRUE(msgSend<BOOL>(child, "conformsToProtocol:", derived));
    EXPECT_FALSE(msgSend<BOOL>(NSObject::classObject(), "conformsToProtocol:", base));
    EXPECT_STREQ(protocol_getName(derived), "RtDerivedProtocol");
}

TEST(ObjcIvars, RunTimeClassesCarryZeroedIvarsAndExtraBytes) {
    Class cls = objc_allocateClassPair(NSObject::classObject(), "RtWithIvars", 0);
    // The alignment is given as a power of two: 2 means 4 bytes for the int and 3 means 8 bytes
    // for the object pointer.
    ASSERT_TRUE(class_addIvar(cls, "count", sizeof(int), 2, "i"));
    ASSERT_TRUE(class_addIvar(cls, "partner", sizeof(id), 3, "@"));
    EXPECT_FALSE(class_addIvar(cls, "count", sizeof(int), 2, "i"));
    objc_registerClassPair(cls);
    EXPECT_FALSE(class_addIvar(cls, "late", 4, 2, "i")); // after registration

    // The subclass is made after its parent is registered, when the parent's ivars can no longer
    // change. Its own ivars can therefore be placed behind them, as the offset comparison below
    // expects.
    Class sub = objc_allocateClassPair(cls, "RtWithIvarsChild", 0);
    ASSERT_TRUE(class_addIvar(sub, "extra", sizeof(double), 3, "d"));
    objc_registerClassPair(sub);

    auto obj = StrongId::adopt(class_createInstance(sub, 24));
    // All three are looked up through the subclass, so the first two must be found in its parent.
    // The sum of names and offsets has to fit one object.
    Ivar count = class_getInstanceVariable(sub, "count");
    Ivar partner = class_getInstanceVariable(sub, "partner");
    Ivar extra = class_getInstanceVariable(sub, "extra");
    ASSERT_TRUE(count && partner && extra);
    EXPECT_EQ(ivar_getOffset(partner) % 8, 0);
    EXPECT_GT(ivar_getOffset(extra), ivar_getOffset(partner));
    int* countPtr = static_cast<int*>(object_getIvarAddress(obj.get(), count));
    ASSERT_NE(countPtr, nullptr);
    EXPECT_EQ(*countPtr, 0);
    *countPtr = 5;
    EXPECT_EQ(*static_cast<int*>(object_getIvarAddress(obj.get(), count)), 5);
    // The object is its own partner, so the stored pointer stays valid as long as the object that
    // holds it.
    object_setIvar(obj.get(), partner, obj.get());
    EXPECT_EQ(object_getIvar(obj.get(), partner), obj.get());
    // The extra bytes belong to this one object and not to its class. They must start out zeroed,
    // just like the declared ivars.
    auto* bytes = static_cast<unsigned char*>(object_getIndexedIvars(obj.get()));
    ASSERT_NE(bytes, nullptr); // the 24 extra bytes asked for at creation
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(bytes[i], 0);
    }
    // An ivar of another class is not reachable through an object without it.
    auto plain = newInstance(NSObject::classObject());
    // The offset of "extra" would lie outside a plain NSObject, so the ivar's class is checked and
    // null comes back instead of an address.
    EXPECT_EQ(object_getIvarAddress(plain.get(), extra), nullptr);
}

TEST(ObjcLifetime, TheLastReleaseRunsTheDeallocOverrideAndClearsWeakAndAssociatedValues) {
    Class cls = trackedClass();

    const int before = gDeallocs;
    auto obj = newInstance(cls);
    auto partner = newInstance(NSObject::classObject());
    // Only the addresses serve as keys, never the values. Both must be static, so that each key
    // keeps a distinct address for as long as a value is stored under it.
    static const char kKey = 0;
    static const char kValueKey = 0;
    objc_setAssociatedObject(obj.get(), &kKey, partner.get(), OBJC_ASSOCIATION_RETAIN_NONATOMIC);
    EXPECT_EQ(objc_retainCount(partner.get()), 2u);
    EXPECT_EQ(objc_getAssociatedObject(obj.get(), &kKey), partner.get());
    auto cxxValue = std::make_shared<std::string>("kept");
    object_setCxxValue(obj.get(), &kValueKey, cxxValue);
    // The object holds a share of the C++ value, just as it holds a reference to partner. The
    // checks at the end show that both are given up with the object.
    EXPECT_EQ(cxxValue.use_count(), 2);

    WeakRef<objc_object> weak(obj.get());
    EXPECT_TRUE(weak.lock());
    Ref<objc_object> second = obj;
    // The weak reference adds nothing to the count: the two references are obj and second. The
    // object that lock returned above was released at the end of its statement.
    EXPECT_EQ(objc_retainCount(obj.get()), 2u);
    // This leaves one reference, so dealloc must not run yet; only resetting second brings the
    // count to zero.
    obj.reset();
    EXPECT_EQ(gDeallocs, before);
    second.reset();
    EXPECT_EQ(gDeallocs, before + 1);
    EXPECT_FALSE(weak.lock());
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(objc_retainCount(partner.get()), 1u);
    EXPECT_EQ(cxxValue.use_count(), 1);
}

TEST(ObjcLifetime, TypedAssociatedValuesHoldCxxStateLikeAPropertyOfARunTimeClass) {
    // The host's window delegate keeps its close callback this way.
    static const char kCallbackKey = 0;
    auto delegate = newInstance(NSObject::classObject());
    EXPECT_EQ(associatedValue<std::function<void()>>(delegate.get(), &kCallbackKey), nullptr);
    int calls = 0;
    setAssociatedValue<std::function<void()>>(delegate.get(), &kCallbackKey, [&] { ++calls; });
    // The result shares ownership of the stored function. That is what keeps the old callback
    // alive when the property is replaced during a call.
    auto callback = associatedValue<std::function<void()>>(delegate.get(), &kCallbackKey);
    ASSERT_TRUE(callback && *callback);
    // Replacing it while a caller holds the old one keeps the old one callable.
    setAssociatedValue<std::function<void()>>(delegate.get(), &kCallbackKey, nullptr);
    (*callback)();
    EXPECT_EQ(calls, 1);
    // Setting nullptr stores an empty function and does not remove the value, so the pointer can
    // still be followed here, unlike before the first set, when it was null.
    EXPECT_FALSE(*associatedValue<std::function<void()>>(delegate.get(), &kCallbackKey));
}

TEST(ObjcLifetime, RetainAndReleaseFromManyThreadsDeallocateExactlyOnce) {
    Class cls = trackedClass();
    for (int round = 0; round < 20; ++round) {
        const int before = gDeallocs;
        id obj = class_createInstance(cls, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // The reference has to be taken before the thread starts. Taken inside the thread, it
            // could come after the creator's release, when the object may already be gone.
            objc_retain(obj); // one reference per thread, given up at its end
            threads.emplace_back([obj] {
                for (int i = 0; i < 1000; ++i) {
                    objc_retain(obj);
                    objc_release(obj);
                }
                objc_release(obj);
            });
        }
        objc_release(obj); // the creator's; a thread's release may be the last
        for (auto& thread : threads) {
            thread.join();
        }
        // Checked only after all threads have joined, since any of them may run dealloc. The
        // object began with one reference and got four more, and all five are released, so a lost
        // update would show as no deallocation or more than one.
        EXPECT_EQ(gDeallocs, before + 1);
    }
}

TEST(ObjcLifetime, WeakLoadsRacingTheLastReleaseGetTheObjectOrNothing) {
    Class cls = trackedClass();
    for (int round = 0; round < 200; ++round) {
        auto obj = StrongId::adopt(class_createInstance(cls, 0));
        WeakRef<objc_object> weak(obj.get());
        std::atomic<bool> go{false};
        std::thread loader([&] {
            // The loader spins until the flag is set, so that its loads overlap the release below
            // and do not finish before it.
            while (!go) {
            }
            for (int i = 0; i < 50; ++i) {
                // Either lock gives a full reference, which keeps the object alive inside the
                // block, or it gives nothing. If the loader holds the last reference, dealloc runs
                // on its thread.
                if (StrongId got = weak.lock()) {
                    EXPECT_EQ(object_getClass(got.get()), cls); // alive while held
                }
            }
        });
        go = true;
        obj.reset();
        // The join must come before the final check and before weak goes out of scope, since the
        // thread uses both by reference. Afterwards no strong reference is left.
        loader.join();
        EXPECT_FALSE(weak.lock());
    }
}

TEST(ObjcAutorelease, PoolsReleaseTheirObjectsInnermostFirstAndMainQueueBlocksHaveOne) {
    Class cls = trackedClass();
    const int before = gDeallocs;
    {
        AutoreleaseScope outer;
        objc_autorelease(class_createInstance(cls, 0));
        {
            AutoreleaseScope inner;
            objc_autorelease(class_createInstance(cls, 0));
            auto kept = newInstance(cls);
            // The extra reference goes to the inner pool. At the end of the block kept is
            // destroyed before inner, being declared later, so the pool holds the last reference
            // and its release deallocates the object.
            objc_autorelease(objc_retain(kept.get()));
        }
        EXPECT_EQ(gDeallocs, before + 2); // inner pool: its own object and the kept one's +1
    }
    // The outer pool had one object, which outlived the inner pool: two deallocations there and
    // one here make three.
    EXPECT_EQ(gDeallocs, before + 3);

    auto& queue = kelvarine::dispatch::MainQueue::shared();
    // Work left over from earlier is run first, so that the drain below accounts for this block
    // alone.
    queue.drainUntilIdle();
    // No pool is open in the test at this point, so the object can only be released by a pool that
    // the queue keeps around the block.
    queue.async([cls] { objc_autorelease(class_createInstance(cls, 0)); });
    queue.drain();
    EXPECT_EQ(gDeallocs, before + 4);
}

TEST(ObjcAppKitHooks, ARunTimeSubclassOfNSViewIsAnNSViewWhoseOverridesTheModelCalls) {
    // These are static because the method is a lambda turned into a plain function pointer, which
    // cannot capture anything.
    static int moves = 0;
    static std::vector<id> windowsSeen;
    Class cls =
        ClassBuilder(NSView::classObject(), "RtHookView")
            .method(
                "viewDidMoveToWindow",
                +[](id self, SEL) {
                    ++moves;
                    // The view's window is already up to date when the hook runs: the new window
                    // after the view was added, and null after it was removed.
                    windowsSeen.push_back(static_cast<NSView*>(self)->window());
                    // NSView's own version still has to run. Naming RtHookView as the starting
                    // class makes the search begin at NSView.
                    msgSendSuper<void>(self, objc_lookUpClass("RtHookView"), "viewDidMoveToWindow");
                })
            .build();
    ASSERT_NE(cls, nullptr);
    auto view = NSView::create(NSMakeRect(0, 0, 50, 50), cls);
    ASSERT_TRUE(view);
    EXPECT_EQ(object_getClass(view.get()), cls);
    auto window = NSWindow::create(NSMakeRect(0, 0, 200, 200), NSWindowStyleMaskBorderless);
    window->contentView()->addSubview(view.get());
    EXPECT_EQ(moves, 1);
    view->removeFromSuperview();
    EXPECT_EQ(moves, 2);
    // This one is fatal because the next lines index the vector.
    ASSERT_EQ(windowsSeen.size(), 2u);
    EXPECT_EQ(windowsSeen[0], window.get());
    EXPECT_EQ(windowsSeen[1], nullptr);
}

TEST(ObjcAppKitHooks, ASubclassFactoryMustMakeASubtypeOfTheBuiltInClass) {
    Class bad = objc_allocateClassPair(NSView::classObject(), "RtBadFactoryView", 0);
    // The factory is set before registration and makes plain NSObject instances, although the
    // class descends from NSView. Casting such an object to NSView would be invalid, so creation
    // must give null.
    setCxxClass<NSObject>(bad); // an NSObject is not an NSView
    objc_registerClassPair(bad);
    EXPECT_EQ(class_createInstance(bad, 0), nullptr);
    EXPECT_FALSE(NSView::create(NSMakeRect(0, 0, 1, 1), bad));
    // A class that does not descend from NSView at all is refused as well, even though its own
    // factory works.
    EXPECT_FALSE(NSView::create(NSMakeRect(0, 0, 1, 1), NSObject::classObject()));
}

// Classes registered by another image.

bool sameFile(const char* a, const char* b) {
    struct stat sa {
    }, sb{};
    // Device and inode are compared, not the text, because the loader may spell the path
    // differently. If either file cannot be examined, the answer is false.
    return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

TEST(ObjcImages, ClassesOfALoadedImageAreFoundProcessWideAndByImage) {
    // The classes are registered by a constructor during this call, so they can be looked up as
    // soon as it returns. With RTLD_LOCAL the image's symbols are reached through the handle only.
    void* image = ::dlopen(KELVARINE_OBJC_TEST_IMAGE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(image, nullptr) << ::dlerror();
    auto probeClassOf = reinterpret_cast<Class (*)()>(::dlsym(image, "klObjcImageProbeClass"));
    ASSERT_NE(probeClassOf, nullptr);
    Class probe = objc_lookUpClass("KLImageProbe");
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe, probeClassOf());
    EXPECT_TRUE(sameFile(class_getImageName(probe), KELVARINE_OBJC_TEST_IMAGE));
    EXPECT_EQ(objc_lookUpClassInImage("KLImageProbe", KELVARINE_OBJC_TEST_IMAGE), probe);
    auto obj = newInstance(probe);
    EXPECT_EQ(msgSend<int>(obj, "probeAnswer"), 42);
    EXPECT_TRUE(msgSend<BOOL>(obj, "conformsToProtocol:", objc_getProtocol("KLProbeProtocol")));
    // The test program's own classes belong to the program, not to the image.
    EXPECT_EQ(objc_lookUpClassInImage("RtAnimal", KELVARINE_OBJC_TEST_IMAGE), nullptr);
    auto ofImage = objc_classesOfImage(KELVARINE_OBJC_TEST_IMAGE);
    // The image registers KLImageProbe and KLImageView; classes they inherit from belong to other
    // images and are not listed.
    EXPECT_EQ(ofImage.size(), 2u);

    // A second image with the same classes (another copy of the file) gets classes of its
    // own; lookups by name keep answering the first one.
    kelvarine::test::TempDir dir;
    const std::string copy = dir.file("copy_of_image.so");
    // A real copy is needed: opening the same file again would return the image already loaded,
    // without running its constructor again.
    std::filesystem::copy_file(KELVARINE_OBJC_TEST_IMAGE, copy);
    void* second = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(second, nullptr) << ::dlerror();
    auto secondProbeOf = reinterpret_cast<Class (*)()>(::dlsym(second, "klObjcImageProbeClass"));
    ASSERT_NE(secondProbeOf, nullptr);
    // The exported function gives the second image's own class directly, which a lookup by name
    // cannot do while the first image holds the name.
    Class secondProbe = secondProbeOf();
    ASSERT_NE(secondProbe, nullptr);
    EXPECT_NE(secondProbe, probe);
    EXPECT_EQ(objc_lookUpClass("KLImageProbe"), probe);
    EXPECT_EQ(objc_lookUpClassInImage("KLImageProbe", copy.c_str()), secondProbe);
    EXPECT_EQ(objc_lookUpClassInImage("KLImageProbe", KELVARINE_OBJC_TEST_IMAGE), probe);
    EXPECT_TRUE(sameFile(class_getImageName(secondProbe), copy.c_str()));
    // Images are never closed: their classes stay registered.
}

TEST(ObjcImages, AnOverrideCompiledIntoAnotherImageRunsWhenTheModelCallsTheHook) {
    void* image = ::dlopen(KELVARINE_OBJC_TEST_IMAGE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(image, nullptr) << ::dlerror();
    auto moves = reinterpret_cast<int (*)()>(::dlsym(image, "klObjcImageMovesToWindow"));
    ASSERT_NE(moves, nullptr);
    // The class is looked up by image, so a copy of the image that registered the same name cannot
    // be picked by mistake, and the counter read here belongs to the same code.
    Class cls = objc_lookUpClassInImage("KLImageView", KELVARINE_OBJC_TEST_IMAGE);
    ASSERT_NE(cls, nullptr);
    // The counter lives in the image and keeps its value between tests, so only the difference
    // counts.
    const int before = moves();
    auto window = NSWindow::create(NSMakeRect(0, 0, 300, 200), NSWindowStyleMaskTitled);
    auto view = NSView::create(NSMakeRect(0, 0, 10, 10), cls);
    // The view starts at 10 by 10 and enters the window here, which must call the compiled
    // override exactly once.
    window->setContentView(view.get());
    EXPECT_EQ(moves(), before + 1);
    EXPECT_EQ(view->frame(), NSMakeRect(0, 0, 300, 200)); // sized to the content rectangle
}

} // namespace
