// The component registry: codes read from property lists, bundle registration with its
// error texts, AudioComponentRegister, finding components, instances and dispatch statuses.
#include "tests/platform/audiounit/au_test_util.h"

#include "platform/corefoundation/core_foundation.h"

#include <atomic>

using kelvarine::cf::CFRef;
using namespace kelvarine::test::au;

namespace {

// The Create call returns a reference that the caller owns, and the CFRef takes it over. A
// constant such as kCFBooleanTrue is not owned, which is why the table below uses CFRef::retain
// for it.
CFRef<CFTypeRef> number(SInt64 v) {
    return CFRef<CFTypeRef>(CFNumberCreate(nullptr, kCFNumberSInt64Type, &v));
}
CFRef<CFTypeRef> text(const char* utf8) {
    return CFRef<CFTypeRef>(CFStringCreateWithCString(nullptr, utf8, kCFStringEncodingUTF8));
}

// Runs one table of property list values through the conversion. Values that give no code, such as
// short text, a boolean or a null, give 0 and not an error.
TEST(AudioComponentCodes, ReadNumbersTextAndNamedConstants) {
    struct Case {
        const char* label;
        CFRef<CFTypeRef> value;
        UInt32 code;
    };
    // The first character lands in the highest byte: 1635083896 is 0x61756678, the bytes of
    // "aufx", and 0x4B656C76 is "Kelv". The text with é is five bytes in UTF-8 but four in Mac OS
    // Roman. Its literal is split in two because a, b and c are hex digits and would otherwise be
    // read as part of the \xA9 escape.
    const Case cases[] = {
        {"number", number(1635083896), kAudioUnitType_Effect},
        {"text", text("aufx"), kAudioUnitType_Effect},
        {"named constant", text("kAudioUnitType_Effect"), kAudioUnitType_Effect},
        {"named instrument", text("kAudioUnitType_MusicDevice"), kAudioUnitType_MusicDevice},
        {"named offline", text("kAudioUnitType_OfflineEffect"), kAudioUnitType_OfflineEffect},
        {"longer text keeps four", text("Kelvarine"), 0x4B656C76},
        {"three characters", text("abc"), 0},
        {"empty", text(""), 0},
        {"negative number keeps 32 bits", number(-1), 0xFFFFFFFF},
        {"wide number keeps low 32 bits", number(0x100000001LL), 1},
        // é is one Mac OS Roman byte (0x8E): "éabc" has four bytes there.
        {"mac roman",
         text("\xC3\xA9"
              "abc"),
         0x8E616263},
        // The emoji has no Mac OS Roman form: its UTF-8 bytes are used.
        {"utf8 fallback", text("\xF0\x9F\x98\x80"), 0xF09F9880},
        {"boolean", CFRef<CFTypeRef>::retain(kCFBooleanTrue), 0},
        {"missing", CFRef<CFTypeRef>(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kelvarine::au::fourCharCodeFromPlistValue(c.value.get()), c.code) << c.label;
    }
    EXPECT_EQ(kelvarine::au::fourCharCodeText(kAudioUnitType_Effect), "aufx");
    // The text can come out shorter than four characters, so it does not always lead back to the
    // same code.
    EXPECT_EQ(kelvarine::au::fourCharCodeText(fx::kOddSubtype), "A");
}

TEST(AudioComponentBundles, RegistersValidEntriesInListOrder) {
    std::string error;
    const auto components = kelvarine::au::registerBundleComponents(
        kelvarine::test::fixturePath(fx::kEffectBundle), error);
    // The error text is printed here because it is the one hint why entries are missing.
    ASSERT_EQ(components.size(), 2u) << error;
    AudioComponentDescription d{};
    ASSERT_EQ(AudioComponentGetDescription(components[0], &d), noErr);
    EXPECT_EQ(d.componentType, fx::kEffectType);
    EXPECT_EQ(d.componentSubType, fx::kEffectSubtype);
    EXPECT_EQ(d.componentManufacturer, fx::kManufacturer);
    UInt32 version = 0;
    AudioComponentGetVersion(components[0], &version);
    EXPECT_EQ(version, fx::kEffectVersion);
    CFStringRef name = nullptr;
    ASSERT_EQ(AudioComponentCopyName(components[1], &name), noErr);
    EXPECT_EQ(kelvarine::cf::toStdString(name), fx::kEffect2Name);
    // The name came from a Copy function, so the caller has to release it.
    CFRelease(name);
    AudioComponentGetDescription(components[1], &d);
    EXPECT_EQ(d.componentType, fx::kEffectType); // "kAudioUnitType_Effect"
    AudioComponentGetVersion(components[1], &version);
    // A version of the wrong type reads as 0 and does not make the entry invalid.
    EXPECT_EQ(version, 0u); // given as text

    // Registering again gives the same components.
    const auto again = kelvarine::au::registerBundleComponents(
        kelvarine::test::fixturePath(fx::kEffectBundle), error);
    // The handles themselves are equal, so those from the first registration stay good and no
    // duplicates are added.
    EXPECT_EQ(again, components);

    std::vector<kelvarine::au::BundleComponentEntry> entries;
    ASSERT_TRUE(kelvarine::au::readBundleComponentEntries(
        kelvarine::test::fixturePath(fx::kOddCodesBundle), entries, error));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].desc.componentSubType, fx::kOddSubtype);
    EXPECT_EQ(entries[0].desc.componentManufacturer, fx::kOddManufacturer);
}

TEST(AudioComponentBundles, ReportsWhyABundleHasNoComponents) {
    struct Case {
        const char* bundle;
        const char* error;
    };
    // The texts are compared in full, so rewording one breaks this test. A missing list and an
    // empty list are meant to give the same text.
    const Case cases[] = {
        {fx::kNoPlistBundle, "Cannot read Info.plist"},
        {fx::kNoComponentsBundle, "No AudioComponents in Info.plist (legacy .rsrc-only component)"},
        {fx::kEmptyComponentsBundle,
         "No AudioComponents in Info.plist (legacy .rsrc-only component)"},
        {fx::kAllInvalidBundle, "No valid AudioComponents entries with factoryFunction found"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_TRUE(
            kelvarine::au::registerBundleComponents(kelvarine::test::fixturePath(c.bundle), error)
                .empty())
            << c.bundle;
        EXPECT_EQ(error, c.error) << c.bundle;
    }

    kelvarine::test::TempDir tmp;
    // The file is there but its XML stops early, which must be told apart from a plist that is
    // absent.
    kelvarine::test::writeFileText(tmp.file("Broken.component/Contents/Info.plist"),
                                   "<plist><dict>");
    std::string error;
    EXPECT_TRUE(
        kelvarine::au::registerBundleComponents(tmp.file("Broken.component"), error).empty());
    // Only this part of the message is fixed. The apostrophe is the typographic one, U+2019; a
    // plain one would not match.
    EXPECT_NE(error.find("couldn\u2019t be read"), std::string::npos) << error;
}

TEST(AudioComponentBundles, ResolvesTheFactoryAtTheFirstInstance) {
    // Registration succeeds for both bundles, although one lacks the factory and the other has a
    // bad binary: the trouble shows when an instance is asked for.
    AudioComponent missing =
        fixtureComponent(fx::kMissingFactoryBundle, kAudioUnitType_Effect, fx::fourCC("KLmf"));
    AudioComponent bad =
        fixtureComponent(fx::kBadBinaryBundle, kAudioUnitType_Effect, fx::fourCC("KLbb"));
    for (AudioComponent c : {missing, bad}) {
        // Starts as a value that is not null, so finding null afterwards proves that the failing
        // call wrote to it.
        AudioComponentInstance inst = reinterpret_cast<AudioComponentInstance>(1);
        EXPECT_EQ(AudioComponentInstanceNew(c, &inst), kAudioUnitErr_FailedInitialization);
        EXPECT_EQ(inst, nullptr);
    }
    Unit odd(fixtureComponent(fx::kOddCodesBundle, kAudioUnitType_Effect, fx::kOddSubtype,
                              fx::kOddManufacturer));
    EXPECT_EQ(odd.status(), noErr);
    EXPECT_NE(odd.get(), nullptr);
}

// A component of this test: counts its Opens and Closes and can refuse to open.
struct Probe {
    // These statics outlive a test and are not reset. Tests compare the counters with a value
    // taken beforehand, and put openStatus and factoryReturnsNull back after changing them.
    static inline std::atomic<int> opens{0};
    static inline std::atomic<int> closes{0};
    static inline OSStatus openStatus = noErr;
    static inline bool factoryReturnsNull = false;
    static inline AudioComponentDescription lastDesc{};

    // Must stay the first data member: the factory hands out its address, and close casts that
    // address back to the Probe.
    AudioComponentPlugInInterface iface;

    static OSStatus open(void*, AudioComponentInstance) {
        ++opens;
        return openStatus;
    }
    static OSStatus close(void* self) {
        ++closes;
        // Takes back the object that the factory released and deletes it on return, so close must
        // run once for each object made.
        std::unique_ptr<Probe> owned(static_cast<Probe*>(self));
        return noErr;
    }
    // A value of its own, so the test can see that the method's result comes back to the caller
    // unchanged.
    static OSStatus initialize(void*) { return 1234; }
    // Null means that the component has no such method; the caller of that function then gets
    // badComponentSelector.
    static AudioComponentMethod lookup(SInt16 selector) {
        return selector == kAudioUnitInitializeSelect
                   ? reinterpret_cast<AudioComponentMethod>(initialize)
                   : nullptr;
    }
    static AudioComponentPlugInInterface* factory(const AudioComponentDescription* desc) {
        // Copied before the null check, so it is up to date even when no object is made.
        lastDesc = *desc;
        if (factoryReturnsNull) {
            return nullptr;
        }
        auto p = std::make_unique<Probe>();
        p->iface = {open, close, lookup, nullptr};
        // Ownership leaves the unique_ptr here, and close is what deletes the object.
        return &p.release()->iface;
    }
};

TEST(AudioComponentRegistry, RegistersFindsAndInstantiatesThroughTheFactory) {
    const AudioComponentDescription desc{fx::fourCC("aufx"), fx::fourCC("Prb1"), fx::fourCC("Test"),
                                         0, 0};
    AudioComponent c = AudioComponentRegister(&desc, CFSTR("Probe One"), 7, Probe::factory);
    ASSERT_NE(c, nullptr);
    // The same description, name and version give the existing component back and not a second
    // one.
    EXPECT_EQ(AudioComponentRegister(&desc, CFSTR("Probe One"), 7, Probe::factory), c);
    EXPECT_EQ(AudioComponentRegister(nullptr, CFSTR("x"), 1, Probe::factory), nullptr);
    EXPECT_EQ(AudioComponentRegister(&desc, CFSTR("x"), 1, nullptr), nullptr);

    const AudioComponentDescription desc2{fx::fourCC("aufx"), fx::fourCC("Prb2"),
                                          fx::fourCC("Test"), 0, 0};
    AudioComponent c2 = AudioComponentRegister(&desc2, CFSTR("Probe Two"), 1, Probe::factory);
    // Wildcards: manufacturer fx::fourCC("Test") finds both in registration order.
    const AudioComponentDescription any{0, 0, fx::fourCC("Test"), 0, 0};
    // A null start means from the beginning. Passing the last result on walks the matches, and
    // null marks the end.
    EXPECT_EQ(AudioComponentFindNext(nullptr, &any), c);
    EXPECT_EQ(AudioComponentFindNext(c, &any), c2);
    EXPECT_EQ(AudioComponentFindNext(c2, &any), nullptr);
    // Counts what is registered so far. The next test registers a third component with the same
    // manufacturer, so running it before this one would make the count 3.
    EXPECT_EQ(AudioComponentCount(&any), 2u);
    const AudioComponentDescription exact{fx::fourCC("aufx"), fx::fourCC("Prb2"),
                                          fx::fourCC("Test"), 0, 0};
    EXPECT_EQ(AudioComponentFindNext(nullptr, &exact), c2);

    AudioComponentInstance inst = nullptr;
    // Other tests may have opened probes already, so the check is on the difference.
    const int opensBefore = Probe::opens;
    ASSERT_EQ(AudioComponentInstanceNew(c2, &inst), noErr);
    EXPECT_EQ(Probe::opens, opensBefore + 1);
    // Both components share one factory, so the description it was given is what tells them apart.
    EXPECT_EQ(Probe::lastDesc.componentSubType, fx::fourCC("Prb2"));
    EXPECT_EQ(AudioComponentInstanceGetComponent(inst), c2);
    // Calls go through Lookup: Initialize is there, Render is not.
    EXPECT_EQ(AudioUnitInitialize(inst), 1234);
    EXPECT_EQ(AudioUnitRender(inst, nullptr, nullptr, 0, 0, nullptr), badComponentSelector);
    EXPECT_TRUE(AudioComponentInstanceCanDo(inst, kAudioUnitInitializeSelect));
    EXPECT_FALSE(AudioComponentInstanceCanDo(inst, kAudioUnitRenderSelect));
    const int closesBefore = Probe::closes;
    EXPECT_EQ(AudioComponentInstanceDispose(inst), noErr);
    EXPECT_EQ(Probe::closes, closesBefore + 1);
    // A disposed handle is recognised, not called.
    EXPECT_EQ(AudioUnitInitialize(inst), badComponentInstance);
    // Dispose gets the handle by value, so inst still holds the old address. It has to be
    // recognised by that value alone, since the object behind it is deleted.
    EXPECT_EQ(AudioComponentInstanceDispose(inst), badComponentInstance);
    EXPECT_FALSE(kelvarine::au::isLiveInstance(inst));
    // A null handle is a wrong argument and has its own status, apart from that of a disposed one.
    EXPECT_EQ(AudioUnitInitialize(nullptr), kAudio_ParamError);
}

TEST(AudioComponentRegistry, AFailedOpenClosesAndAFactoryWithoutObjectFails) {
    const AudioComponentDescription desc{fx::fourCC("aufx"), fx::fourCC("Prb3"), fx::fourCC("Test"),
                                         0, 0};
    AudioComponent c = AudioComponentRegister(&desc, CFSTR("Probe Three"), 1, Probe::factory);
    // The factory still succeeds, so an object exists by the time its open refuses.
    Probe::openStatus = kAudioComponentErr_InstanceInvalidated;
    const int closesBefore = Probe::closes;
    AudioComponentInstance inst = nullptr;
    // The status from open reaches the caller as it is, not replaced by a general failure.
    EXPECT_EQ(AudioComponentInstanceNew(c, &inst), kAudioComponentErr_InstanceInvalidated);
    EXPECT_EQ(inst, nullptr);
    // Without this close the object from the factory would leak, since the caller gets no handle
    // to dispose of.
    EXPECT_EQ(Probe::closes, closesBefore + 1);
    Probe::openStatus = noErr;

    Probe::factoryReturnsNull = true;
    // Here no object exists, so there is no status of its own to pass on and the general one is
    // used.
    EXPECT_EQ(AudioComponentInstanceNew(c, &inst), kAudioUnitErr_FailedInitialization);
    Probe::factoryReturnsNull = false;
    EXPECT_EQ(AudioComponentInstanceNew(nullptr, &inst), kAudio_ParamError);
}

TEST(AudioComponentRegistry, EffectsHaveNoMusicDeviceEntries) {
    Unit effect(effectComponent());
    ASSERT_EQ(effect.status(), noErr);
    // 0x90 is a note-on for the first channel, here with note 60 and velocity 100.
    EXPECT_EQ(MusicDeviceMIDIEvent(effect.get(), 0x90, 60, 100, 0), badComponentSelector);
    Unit synth(synthComponent());
    // The same message is accepted by the synth, so the refusal above comes from the kind of unit
    // and not from the arguments.
    EXPECT_EQ(MusicDeviceMIDIEvent(synth.get(), 0x90, 60, 100, 0), noErr);
}

} // namespace
